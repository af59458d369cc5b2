#include "line_editor.h"

#include "terminal.h"

namespace terminal {

bool LineEditor::Take(uint8_t key) {
    if (scanCodeNext_) {
        scanCodeNext_ = false;
        return false;
    }
    if (key == 0x00) {  // the scan code follows
        scanCodeNext_ = true;
        return false;
    }
    if (key == 0x0D) {
        WriteOutput("\r", 1);
        return true;
    }
    if (key == 0x08 || key == 0x7F) {
        if (length_ > 0) {
            length_--;
            WriteOutput("\b \b", 3);
        }
        return false;
    }
    if (key < 0x20 && key != '\t') return false;
    if (length_ + 1 >= capacity_) {
        WriteOutput("\a", 1);
        return false;
    }
    text_[length_++] = char(key);
    WriteOutput(text_ + length_ - 1, 1);
    return false;
}

}  // namespace terminal
