// Names as romsend-many shows them on a terminal: a port's or a file's
// name may hold any byte, and a newline or an ESC sent raw would move the
// cursor or start an escape sequence of its own.
#pragma once

#include <cstddef>
#include <string>

namespace many {

// Length of the UTF-8 sequence at text[at] (1 to 4), or 0 when the bytes
// there are not one: overlong forms, surrogates and values above 10FFFFH
// are not.
size_t Utf8Length(const std::string& text, size_t at);

// `text` with each control character (00H to 1FH, 7FH, and the C1 range
// 80H to 9FH written in UTF-8) and each byte that is not part of
// well-formed UTF-8 written as \xHH; everything else as it is.
std::string Shown(const std::string& text);

// The columns a terminal gives `text` (UTF-8, as Shown makes it): one per
// character, two for the wide ones of East Asian scripts and emoji, none
// for combining marks.
size_t DisplayWidth(const std::string& text);

// The longest head of `text` (UTF-8) that takes at most `width` columns;
// the longest tail, for TailToWidth.
std::string HeadToWidth(const std::string& text, size_t width);
std::string TailToWidth(const std::string& text, size_t width);

}  // namespace many
