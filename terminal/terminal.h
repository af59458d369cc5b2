// The terminal of the host-side programs that stand in for DOS's console
// (flashprog's host build, dosrun): raw mode while they run, and writing.
#pragma once

#include <cstddef>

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

}  // namespace terminal
