/*
 * Turns the texts of the TORVANE_ settings into fields of BoardSettings. ReadBoardSettings looks
 * up each known name in the environment and passes the text it finds to ApplyBoardSetting, which
 * chooses a parser by name; lists, hexadecimal values and windows all end in ParseNumbers. The
 * parsers work on local copies and store them only once the whole text is valid, so a refused text
 * leaves its setting as it was and puts a message in error.
 */
#include "board_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace board {
namespace {

constexpr uint32_t kFlashTop = 0x1FFFFF;  // last flash address

// The one number reader of the settings: a comma list of numbers in base 16
// (each with an optional 0x and at most 8 digits) or base 10, each at most
// maximum, into values. Empty text is an empty list.
bool ParseNumbers(const char* text, int base, uint32_t maximum, uint32_t* values, int capacity, int& count) {
    // On failure, values and count may hold the numbers read so far, so callers must discard them.
    count = 0;
    const char* p = text;
    if (!*p) return true;
    for (;;) {
        if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
        uint64_t v = 0;
        int digits = 0;
        for (;; p++, digits++) {
            int d;
            if (*p >= '0' && *p <= '9') d = *p - '0';
            else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
            else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
            else break;
            v = v * uint64_t(base) + uint64_t(d);
            // Checking after each digit keeps v at or below maximum before the next
            // multiplication, so 64 bits cannot overflow. digits counts from 0, so a ninth
            // hexadecimal digit is refused even after leading zeros.
            if (v > maximum || (base == 16 && digits == 8)) return false;
        }
        // No digits means a bare 0x, a trailing comma or a space, so "28," and "28, 31" both fail.
        // Capacity is tested before the store below.
        if (digits == 0 || count == capacity) return false;
        values[count++] = uint32_t(v);
        if (*p == 0) return true;
        if (*p++ != ',') return false;
    }
}

bool ParseHexValue(const char* text, uint32_t maximum, uint32_t& value) {
    int count = 0;
    // The count test refuses empty text, which ParseNumbers accepts as an empty list. With "1,2"
    // value is already 1 when the parse fails, hence the locals in the callers.
    return ParseNumbers(text, 16, maximum, &value, 1, count) && count == 1;
}

bool SetHex16(const char* name, const char* text, uint16_t& setting, std::string& error) {
    uint32_t v;
    if (!ParseHexValue(text, 0xFFFF, v)) {
        error = std::string(name) + "=" + text + ": not a hexadecimal value from 0 to FFFF";
        return false;
    }
    setting = uint16_t(v);
    return true;
}

bool SetSectorMask(const char* name, const char* text, uint32_t& mask, std::string& error) {
    // Twice the number of sectors leaves room for repeats, which just set the same bit again.
    uint32_t values[kAmdSectorCount * 2];
    int count;
    if (!ParseNumbers(text, 10, kAmdSectorCount - 1, values, kAmdSectorCount * 2, count)) {
        error = std::string(name) + "=" + text +
                ": expected sector numbers in decimal from 0 to 31, separated by commas (e.g. 28,31)";
        return false;
    }
    mask = 0;
    // "28,31" gives 90000000H; an empty text gives 0, no sectors.
    for (int i = 0; i < count; i++) mask |= 1u << values[i];
    return true;
}

bool SetFlashBytes(const char* name, const char* text, uint32_t (&addresses)[AmdFlashFaults::kMaxStuckBytes],
                   int& count, std::string& error) {
    uint32_t parsed[AmdFlashFaults::kMaxStuckBytes] = {};
    int n = 0;
    if (!ParseNumbers(text, 16, kFlashTop, parsed, AmdFlashFaults::kMaxStuckBytes, n)) {
        error = std::string(name) + "=" + text +
                ": expected at most 16 flash addresses in hexadecimal from 0 to 1FFFFF, separated by commas"
                " (e.g. 1C1234)";
        return false;
    }
    // Copies the whole array, with zeros after the parsed entries. As 0 is also a valid flash
    // address, only count tells which entries are in use.
    std::copy(parsed, parsed + AmdFlashFaults::kMaxStuckBytes, addresses);
    count = n;
    return true;
}

bool SetWindow(const char* name, const char* text, WindowSetting& window, std::string& error) {
    std::string s = text;
    size_t a = s.find(':');
    // Without a first colon b is npos too; searching from a + 1 would wrap round to 0.
    size_t b = a == std::string::npos ? a : s.find(':', a + 1);
    WindowSetting w;
    // Exactly two colons are required, and b is tested first so that the substr calls see valid
    // positions. In E0000:110000:F000 a is 5 and b is 12, so the page is the 6 characters from 6.
    // An empty part fails in ParseHexValue.
    if (b == std::string::npos || s.find(':', b + 1) != std::string::npos ||
        !ParseHexValue(s.substr(0, a).c_str(), 0xFFFFFFFF, w.base) ||
        !ParseHexValue(s.substr(a + 1, b - a - 1).c_str(), 0xFFFFFFFF, w.page) ||
        !ParseHexValue(s.substr(b + 1).c_str(), 0xFFFFFFFF, w.size)) {
        error = std::string(name) + "=" + s + ": expected BASE:PAGE:SIZE in hexadecimal, e.g. E0000:110000:F000";
        return false;
    }
    window = w;
    return true;
}

// Every setting's name, in the order the environment is read.
const char* const kNames[] = {
    "TORVANE_FLASH_IMAGE",    "TORVANE_TRACE",      "TORVANE_FLASH_CS",         "TORVANE_CHIP_ID",
    "TORVANE_SHADOW_READ",    "TORVANE_SHADOW_WRITE", "TORVANE_MEM_CONTROL",    "TORVANE_MEMCS0",
    "TORVANE_MEMCS1",         "TORVANE_MEMCS2",     "TORVANE_MEMCS3",           "TORVANE_FLASH_STUCK_BYTE",
    "TORVANE_FLASH_STUCK_SECTOR", "TORVANE_FLASH_PROTECT", "TORVANE_FLASH_FADING_BYTE",
};

}  // namespace

