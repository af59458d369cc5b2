// The terminal of the host-side programs that stand in for DOS's console
// (flashprog's host build, dosrun): raw mode while they run, and writing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace terminal {

// Puts the terminal on standard input, if it is one, in raw mode (keys
// without echo, no line buffering, no output translation) and gives it back
// at exit and on a fatal signal. Ignores SIGPIPE: a write to a closed pipe
// fails instead of ending the program.
void Take();
// Gives the terminal back as it was (nothing when it was not taken).
void Restore();

// Writes all of text to the file descriptor, as far as it takes it.
void Write(int fd, const char* text, size_t length);
void WriteOutput(const char* text, size_t length);

// Writes text to standard output as DOS's console output, keeping DOS's
// count of the cursor column: CR sets it to 0, Backspace steps it back, Tab
// goes on to the next multiple of 8, other control bytes and DEL leave it,
// every other byte moves it on by one. Output DOS does not see (the BIOS
// video service's) goes through WriteOutput and leaves the count.
void WriteConsole(const char* text, size_t length);
// DOS's cursor column after the console output so far (0 to 255, as DOS keeps it).
uint8_t ConsoleColumn();

}  // namespace terminal
