#include "shown_text.h"

#include <vector>

#include <cstdio>

namespace many {

size_t Utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length;
    unsigned value;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    return length;
}

std::string Shown(const std::string& text) {
    std::string out;
    const auto escape = [&out](unsigned char c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8Length(text, i);
        if (n == 0 || c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            escape(c);
            escape(static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

namespace {

// The code point of the UTF-8 sequence of `length` bytes at text[at].
unsigned CodePoint(const std::string& text, size_t at, size_t length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length <= 1) return byte(at);
    unsigned value = byte(at) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) value = value << 6 | (byte(at + i) & 0x3F);
    return value;
}

size_t ColumnsOf(unsigned c) {
    if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F)) return 0;
    struct Range {
        unsigned from, to;
    };
    constexpr Range kWide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},  {0x3400, 0x4DBF},
                               {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},  {0xF900, 0xFAFF},
                               {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},  {0x1F300, 0x1F64F},
                               {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    for (const Range& r : kWide)
        if (c >= r.from && c <= r.to) return 2;
    return 1;
}

// The length of the sequence at `at`, a byte that is none counted as one.
size_t StepAt(const std::string& text, size_t at) {
    const size_t n = Utf8Length(text, at);
    return n == 0 ? 1 : n;
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = StepAt(text, i);
        width += ColumnsOf(CodePoint(text, i, n));
        i += n;
    }
    return width;
}

std::string HeadToWidth(const std::string& text, size_t width) {
    size_t used = 0, at = 0;
    while (at < text.size()) {
        const size_t n = StepAt(text, at);
        const size_t columns = ColumnsOf(CodePoint(text, at, n));
        if (used + columns > width) break;
        used += columns;
        at += n;
    }
    return text.substr(0, at);
}

std::string TailToWidth(const std::string& text, size_t width) {
    // The starts of the characters, then the tail from the earliest that fits.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); i += StepAt(text, i)) starts.push_back(i);
    size_t used = 0, from = text.size();
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        const size_t columns = ColumnsOf(CodePoint(text, *it, StepAt(text, *it)));
        if (used + columns > width) break;
        used += columns;
        from = *it;
    }
    return text.substr(from);
}

}  // namespace many