bool ApplyBoardSetting(BoardSettings& settings, const char* name, const char* text, std::string& error) {
    const std::string n = name;
    if (n == "TORVANE_FLASH_IMAGE") {
        // Empty text is an error here, whereas the list settings take it as an empty list.
        if (!*text) {
            error = n + "=: must name the flash image file, or be " + kFlashInMemory + " for a flash in memory";
            return false;
        }
        settings.flashImage = std::string(text) == kFlashInMemory ? "" : text;
    } else if (n == "TORVANE_TRACE") {
        settings.tracePath = text;
    } else if (n == "TORVANE_FLASH_CS") {
        // text[1] is read only after text[0] proved to be a digit, so an empty text is not read
        // past its end; "01" is refused.
        if (!(text[0] >= '0' && text[0] <= '3' && text[1] == 0)) {
            error = n + "=" + text + ": must be 0, 1, 2 or 3";
            return false;
        }
        settings.flashChipSelect = uint8_t(text[0] - '0');
    } else if (n == "TORVANE_CHIP_ID") {
        return SetHex16(name, text, settings.chipId, error);
    } else if (n == "TORVANE_SHADOW_READ") {
        return SetHex16(name, text, settings.shadowRead, error);
    } else if (n == "TORVANE_SHADOW_WRITE") {
        return SetHex16(name, text, settings.shadowWrite, error);
    } else if (n == "TORVANE_MEM_CONTROL") {
        return SetHex16(name, text, settings.memControl, error);
    } else if (n.size() == 14 && n.compare(0, 13, "TORVANE_MEMCS") == 0 && n[13] >= '0' && n[13] <= '3') {
        // The length test in the condition makes n[13] valid, and that last digit is the index:
        // TORVANE_MEMCS2 sets windows[2].
        return SetWindow(name, text, settings.windows[n[13] - '0'], error);
    } else if (n == "TORVANE_FLASH_STUCK_BYTE") {
        return SetFlashBytes(name, text, settings.flashFaults.stuckBytes, settings.flashFaults.stuckByteCount, error);
    } else if (n == "TORVANE_FLASH_FADING_BYTE") {
        return SetFlashBytes(name, text, settings.flashFaults.fadingBytes, settings.flashFaults.fadingByteCount, error);
    } else if (n == "TORVANE_FLASH_STUCK_SECTOR") {
        return SetSectorMask(name, text, settings.flashFaults.stuckSectors, error);
    } else if (n == "TORVANE_FLASH_PROTECT") {
        return SetSectorMask(name, text, settings.flashFaults.protectedSectors, error);
    } else {
        error = n + ": not a setting of the simulated board";
        return false;
    }
    return true;
}

bool ReadBoardSettings(BoardSettings& settings, std::string& error) {
    // An unset variable keeps the value the caller put in settings, but one set to empty text is
    // still applied. The first error stops the loop, with the settings before it already changed.
    // Only the names in kNames are looked up, so a misspelt variable goes unnoticed.
    for (const char* name : kNames) {
        const char* text = std::getenv(name);
        if (text && !ApplyBoardSetting(settings, name, text, error)) return false;
    }
    return true;
}

void NoteFlashInMemory(const char* program) {
    // Looks at the environment, not at a BoardSettings: nothing is printed once the variable is
    // set, even if it asks for a flash in memory.
    if (!std::getenv("TORVANE_FLASH_IMAGE"))
        std::fprintf(stderr, "%s: TORVANE_FLASH_IMAGE is not set: the flash lives in memory, erased at start, "
                             "and is gone at exit\n", program);
}

}  // namespace board
