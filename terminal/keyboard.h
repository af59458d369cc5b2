// Standard input as the keyboard of a DOS program: the keys of a terminal
// in raw mode, or the bytes of a pipe or file. CR, LF and CR LF each count
// as one Enter (0DH).
//
// A terminal sends arrow, function and editing keys as escape sequences of
// several bytes (key_sequences.h). Each is taken as one key and handed over
// as DOS hands over a key without a character code: the byte 00H, then the
// key's scan code (0 for a whole sequence that is no key of the table, which
// menus and the line editor ignore as they ignore any key without a
// character). An ESC that does not begin a whole sequence is the key ESC,
// and the bytes after it are keys of their own: no byte is dropped.
// Whether an ESC begins a sequence is decided by the bytes that follow it:
// from a pipe or file the keyboard waits for as many of them as it takes
// (or the end of input), so the keys never depend on when the bytes come;
// from a terminal, whose sequences come in one write, it waits at most
// 100 ms for each (a person does not type ESC and [ that fast), so a lone
// ESC is the key ESC after that short wait. A NUL byte is Ctrl+@ (00H 03H).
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
    // The keys of the file descriptor fd (standard input unless told).
    explicit Keyboard(int fd = 0);

    // SIGINT from now on marks a break, noticed by the next read or
    // TakeBreak (a waiting read returns at once). False when the handler
    // could not be installed.
    static bool CatchBreakSignal();
    // SIGTERM and SIGHUP from now on mark a break too, for a program that
    // must end only where it notices one (flashsave between sectors);
    // otherwise they end the program at once (terminal::Take). False when
    // a handler could not be installed.
    static bool CatchEndSignalsAsBreak();

    // The next key, waiting for it: a character, or 00H and at the next
    // call the scan code. Break: 03H or SIGINT came. End: the input has ended.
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
    enum class ByteRead { Byte, Break, End };

    bool ReadPending(int waitMs);
    ByteRead NextByte(uint8_t& c);
    bool PeekByte(unsigned index, uint8_t& c);
    void DropPending(unsigned count);
    bool TakeSequence(uint8_t& scanCode);

    int fd_;
    // A terminal sends a sequence at once: its bytes are waited for briefly.
    bool terminal_;
    // Bytes already read from the input but not yet taken.
    uint8_t pending_[4096];
    unsigned pendingHead_ = 0, pendingCount_ = 0;
    bool lastWasCr_ = false;
    bool breaksChecked_ = true;
    // The scan code that follows the 00H of a key without a character.
    int scanCode_ = -1;
};

}  // namespace terminal
