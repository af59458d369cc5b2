// Text commands to the board's monitor, its ':' prompt, and the echo of
// everything the board sends.
#pragma once

#include <cstdint>

// Writes the command text (up to its NUL) with one write. Returns 1 when all
// of it went out; callers do not look at it.
int send_command(const char* text);

// Reads until ':' comes (returns 1) or until `limit` empty reads in a row
// pass before any byte has come (returns 0). Every byte is echoed. Once
// bytes have come, 4 * `limit` empty reads in a row also end the wait
// with 0, so a board that stops talking in mid-line cannot hang the run.
int wait_for_prompt(int limit);

// Reads and echoes bytes until a read comes back empty or, with a buffer,
// until `capacity` bytes are stored. With no buffer (null or capacity 0) it
// only drains the line. Returns the number of bytes read.
int read_echo(uint8_t* buffer, int capacity);

// Asks the monitor for the dls address. Returns 1 and sets *address, or 0.
int get_dls_address(uint32_t* address);

// Reads (and echoes) the monitor's echo of `command` (its text without the
// line end), line by line, for at most 200 reads (about 2 s when nothing
// comes). True when a line ends with the command as sent, or when no line
// looks like its echo; false, with that line in `echo`, when a line of the
// command's length differs from it in one to three bytes: the line
// corrupted the command on its way to the monitor.
bool command_echoed(const char* command, char* echo, int size);

// Writes one received byte to standard output at once.
void echo_byte(uint8_t byte);
