// The escape sequences a terminal sends for one key (arrow, function and
// editing keys), and the DOS scan code of each. A sequence is what follows
// the ESC: ESC [ (CSI) or ESC O (SS3), parameters of digits and ";", then a
// final byte (a letter, or ~, ^, $ or @ after a key number), or the Linux
// console's ESC [ [ A..E for F1..F5. Modifiers (the parameters after the
// first ";") are not passed on: Ctrl+Up is Up. Anything else after an ESC
// is no key of ours.
#pragma once

#include <cstdint>

namespace terminal {

// No sequence of a key is longer (with its parameters); a longer run of
// parameter bytes is taken for none.
constexpr unsigned kLongestSequence = 16;

enum class SequenceMatch {
    Key,     // the bytes are one whole key's sequence: scanCode holds its code
    Prefix,  // they begin one: its next byte decides
    None,    // they begin none
};

// Matches the count bytes that followed an ESC.
SequenceMatch MatchSequence(const uint8_t* bytes, unsigned count, uint8_t& scanCode);

}  // namespace terminal
