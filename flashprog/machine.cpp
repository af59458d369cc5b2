/*
 * Builds the screen, POST display and waiting helpers on the platform's video, port and clock
 * calls.
 */
#include "machine.h"

#include "format.h"

FlatDescriptorBlock FlatDescriptorTable = {
    {0, 0, 0, 0, 0, 0, 0, 0,                    // selector 0: null
     0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00},  // selector 8: 4 GB writable data, base 0
    0x000F,
    0,
};

void ClearScreen() {
    VideoScrollUp(0, 0x07, 0, 0, 24, 79);
    VideoSetCursor(0, 0, 0);
}

void SetCursor(uint8_t row, uint8_t column) { VideoSetCursor(0, row, column); }

// The low nibbles of the formatted digits are packed two to a byte: 1234 puts 12H on the pair's
// first port and 34H on its second.
void ShowPostCode(uint16_t value, PostPair pair) {
    char text[8];
    FormatText(text, sizeof text, "%04i", value);
    uint8_t first = uint8_t(((text[0] & 0x0F) << 4) | (text[1] & 0x0F));
    uint8_t second = uint8_t(((text[2] & 0x0F) << 4) | (text[3] & 0x0F));
    if (pair == PostUpperPair) {
        OutByte(PostPort83, first);
        OutByte(PostPort82, second);
    } else {
        OutByte(PostPort81, first);
        OutByte(PostPort80, second);
    }
}

void WaitTicks(int32_t milliseconds) {
    int32_t target = int32_t(uint32_t(ClockMilliseconds()) + uint32_t(milliseconds));
    while (ClockMilliseconds() < target) {
    }
}

// Widened before multiplying, since 66 * 1000 already exceeds 16 bits; the longest wait,
// 65,535,000 ms, fits int32_t.
void WaitSeconds(uint16_t seconds) { WaitTicks(int32_t(uint32_t(seconds) * 1000u)); }
