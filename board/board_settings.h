// Settings of the simulated Torvane board, the flash device's faults
// included: read from the environment (TORVANE_*) in one place, or given
// by a test directly, or one by one as text with ApplyBoardSetting.
#pragma once

#include <cstdint>
#include <string>

namespace board {

constexpr int kAmdSectorCount = 32;  // 64 KB sectors of the 2 MB flash

// Faults of the flash device a test or user can ask for.
struct AmdFlashFaults {
    static constexpr int kMaxStuckBytes = 16;
    uint32_t stuckBytes[kMaxStuckBytes] = {};  // never finish programming
    int stuckByteCount = 0;
    // Program and poll as written, then lose their lowest 1 bit a second
    // (of board time) later: a weak cell that only a read-back finds.
    uint32_t fadingBytes[kMaxStuckBytes] = {};
    int fadingByteCount = 0;
    uint32_t stuckSectors = 0;      // bit k: an erase that includes sector k never ends
    uint32_t protectedSectors = 0;  // bit k: sector k refuses programming and erasing
};

struct WindowSetting {
    uint32_t base = 0;
    uint32_t page = 0;
    uint32_t size = 0;
};

// TORVANE_FLASH_IMAGE's value that asks for a flash in memory, erased at
// start and gone at exit, instead of a file.
constexpr const char* kFlashInMemory = ":memory:";

struct BoardSettings {
    std::string flashImage;     // TORVANE_FLASH_IMAGE; empty: flash in memory, erased (":memory:")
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
    // TORVANE_FLASH_STUCK_BYTE and TORVANE_FLASH_FADING_BYTE (hexadecimal
    // flash addresses, at most 16 each),
    // TORVANE_FLASH_STUCK_SECTOR and TORVANE_FLASH_PROTECT (sector numbers
    // 0..31 in decimal), each a comma list.
    AmdFlashFaults flashFaults;
};

// Sets the setting `name` (one of the TORVANE_* names above) from its text.
// False, with a message in error naming the setting and what it expects,
// when the name is unknown or the text malformed; settings is then unchanged.
bool ApplyBoardSetting(BoardSettings& settings, const char* name, const char* text, std::string& error);

// Applies each TORVANE_* variable of the environment that is set over the
// defaults. False, with a message in error, when a value is malformed.
bool ReadBoardSettings(BoardSettings& settings, std::string& error);

// With TORVANE_FLASH_IMAGE not set the flash lives in memory: says so once
// on standard error, as "program: ...", so that no one expects it kept
// (dosrun, which runs any DOS program, not only those that keep a flash;
// flashprog and flashsave refuse to start instead).
void NoteFlashInMemory(const char* program);

}  // namespace board
