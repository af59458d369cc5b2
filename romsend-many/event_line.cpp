#include "event_line.h"

#include <cerrno>
#include <cstdlib>

namespace many {

std::string EventLine::Text(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::optional<long> EventLine::Number(const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty()) return std::nullopt;
    const char* text = it->second.c_str();
    // strtol alone would also take a sign or leading blanks; here "-5" and "+5" give nothing.
    if (*text < '0' || *text > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

std::string DecodeValue(const std::string& value) {
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
            out += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

bool ParseEventLine(const std::string& text, EventLine& event) {
    event = EventLine{};
    size_t at = 0;
    bool first = true;
    // With <=, an empty text or a trailing blank still yields one empty field, which is refused.
    while (at <= text.size()) {
        size_t blank = text.find(' ', at);
        std::string field = text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        if (field.empty()) return false;
        if (first) {
            if (field.find('=') != std::string::npos) return false;
            event.name = field;
            first = false;
        } else {
            // The first '=' splits, so "a=b=c" gives a the value "b=c". An empty value is kept,
            // and a repeated key keeps its last value.
            size_t equals = field.find('=');
            if (equals == std::string::npos || equals == 0) return false;
            event.fields[field.substr(0, equals)] = field.substr(equals + 1);
        }
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    return !event.name.empty();
}

}  // namespace many
