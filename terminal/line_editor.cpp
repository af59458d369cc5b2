#include "line_editor.h"

#include <cstring>

#include "key_sequences.h"
#include "terminal.h"

namespace terminal {

// Construct it with the cursor where input begins, before any echo: Void indents to this column.
// With capacity 10, a template of 9 characters is kept and one of 10 ignored.
LineEditor::LineEditor(uint8_t capacity, const char* templateText, uint8_t templateLength)
    : capacity_(capacity), templateLength_(templateLength < capacity ? templateLength : 0),
      startColumn_(ConsoleColumn()) {
    std::memcpy(template_, templateText, templateLength_);
}

bool LineEditor::Full() const { return length_ + 1 >= capacity_; }

void LineEditor::Append(char c) {
    columns_[length_] = ConsoleColumn();
    text_[length_++] = c;
    WriteConsole(&c, 1);
    if (templateAt_ < templateLength_) templateAt_++;
}

// The last character goes, and with it every column it took on the
// screen: a Tab, the blanks from where it began to the next tab stop.
void LineEditor::Erase() {
    if (length_ > 0) {
        length_--;
        const unsigned width = text_[length_] == '\t' ? 8 - (columns_[length_] & 7u) : 1;
        for (unsigned i = 0; i < width; i++) WriteConsole("\b \b", 3);
    }
    if (templateAt_ > 0) templateAt_--;
}

// Copies up to count characters of the template from its position on;
// the copy ends silently at a full line or the template's end.
void LineEditor::CopyTemplate(unsigned count) {
    for (; count > 0 && !Full() && templateAt_ < templateLength_; count--) Append(template_[templateAt_]);
}

void LineEditor::Void() {
    char blanks[3 + 255];
    std::memcpy(blanks, "\\\r\n", 3);
    std::memset(blanks + 3, ' ', startColumn_);
    WriteConsole(blanks, 3 + size_t(startColumn_));
    length_ = 0;
    templateAt_ = 0;
}

void LineEditor::EditKey(uint8_t scanCode) {
    switch (scanCode) {
    case ScanLeft: Erase(); break;
    case ScanRight:
    case ScanF1: CopyTemplate(1); break;
    case ScanF3: CopyTemplate(templateLength_); break;
    default: break;
    }
}

bool LineEditor::Take(uint8_t key) {
    // Tested before the switch, or the scan code of Left (4BH) would be typed as "K".
    if (scanCodeNext_) {
        scanCodeNext_ = false;
        EditKey(key);
        return false;
    }
    switch (key) {
    case 0x00: scanCodeNext_ = true; return false;  // the scan code follows
    case 0x0D: WriteConsole("\r", 1); return true;
    case 0x08:
    case 0x7F: Erase(); return false;
    case 0x1B: Void(); return false;
    default: break;
    }
    if (key < 0x20 && key != '\t') return false;
    if (Full()) {
        WriteConsole("\a", 1);
        return false;
    }
    Append(char(key));
    return false;
}

}  // namespace terminal
