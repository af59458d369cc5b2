#include "keyboard.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "key_sequences.h"

namespace terminal {
namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kExtendedKey = 0x00;  // DOS's first byte of a key without a character code
constexpr uint8_t kScanCtrlAt = 0x03;   // Ctrl+@ (the terminal's NUL byte)
// How long the bytes of one escape sequence may lie apart on a terminal.
constexpr int kSequenceWaitMs = 100;
constexpr int kNoTimeLimit = -1;

volatile sig_atomic_t breakSignalled = 0;

void OnInterrupt(int) { breakSignalled = 1; }

}  // namespace

Keyboard::Keyboard(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

bool Keyboard::CatchBreakSignal() {
    struct sigaction interrupt = {};
    interrupt.sa_handler = OnInterrupt;  // no SA_RESTART: a waiting read returns at once
    return sigaction(SIGINT, &interrupt, nullptr) == 0;
}

bool Keyboard::CatchEndSignalsAsBreak() {
    struct sigaction end = {};
    end.sa_handler = OnInterrupt;
    return sigaction(SIGTERM, &end, nullptr) == 0 && sigaction(SIGHUP, &end, nullptr) == 0;
}

bool Keyboard::TakeBreakSignal() {
    if (!breakSignalled) return false;
    breakSignalled = 0;
    return breaksChecked_;
}

bool Keyboard::TakeBreak() {
    if (TakeBreakSignal()) return true;
    if (!breaksChecked_) return false;
    while (ReadPending(0)) {
    }
    if (pendingCount_ == 0 || pending_[pendingHead_] != kCtrlC) return false;
    DropPending(1);
    return true;
}

// Reads what the input holds into the pending bytes, waiting up to waitMs
// (kNoTimeLimit: as long as it takes) for something to come. False when
// nothing came: the time is up, the input has ended, SIGINT came, or there
// is no room.
bool Keyboard::ReadPending(int waitMs) {
    if (pendingCount_ == sizeof pending_) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, waitMs)) < 0 && errno == EINTR && !breakSignalled) {
    }
    if (ready <= 0) return false;
    const unsigned tail = (pendingHead_ + pendingCount_) % sizeof pending_;
    const unsigned room = tail >= pendingHead_ ? unsigned(sizeof pending_) - tail : pendingHead_ - tail;
    ssize_t n = read(fd_, &pending_[tail], room);
    if (n <= 0) return false;
    pendingCount_ += unsigned(n);
    return true;
}

void Keyboard::DropPending(unsigned count) {
    pendingHead_ = (pendingHead_ + count) % sizeof pending_;
    pendingCount_ -= count;
    lastWasCr_ = false;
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
            ssize_t n = read(fd_, &c, 1);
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

// The pending byte at index (0: the next one), reading on until it is
// there: from a terminal for at most kSequenceWaitMs more, from a pipe or
// file for as long as it takes. False when it does not come (or SIGINT
// came, which the next read reports).
bool Keyboard::PeekByte(unsigned index, uint8_t& c) {
    while (pendingCount_ <= index) {
        if (breakSignalled || !ReadPending(terminal_ ? kSequenceWaitMs : kNoTimeLimit)) return false;
    }
    c = pending_[(pendingHead_ + index) % sizeof pending_];
    return true;
}

// After an ESC: when the bytes that follow it are a key's sequence, takes
// them and gives the key's scan code; otherwise leaves them, each a key of
// its own.
bool Keyboard::TakeSequence(uint8_t& scanCode) {
    uint8_t bytes[kLongestSequence];
    for (unsigned n = 0; n < kLongestSequence; n++) {
        if (!PeekByte(n, bytes[n])) return false;
        switch (MatchSequence(bytes, n + 1, scanCode)) {
        case SequenceMatch::Key: DropPending(n + 1); return true;
        case SequenceMatch::None: return false;
        case SequenceMatch::Prefix: break;
        }
    }
    return false;
}

KeyRead Keyboard::Next(uint8_t& key) {
    if (scanCode_ >= 0) {
        key = uint8_t(scanCode_);
        scanCode_ = -1;
        return KeyRead::Key;
    }
    uint8_t c;
    switch (NextByte(c)) {
    case ByteRead::Byte: break;
    case ByteRead::Break: return KeyRead::Break;
    case ByteRead::End: return KeyRead::End;
    }
    uint8_t scan = 0;
    if (c == 0) {  // a terminal's Ctrl+@; DOS hands it over as 00H 03H
        scanCode_ = kScanCtrlAt;
        key = kExtendedKey;
    } else if (c == kEscape && TakeSequence(scan)) {
        scanCode_ = scan;
        key = kExtendedKey;
    } else {
        key = c;
    }
    return KeyRead::Key;
}

}  // namespace terminal
