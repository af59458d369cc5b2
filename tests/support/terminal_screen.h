// What a person at a terminal sees: a program's output run through a
// terminal emulator (libvterm) and its rows read back as text.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The rows of a screen of `rows` by `columns` after `output`, trailing
// blanks cut; `utf8` whether the terminal takes UTF-8 (else one byte a
// character).
std::vector<std::string> ScreenRows(const std::string& output, int rows, int columns, bool utf8);

}  // namespace testsupport
