// The flash to a file and a file against the flash, through the flash
// window (open it first: DisableAllMemWindows, then OpenFlashWindow) and
// the staging buffer (SetUpBuffers first), with a progress mark "." per
// 64 KB.
#pragma once

#include <stdint.h>

enum : uint32_t {
    FlashLength = 0x200000,     // the whole 2 MB flash
    BiosAreaStart = 0x1C0000,   // the BIOS: the top 256 KB, as BIOS.ROM holds it
    BiosAreaLength = 0x40000,
    SectorLength = 0x10000,     // an erase sector, and the staging buffer's size
};

struct FlashRegion {
    uint32_t start;   // flash byte address
    uint32_t length;  // a multiple of 64 KB
};

struct FlashDifference {
    uint32_t address;  // flash byte address
    uint8_t flash;
    uint8_t file;
};

enum : uint8_t { ShownDifferences = 8 };

struct FlashComparison {
    uint32_t compared;     // bytes read from the file and compared; below the length when it ended early
    uint32_t differences;  // bytes that differ
    uint8_t shown;         // the first ones, in first[0] to first[shown - 1]
    FlashDifference first[ShownDifferences];
};

// The flash byte at an address, through the window pointed at the
// address's 64 KB sector: the window registers are written only when the
// sector changes, not for every byte.
uint8_t FlashByteAt(uint32_t address);

// Writes the region to an open file; the count of bytes written, which is
// below the length when a write fell short (a full disk).
uint32_t SaveFlashRegion(int16_t file, FlashRegion region);

// Reads an open file from where it stands and compares it with the region.
void CompareFlashRegion(int16_t file, FlashRegion region, FlashComparison* result);
