#include "key_sequences.h"

namespace terminal {
namespace {

// The key of a sequence ending in a letter. 0: not a key.
uint8_t LetterKey(uint8_t letter) {
    switch (letter) {
    case 'A': case 'a': return ScanUp;  // lower case: rxvt's arrows with Shift or Ctrl
    case 'B': case 'b': return ScanDown;
    case 'C': case 'c': return ScanRight;
    case 'D': case 'd': return ScanLeft;
    case 'H': return ScanHome;
    case 'F': return ScanEnd;
    case 'P': return ScanF1;
    case 'Q': return uint8_t(ScanF1 + 1);
    case 'R': return uint8_t(ScanF1 + 2);
    case 'S': return uint8_t(ScanF1 + 3);
    default: return 0;
    }
}

// The key of ESC [ n ~ (rxvt ends it in ^, $ or @ with modifiers). 0: not a key.
uint8_t NumberKey(unsigned n) {
    static const uint8_t kKeys[] = {
        0,          ScanHome,   ScanInsert, ScanDelete, ScanEnd,    ScanPageUp, ScanPageDown,  // 0..6
        ScanHome,   ScanEnd,    0,          0,                                                   // 7..10
        ScanF1,     0x3C,       0x3D,       0x3E,       0x3F,       0,                           // 11..16: F1..F5
        0x40,       0x41,       0x42,       0x43,       0x44,       0,                           // 17..22: F6..F10
        ScanF11,    ScanF12,                                                                     // 23, 24
    };
    return n < sizeof kKeys ? kKeys[n] : 0;
}

// A byte that ends a sequence: ECMA-48's final bytes (40H..7EH), and in
// CSI also rxvt's $ after a key number.
bool IsFinal(uint8_t c, bool csi) { return (c >= 0x40 && c <= 0x7E) || (csi && c == '$'); }

// Found a whole sequence: scanCode its key's code, 0 when the table does
// not know it.
SequenceMatch Found(uint8_t key, uint8_t& scanCode) {
    scanCode = key;
    return SequenceMatch::Key;
}

}  // namespace

SequenceMatch MatchSequence(const uint8_t* bytes, unsigned count, uint8_t& scanCode) {
    if (count == 0) return SequenceMatch::Prefix;
    if (bytes[0] != '[' && bytes[0] != 'O') return SequenceMatch::None;
    const bool csi = bytes[0] == '[';
    if (csi && count >= 2 && bytes[1] == '[') {  // Linux console: ESC [ [ A..E are F1..F5
        if (count == 2) return SequenceMatch::Prefix;
        if (!IsFinal(bytes[2], false)) return SequenceMatch::None;
        return Found(bytes[2] >= 'A' && bytes[2] <= 'E' ? uint8_t(ScanF1 + (bytes[2] - 'A')) : 0, scanCode);
    }
    unsigned number = 0;  // the first parameter
    bool firstDone = false;
    bool plain = true;  // digits and ";" only: a key number or modifiers the table may know
    for (unsigned i = 1; i < count; i++) {
        const uint8_t c = bytes[i];
        if (c >= '0' && c <= '9') {
            if (!firstDone && number < 1000) number = number * 10 + unsigned(c - '0');
        } else if (c == ';') {
            firstDone = true;
        } else if (c >= 0x30 && c <= 0x3F) {  // another parameter byte (: < = > ?): no key of the table
            plain = false;
        } else if (!IsFinal(c, csi)) {
            return SequenceMatch::None;  // a control byte, a blank, ...: not a sequence
        } else if (!plain) {
            return Found(0, scanCode);
        } else if (csi && (c == '~' || c == '^' || c == '$' || c == '@')) {
            return Found(NumberKey(number), scanCode);
        } else if (csi && c == 'Z') {
            return Found(ScanShiftTab, scanCode);
        } else {
            return Found(LetterKey(c), scanCode);
        }
    }
    return count < kLongestSequence ? SequenceMatch::Prefix : SequenceMatch::None;
}

}  // namespace terminal
