// The runner's console: the keyboard and screen the DOS program sees
// through DOS and the BIOS. With a terminal on standard input the terminal
// is put in raw mode (restored on every way out); without one, keys are the
// bytes of standard input. CR, LF and CR LF each count as one Enter (0DH).
// SIGINT stands for Ctrl+Break: DOS notices it at its next console call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dosrun {

class Console {
public:
    // Takes the terminal (when standard input is one) and installs the
    // signal handling.
    void Start();

    // The next key, waiting for it; false when standard input has ended.
    bool NextKey(uint8_t& key);
    // True once when a break is waiting: SIGINT came, or the next key is
    // 03H (which is taken). Keys behind it stay.
    bool TakeBreak();
    bool TakeBreakSignal();

    void Write(const char* text, size_t length);
    void WriteError(const char* text, size_t length);
};

}  // namespace dosrun
