// romsend's event lines (ROMSEND_EVENTS): "NAME key=value key=value ...",
// one per line, fields separated by one blank.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace many {

struct EventLine {
    std::string name;
    std::map<std::string, std::string> fields;

    // A field's value; empty when the line has none.
    std::string Text(const std::string& key) const;
    // A field as a whole number; nothing when it is missing or not a number.
    std::optional<long> Number(const std::string& key) const;
};

// A value as romsend wrote it, with its %XX escapes (blanks, control
// bytes, bytes above 7EH and '%') turned back into bytes; a '%' not
// followed by two hexadecimal digits stays as it is.
std::string DecodeValue(const std::string& value);

// Splits one line (without its LF). False for a line that is not an event:
// empty, or a field that is not key=value.
bool ParseEventLine(const std::string& text, EventLine& event);

}  // namespace many
