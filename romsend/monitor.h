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

// What the monitor echoed for a command romsend sent.
enum class Echo {
    Same,     // a line ended with the command as sent
    Changed,  // a line of the command's length differed from it in one to
              // three bytes, or was the command with one byte lost: the
              // line corrupted the command or its echo
    Other,    // no line of the echo came within the reads (nothing came, or
              // only other lines: an echo of another length)
    Refused,  // before any echo of the command, the monitor's "?" on a line
              // of its own: its answer to a command it did not know
};

// Reads (and echoes) the monitor's echo of `command` (its text without the
// line end), line by line, for at most 200 reads (about 2 s when nothing
// comes), and stops at a read that fails (the line is gone). `echo` gets
// the changed line (Changed) or the first other line seen (Other; "" when
// nothing came).
Echo read_command_echo(const char* command, char* echo, int size);

// read_command_echo, and when the echo is not the command as sent, a note
// that says what came and `consequence` ("nothing is uploaded"); none
// when the line went away (the run's summary says so). True for the echo
// as sent.
bool command_confirmed(const char* command, const char* consequence);

// What the monitor did with a command whose echo was `seen` (not Same).
enum class MonitorAnswer {
    Refused,  // its "?" came (Refused, or the line after a changed echo),
              // then its prompt: it did nothing, the command may go again
    Sign,     // after a changed echo, `sign` came first: what only the
              // command sent starts
    Unknown,
};
// Which answer after a changed echo is a refusal: "?" alone; or any one
// line (the monitor's own words for an address it does not take), for a
// command that can only have started something by sending `sign` (yload:
// a receiver that waits sends 'C' and no prompt). Not for "g": a line and
// a prompt may be the sign-on of a board the command restarted.
enum class Refusal { QuestionMark, AnyLine };
// `answer` (when not null) gets the line the monitor answered with.
MonitorAnswer monitor_answer(Echo seen, uint8_t sign = 0, Refusal refusal = Refusal::QuestionMark,
                             char* answer = nullptr, int answer_size = 0);

// Sends `text` (the command and its line end) and reads the echo of
// `command`; when the monitor refused it (`refusal`, then the prompt),
// sends it again, three tries in all. True once the echo is the command
// as sent, or (with `sign` not 0) when a changed echo whose last `kept`
// bytes are the command's is followed by `sign` (the YMODEM receiver's 'C'
// after "yload 70:0": only that command starts it, and its address came
// back as sent); false with command_confirmed's note otherwise.
bool command_taken(const char* text, const char* command, const char* consequence, uint8_t sign = 0, int kept = 0,
                   Refusal refusal = Refusal::QuestionMark);

// Writes one received byte to standard output at once.
void echo_byte(uint8_t byte);
