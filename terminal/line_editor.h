// A typed line as DOS's buffered line input (int 21h function 0AH) takes
// and edits it, for the consoles that stand in for DOS. The echo goes to
// the console (WriteConsole).
//
// - A character is echoed and taken; a full line refuses further
//   characters with a bell (07H) until Enter. Control keys other than Tab
//   are not taken.
// - Backspace (08H or 7FH) and Left erase the last character, on the
//   screen as wide as it showed: a Tab back to the column where it began.
// - ESC voids the line: DOS echoes "\", a line end and blanks up to the
//   column where the line began, and the line starts again empty.
// - Enter ends the line and echoes CR only.
// - The template is the line DOS offers again: the previous line entered,
//   which DOS takes from the caller's buffer. A position in it moves on
//   with every character taken and back with every one erased; Right and
//   F1 copy its next character into the line, F3 the rest of it (as far as
//   the line has room). ESC leaves the template as it is and its position
//   back at the start.
// - Every other key without a character (00H and its scan code) is
//   ignored, among them DOS's other editing keys (F2, F4, F5, F6, F7,
//   Insert, Delete), which are not imitated.
#pragma once

#include <cstdint>

namespace terminal {

class LineEditor {
public:
    // capacity: the room of the line with its Enter; the template:
    // templateLength characters at templateText, none when they would not
    // leave room for the Enter (as DOS takes a buffer whose count does not
    // fit for one without a template).
    LineEditor(uint8_t capacity, const char* templateText, uint8_t templateLength);

    // Takes one key as the keyboard hands it over; true when it was the
    // Enter that ends the line.
    bool Take(uint8_t key);

    const char* text() const { return text_; }
    uint8_t length() const { return length_; }

private:
    bool Full() const;
    void Append(char c);
    void EditKey(uint8_t scanCode);
    void Erase();
    void CopyTemplate(unsigned count);
    void Void();

    char text_[256] = {};
    uint8_t columns_[256] = {};  // DOS's cursor column where each character of the text began
    uint8_t capacity_;
    uint8_t length_ = 0;
    char template_[256] = {};
    uint8_t templateLength_;
    uint8_t templateAt_ = 0;  // the position in the template
    uint8_t startColumn_;     // DOS's cursor column where the line began
    bool scanCodeNext_ = false;
};

}  // namespace terminal
