#include "board_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace board {
namespace {

bool ParseHexValue(const char* text, uint32_t maximum, uint32_t& value) {
    if (!*text) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (!*p || std::strlen(p) > 8) return false;
    uint32_t v = 0;
    for (; *p; p++) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        v = (v << 4) | uint32_t(d);
    }
    if (v > maximum) return false;
    value = v;
    return true;
}

bool ReadHex(const char* name, uint32_t maximum, uint32_t& value, std::string& error) {
    const char* text = std::getenv(name);
    if (!text) return true;
    if (!ParseHexValue(text, maximum, value)) {
        char limit[16];
        std::snprintf(limit, sizeof limit, "%X", unsigned(maximum));
        error = std::string(name) + "=" + text + ": not a hexadecimal value from 0 to " + limit;
        return false;
    }
    return true;
}

}  // namespace

bool ReadBoardSettings(BoardSettings& settings, std::string& error) {
    if (const char* image = std::getenv("TORVANE_FLASH_IMAGE")) settings.flashImage = image;
    if (const char* trace = std::getenv("TORVANE_TRACE")) settings.tracePath = trace;

    if (const char* cs = std::getenv("TORVANE_FLASH_CS")) {
        if (!(cs[0] >= '0' && cs[0] <= '3' && cs[1] == 0)) {
            error = std::string("TORVANE_FLASH_CS=") + cs + ": must be 0, 1, 2 or 3";
            return false;
        }
        settings.flashChipSelect = uint8_t(cs[0] - '0');
    }
    uint32_t v = settings.chipId;
    if (!ReadHex("TORVANE_CHIP_ID", 0xFFFF, v, error)) return false;
    settings.chipId = uint16_t(v);
    v = settings.shadowRead;
    if (!ReadHex("TORVANE_SHADOW_READ", 0xFFFF, v, error)) return false;
    settings.shadowRead = uint16_t(v);
    v = settings.shadowWrite;
    if (!ReadHex("TORVANE_SHADOW_WRITE", 0xFFFF, v, error)) return false;
    settings.shadowWrite = uint16_t(v);
    v = settings.memControl;
    if (!ReadHex("TORVANE_MEM_CONTROL", 0xFFFF, v, error)) return false;
    settings.memControl = uint16_t(v);

    for (int n = 0; n < 4; n++) {
        std::string name = "TORVANE_MEMCS" + std::to_string(n);
        const char* text = std::getenv(name.c_str());
        if (!text) continue;
        std::string s = text;
        size_t a = s.find(':');
        size_t b = a == std::string::npos ? a : s.find(':', a + 1);
        WindowSetting w;
        if (b == std::string::npos || s.find(':', b + 1) != std::string::npos ||
            !ParseHexValue(s.substr(0, a).c_str(), 0xFFFFFFFF, w.base) ||
            !ParseHexValue(s.substr(a + 1, b - a - 1).c_str(), 0xFFFFFFFF, w.page) ||
            !ParseHexValue(s.substr(b + 1).c_str(), 0xFFFFFFFF, w.size)) {
            error = name + "=" + s + ": expected BASE:PAGE:SIZE in hexadecimal, e.g. E0000:110000:F000";
            return false;
        }
        settings.windows[n] = w;
    }
    return true;
}

}  // namespace board
