#include "bios_video.h"

#include <cstdio>

namespace dosrun {

bool VideoText(uint8_t function, uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
               uint8_t row, uint8_t column, std::string& text) {
    char piece[64];
    text.clear();
    switch (function) {
    case 0x02:
        std::snprintf(piece, sizeof piece, "\x1b[%d;%dH", row + 1, column + 1);
        text = piece;
        return true;
    case 0x06:
        // The whole screen blanked: the terminal's clear (the terminal's
        // default colours stand for attribute 07H). Any other window is
        // blanked row by row with the cursor kept (no program here scrolls
        // a window by lines).
        (void)lines;
        if (lines == 0 && top == 0 && left == 0 && bottom >= 24 && right >= 79) {
            text = "\x1b[0m\x1b[2J";
            return true;
        }
        text = "\x1b" "7";
        for (int r = top; r <= bottom; r++) {
            std::snprintf(piece, sizeof piece, "\x1b[%d;%dH\x1b[%dX", r + 1, left + 1, right - left + 1);
            text += piece;
        }
        text += "\x1b" "8";
        return true;
    default: return false;
    }
}

}  // namespace dosrun
