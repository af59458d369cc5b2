// The runner's console: the keyboard and screen the DOS program sees
// through DOS and the BIOS. It is flashprog's host console (terminal/): a
// terminal on standard input in raw mode (restored on every way out) or the
// bytes of standard input; CR, LF and CR LF each count as one Enter (0DH);
// the escape sequences of arrow, function and editing keys are each one
// extended key (00H, then the scan code at the next read); an ESC that
// begins no such sequence is ESC, the bytes after it keys of their own.
// SIGINT stands for Ctrl+Break: DOS notices it at its next console call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keyboard.h"

namespace dosrun {

class Console {
public:
    // Takes the terminal (when standard input is one) and installs the
    // signal handling.
    void Start();

    // The next key as DOS hands it over, waiting for it; Break when 03H or
    // SIGINT came, End when standard input has ended.
    terminal::KeyRead NextKey(uint8_t& key) { return keyboard_.Next(key); }
    // True once when a break is waiting: SIGINT came, or the next key is
    // 03H (which is taken). Keys behind it stay.
    bool TakeBreak() { return keyboard_.TakeBreak(); }
    bool TakeBreakSignal() { return keyboard_.TakeBreakSignal(); }

    // DOS's console output (DOS counts its cursor column), and the BIOS
    // video service's, which DOS does not see.
    void Write(const char* text, size_t length);
    void WriteVideo(const char* text, size_t length);
    void WriteError(const char* text, size_t length);

private:
    terminal::Keyboard keyboard_;
};

}  // namespace dosrun
