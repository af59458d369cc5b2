// Standard input as the keyboard of a DOS program: the keys of a terminal
// in raw mode, or the bytes of a pipe or file. CR, LF and CR LF each count
// as one Enter (0DH).
//
// A terminal sends arrow, function and editing keys as escape sequences of
// several bytes. Each is taken as one key and handed over as DOS hands over
// a key without a character code: the byte 00H, then the key's scan code.
// An ESC that no sequence byte follows within 100 ms is the key ESC; a
// sequence the keyboard does not know, and ESC with another key at once
// (Alt+key), are dropped whole; a control byte inside a sequence ends it
// and is a key of its own. A NUL byte is Ctrl+@ (00H 03H).
//
// The break: the byte 03H, or SIGINT (standing for Ctrl+Break) once
// CatchBreakSignal installed its handler. While breaks are checked (from
// the start until StopBreakChecks) the keyboard reports it instead of a key.
#pragma once

#include <cstdint>

namespace terminal {

enum class KeyRead { Key, Break, End };

class Keyboard {
public:
    // SIGINT from now on marks a break, noticed by the next read or
    // TakeBreak (a waiting read returns at once). False when the handler
    // could not be installed.
    static bool CatchBreakSignal();

    // The next key, waiting for it: a character, or 00H and at the next
    // call the scan code. Break: 03H or SIGINT came (a sequence it cut
    // short is dropped). End: standard input has ended.
    KeyRead Next(uint8_t& key);
    // True when the next call of Next hands over a scan code.
    bool ScanCodeNext() const { return scanCode_ >= 0; }

    // True once when a break waits, without waiting for a key: SIGINT came,
    // or the next byte of input is 03H (which is taken; bytes behind it stay).
    bool TakeBreak();
    // True once when SIGINT came.
    bool TakeBreakSignal();

    // From now on 03H is a key like any other and SIGINT is ignored (for
    // the program's own break handling, which must not be broken again).
    void StopBreakChecks() { breaksChecked_ = false; }

private:
    enum class Sequence { LoneEscape, Key, Dropped, Break };
    enum class ByteRead { Byte, None, Break, End };

    void FillPending();
    ByteRead NextByte(uint8_t& c);
    ByteRead ByteWithin(uint8_t& c);
    ByteRead TakeByte(uint8_t& c);
    Sequence ReadSequence(uint8_t& scanCode);

    // Bytes already read from standard input but not yet taken.
    uint8_t pending_[4096];
    unsigned pendingHead_ = 0, pendingCount_ = 0;
    bool lastWasCr_ = false;
    bool breaksChecked_ = true;
    // A byte that ended a sequence without belonging to it: the next key.
    int putBack_ = -1;
    // The scan code that follows the 00H of a key without a character.
    int scanCode_ = -1;
};

}  // namespace terminal
