// Settings of the simulated Torvane board, read from the environment.
#pragma once

#include <cstdint>
#include <string>

namespace board {

struct WindowSetting {
    uint32_t base = 0;
    uint32_t page = 0;
    uint32_t size = 0;
};

struct BoardSettings {
    std::string flashImage;     // TORVANE_FLASH_IMAGE; empty: flash in memory, erased
    uint8_t flashChipSelect = 0;  // TORVANE_FLASH_CS
    uint16_t chipId = 0x1234;     // TORVANE_CHIP_ID
    uint16_t shadowRead = 0xF003;   // TORVANE_SHADOW_READ: C0000-C7FFF and F0000-FFFFF shadowed
    uint16_t shadowWrite = 0x0000;  // TORVANE_SHADOW_WRITE
    // TORVANE_MEMCS0..3 as BASE:PAGE:SIZE in hex: the windows at power-on.
    WindowSetting windows[4] = {
        {0x000E0000, 0x00110000, 0x0000F000},  // E0000-EFFFF shows flash 1F0000H (top 64 KB)
        {0x000C8000, 0x00F38000, 0x00003000},  // C8000-CBFFF shows flash 0 (16 KB)
        {0, 0, 0},
        {0, 0, 0},
    };
    uint16_t memControl = 0x0030;  // TORVANE_MEM_CONTROL: chip selects 0 and 1 read-only
    std::string tracePath;         // TORVANE_TRACE
};

// Reads the TORVANE_* variables over the defaults. False, with a message in
// error, when a value is malformed.
bool ReadBoardSettings(BoardSettings& settings, std::string& error);

}  // namespace board
