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

// DOS scan codes of the keys a terminal sends as sequences (F2..F10 follow
// F1: 3CH..44H).
enum : uint8_t {
    ScanShiftTab = 0x0F,
    ScanF1 = 0x3B,
    ScanF3 = 0x3D,
    ScanHome = 0x47,
    ScanUp = 0x48,
    ScanPageUp = 0x49,
    ScanLeft = 0x4B,
    ScanRight = 0x4D,
    ScanEnd = 0x4F,
    ScanDown = 0x50,
    ScanPageDown = 0x51,
    ScanInsert = 0x52,
    ScanDelete = 0x53,
    ScanF11 = 0x85,
    ScanF12 = 0x86,
};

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
