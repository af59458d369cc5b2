// Low-level machine access: the screen, bytes at segment:offset, 32-bit
// ports, flat real mode, the cache flush, the option-ROM call, the POST
// display and the busy-waits. Everything the program does to the hardware
// goes through here or through the platform's port functions.
#pragma once

#include <stdint.h>

#include "platform.h"

// Two descriptors (null, then a 4 GB data segment at base 0) and the
// 6-byte table pointer whose base is filled in at run time.
struct FlatDescriptorBlock {
    uint8_t descriptors[16];
    uint16_t limit;
    uint32_t base;
} __attribute__((packed, aligned(16)));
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
