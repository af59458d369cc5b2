// The escape sequences a terminal sends for one key (arrow, function and
// editing keys), and the DOS scan code of each. A sequence is what follows
// the ESC: ESC [ (CSI) or ESC O (SS3), parameter bytes (digits, ";" and
// the other bytes 30H..3FH), then a final byte (40H..7EH, and rxvt's $
// after a key number), or the Linux console's ESC [ [ and a final byte
// (A..E for F1..F5). Modifiers (the parameters after the first ";") are
// not passed on: Ctrl+Up is Up. A whole sequence that is no key of the
// table (ESC [ 29 ~, a Menu key; ESC [ E, the keypad's 5) is still one
// key, of scan code 0, which nothing takes: its bytes never reach a menu
// as letters and digits. Anything else after an ESC (another byte before
// the final one, or more parameters than a sequence holds) is no sequence.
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
    Key,     // the bytes are one whole sequence: scanCode holds its key's code, 0 for none of the table
    Prefix,  // they begin one: its next byte decides
    None,    // they begin none
};

// Matches the count bytes that followed an ESC.
SequenceMatch MatchSequence(const uint8_t* bytes, unsigned count, uint8_t& scanCode);

}  // namespace terminal
