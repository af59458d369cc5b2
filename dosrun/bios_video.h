// The BIOS video service (interrupt 10h) on the runner's terminal, for an
// 80x25 text screen: function 06H (scroll a window up; 0 lines blanks it)
// and 02H (set the cursor), written as VT100/ANSI sequences, the same text
// as flashprog's host build writes. The BIOS does not look for Ctrl+C.
#pragma once

#include <cstdint>
#include <string>

namespace dosrun {

// The terminal text for function 06H and 02H; false for other functions.
bool VideoText(uint8_t function, uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
               uint8_t row, uint8_t column, std::string& text);

}  // namespace dosrun
