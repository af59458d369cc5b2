// A typed line as DOS's buffered line input (int 21h function 0AH) takes
// it, for the consoles that stand in for DOS: each character echoed,
// Backspace (08H or 7FH) erases the last one, a full line refuses further
// keys with a bell (07H) until Enter, control keys other than Tab are not
// taken, Enter ends the line and echoes CR only. A key without a character
// (00H and its scan code) is ignored: DOS's template editing keys are not
// imitated. The echo goes to standard output.
#pragma once

#include <cstdint>

namespace terminal {

class LineEditor {
public:
    // capacity: the room of the line with its Enter.
    explicit LineEditor(uint8_t capacity) : capacity_(capacity) {}

    // Takes one key as the keyboard hands it over; true when it was the
    // Enter that ends the line.
    bool Take(uint8_t key);

    const char* text() const { return text_; }
    uint8_t length() const { return length_; }

private:
    char text_[256] = {};
    uint8_t capacity_;
    uint8_t length_ = 0;
    bool scanCodeNext_ = false;
};

}  // namespace terminal
