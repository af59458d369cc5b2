// The machine-access operations built on the platform (platform.h): the
// screen clear and cursor through the BIOS video calls, the POST display,
// the busy-waits on the clock, and the descriptor table that
// EnterFlatRealMode loads. The ports, memory, flat real mode, cache flush
// and option-ROM call themselves are the platform's.
#pragma once

#include <stdint.h>

#include "platform.h"

// Null descriptor, then selector 8: a 4 GB writable data segment at base 0.
extern FlatDescriptorBlock FlatDescriptorTable;

void ClearScreen();
void SetCursor(uint8_t row, uint8_t column);

enum PostPair : uint8_t { PostLowerPair = 0, PostUpperPair = 1 };
// Shows value (0..9999) as four decimal digits on one pair of the POST display.
void ShowPostCode(uint16_t value, PostPair pair);

void WaitTicks(int32_t milliseconds);
void WaitSeconds(uint16_t seconds);

// Port numbers of the POST display, upper pair first.
enum : uint16_t { PostPort83 = 0x83, PostPort82 = 0x82, PostPort81 = 0x81, PostPort80 = 0x80 };
