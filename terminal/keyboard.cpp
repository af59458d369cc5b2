#include "keyboard.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace terminal {
namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kExtendedKey = 0x00;  // DOS's first byte of a key without a character code
// How long the bytes of one escape sequence may lie apart. Terminals send
// a sequence in one write; a person does not type ESC and [ that fast.
constexpr int kSequenceWaitMs = 100;

volatile sig_atomic_t breakSignalled = 0;

void OnInterrupt(int) { breakSignalled = 1; }

// DOS scan codes of the keys a terminal sends as sequences.
enum : uint8_t {
    ScanCtrlAt = 0x03,  // Ctrl+@ (the terminal's NUL byte)
    ScanShiftTab = 0x0F,
    ScanF1 = 0x3B,  // F1..F10 are 3BH..44H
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

// The key of a sequence ending in a letter: ESC [ or ESC O, optional
// parameters (modifiers), then the letter. 0: not a key.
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

}  // namespace

bool Keyboard::CatchBreakSignal() {
    struct sigaction interrupt = {};
    interrupt.sa_handler = OnInterrupt;  // no SA_RESTART: a waiting read returns at once
    return sigaction(SIGINT, &interrupt, nullptr) == 0;
}

bool Keyboard::TakeBreakSignal() {
    if (!breakSignalled) return false;
    breakSignalled = 0;
    return breaksChecked_;
}

bool Keyboard::TakeBreak() {
    if (TakeBreakSignal()) return true;
    if (!breaksChecked_) return false;
    FillPending();
    if (pendingCount_ == 0 || pending_[pendingHead_] != kCtrlC) return false;
    pendingHead_ = (pendingHead_ + 1) % sizeof pending_;
    pendingCount_--;
    lastWasCr_ = false;
    return true;
}

// Reads what standard input holds now into the pending bytes, without waiting.
void Keyboard::FillPending() {
    while (pendingCount_ < sizeof pending_) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        unsigned tail = (pendingHead_ + pendingCount_) % sizeof pending_;
        unsigned room = tail >= pendingHead_ ? unsigned(sizeof pending_) - tail : pendingHead_ - tail;
        ssize_t n = read(STDIN_FILENO, &pending_[tail], room);
        if (n <= 0) return;  // the end of input is met by the next blocking read
        pendingCount_ += unsigned(n);
    }
}

// The next byte of input, waiting for it; CR LF counts once.
Keyboard::ByteRead Keyboard::NextByte(uint8_t& c) {
    for (;;) {
        if (TakeBreakSignal()) return ByteRead::Break;
        if (pendingCount_ > 0) {
            c = pending_[pendingHead_];
            pendingHead_ = (pendingHead_ + 1) % sizeof pending_;
            pendingCount_--;
        } else {
            ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return ByteRead::End;
        }
        bool skip = lastWasCr_ && c == '\n';
        lastWasCr_ = c == '\r';
        if (skip) continue;
        if (c == '\n') c = kEnter;
        if (c == kCtrlC && breaksChecked_) return ByteRead::Break;
        return ByteRead::Byte;
    }
}

Keyboard::ByteRead Keyboard::TakeByte(uint8_t& c) {
    if (putBack_ >= 0) {
        c = uint8_t(putBack_);
        putBack_ = -1;
        return ByteRead::Byte;
    }
    return NextByte(c);
}

// The next byte if one comes within kSequenceWaitMs. The end of input
// counts as none: the next plain read meets it.
Keyboard::ByteRead Keyboard::ByteWithin(uint8_t& c) {
    if (pendingCount_ == 0) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        poll(&p, 1, kSequenceWaitMs);
        FillPending();
        if (pendingCount_ == 0) return TakeBreakSignal() ? ByteRead::Break : ByteRead::None;
    }
    ByteRead r = NextByte(c);
    return r == ByteRead::End ? ByteRead::None : r;
}

// Reads what follows an ESC. ESC [ (CSI) and ESC O (SS3) start a sequence:
// parameter bytes 30H..3FH, intermediate bytes 20H..2FH, then a final byte
// 40H..7EH. The Linux console sends F1..F5 as ESC [ [ A..E. Modifiers (the
// parameters after the first ";") are not passed on: Shift+Up is Up. ESC
// and another key at once (Alt with the key) is dropped too.
Keyboard::Sequence Keyboard::ReadSequence(uint8_t& scanCode) {
    uint8_t c;
    switch (ByteWithin(c)) {
    case ByteRead::Byte: break;
    case ByteRead::Break: return Sequence::Break;
    default: return Sequence::LoneEscape;
    }
    if (c == kEscape) {
        putBack_ = c;
        return Sequence::LoneEscape;
    }
    if (c != '[' && c != 'O') return Sequence::Dropped;
    const bool csi = c == '[';
    unsigned number = 0;   // the first parameter
    bool plain = true;     // only digits and ";" so far
    bool firstDone = false;
    for (bool first = true;; first = false) {
        ByteRead r = ByteWithin(c);
        if (r != ByteRead::Byte) return r == ByteRead::Break ? Sequence::Break : Sequence::Dropped;
        if (csi && first && c == '[') {  // Linux console: ESC [ [ A..E are F1..F5
            r = ByteWithin(c);
            if (r != ByteRead::Byte) return r == ByteRead::Break ? Sequence::Break : Sequence::Dropped;
            scanCode = c >= 'A' && c <= 'E' ? uint8_t(ScanF1 + (c - 'A')) : 0;
            return scanCode ? Sequence::Key : Sequence::Dropped;
        }
        if (c >= '0' && c <= '9') {
            if (!firstDone && number < 1000) number = number * 10 + unsigned(c - '0');
        } else if (c == ';') {
            firstDone = true;
        } else if (c >= 0x20 && c <= 0x3F) {
            plain = false;  // a private marker or an intermediate byte: no key of ours
        } else if (c >= 0x40 && c <= 0x7E) {
            scanCode = 0;
            if (plain) {
                if (csi && (c == '~' || c == '^' || c == '$' || c == '@')) scanCode = NumberKey(number);
                else if (csi && c == 'Z') scanCode = ScanShiftTab;
                else scanCode = LetterKey(c);
            }
            return scanCode ? Sequence::Key : Sequence::Dropped;
        } else {
            putBack_ = c;  // a control byte cuts the sequence short and is a key of its own
            return Sequence::Dropped;
        }
    }
}

KeyRead Keyboard::Next(uint8_t& key) {
    if (scanCode_ >= 0) {
        key = uint8_t(scanCode_);
        scanCode_ = -1;
        return KeyRead::Key;
    }
    for (;;) {
        uint8_t c;
        switch (TakeByte(c)) {
        case ByteRead::Byte: break;
        case ByteRead::Break: return KeyRead::Break;
        default: return KeyRead::End;
        }
        if (c == 0) {  // a terminal's Ctrl+@; DOS hands it over as 00H 03H
            scanCode_ = ScanCtrlAt;
            key = kExtendedKey;
            return KeyRead::Key;
        }
        if (c != kEscape) {
            key = c;
            return KeyRead::Key;
        }
        uint8_t scan = 0;
        switch (ReadSequence(scan)) {
        case Sequence::LoneEscape: key = kEscape; return KeyRead::Key;
        case Sequence::Key: scanCode_ = scan; key = kExtendedKey; return KeyRead::Key;
        case Sequence::Break: return KeyRead::Break;
        case Sequence::Dropped: break;
        }
    }
}

}  // namespace terminal
