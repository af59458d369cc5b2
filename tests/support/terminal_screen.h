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

// A terminal resized while a program wrote to it: each piece of output is
// written once the terminal has that piece's size. Lines scrolled off the
// top are kept, and a terminal made taller takes them back from there, as
// xterm and tmux do.
struct SizedOutput {
    int rows, columns;
    std::string output;
};
struct ScreenState {
    std::vector<std::string> rows;  // trailing blanks cut
    bool cursor_visible = true;
};
ScreenState ScreenAfter(const std::vector<SizedOutput>& pieces, bool utf8);

}  // namespace testsupport
