// The console of the host build, standing in for DOS's console: keys
// without echo, buffered lines with echo and editing, raw output, and the
// break (Ctrl+C) noticed where DOS notices it: the byte 03H at a key or line
// read, or waiting as the next key while the program writes, or SIGINT.
//
// A terminal sends arrow, function and editing keys as escape sequences of
// several bytes. Each is taken as one key and handed over as DOS hands over
// a key without a character code: the byte 00H, then the key's scan code.
// An ESC that no sequence byte follows within kSequenceWaitMs is the key
// ESC; a sequence the console does not know is dropped whole.
#include "host_console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "../platform.h"

namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kExtendedKey = 0x00;  // DOS's first byte of a key without a character code
// How long the bytes of one escape sequence may lie apart. Terminals send
// a sequence in one write; a person does not type ESC and [ that fast.
constexpr int kSequenceWaitMs = 100;

bool terminalTaken = false;
struct termios savedTerminal;
volatile sig_atomic_t breakSignalled = 0;
void (*breakHandler)() = nullptr;
void (*endOfInputHandler)() = nullptr;
bool inBreak = false;
bool lastWasCr = false;

// Keys already read from standard input but not yet taken by the program.
uint8_t pending[4096];
unsigned pendingHead = 0, pendingCount = 0;

void RestoreTerminal() {
    if (terminalTaken) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        terminalTaken = false;
    }
}

void OnInterrupt(int) { breakSignalled = 1; }

void OnFatalSignal(int sig) {
    RestoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void WriteAll(const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

[[noreturn]] void Break() {
    inBreak = true;
    WriteAll("^C\r\n", 4);
    if (breakHandler) breakHandler();
    ProgramAbort();
}

void CheckBreakSignal() {
    if (breakSignalled && !inBreak) Break();
}

// Reads what standard input holds now into the pending keys, without waiting.
void FillPending() {
    while (pendingCount < sizeof pending) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        unsigned tail = (pendingHead + pendingCount) % sizeof pending;
        unsigned room = tail >= pendingHead ? unsigned(sizeof pending) - tail : pendingHead - tail;
        ssize_t n = read(STDIN_FILENO, &pending[tail], room);
        if (n <= 0) return;  // the end of input is met by the next blocking read
        pendingCount += unsigned(n);
    }
}

[[noreturn]] void EndOfInput() {
    inBreak = true;
    if (endOfInputHandler) endOfInputHandler();
    std::fprintf(stderr, "flashprog: standard input ended; memory windows restored, exiting\n");
    ProgramExit(4);
}

// The next byte of input, waiting for it; CR LF counts once.
uint8_t NextByte() {
    for (;;) {
        CheckBreakSignal();
        uint8_t c;
        if (pendingCount > 0) {
            c = pending[pendingHead];
            pendingHead = (pendingHead + 1) % sizeof pending;
            pendingCount--;
        } else {
            ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) EndOfInput();
        }
        bool skip = lastWasCr && c == '\n';
        lastWasCr = c == '\r';
        if (skip) continue;
        if (c == '\n') c = kEnter;
        if (c == kCtrlC && !inBreak) Break();
        return c;
    }
}

// ---- Escape sequences ------------------------------------------------------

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

enum class Sequence { LoneEscape, Key, Dropped };

// A byte that ended a sequence without belonging to it: the next key.
int putBack = -1;
// The scan code that follows the 00H of an extended key.
int pendingScanCode = -1;

uint8_t TakeByte() {
    if (putBack >= 0) {
        uint8_t c = uint8_t(putBack);
        putBack = -1;
        return c;
    }
    return NextByte();
}

// The next byte if one comes within kSequenceWaitMs. The end of input
// counts as none: the next plain read meets it.
bool ByteWithin(uint8_t* c) {
    if (pendingCount == 0) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, kSequenceWaitMs) < 0) CheckBreakSignal();
        FillPending();
        if (pendingCount == 0) return false;
    }
    *c = NextByte();
    return true;
}

// Reads what follows an ESC. ESC [ (CSI) and ESC O (SS3) start a sequence:
// parameter bytes 30H..3FH, intermediate bytes 20H..2FH, then a final byte
// 40H..7EH. The Linux console sends F1..F5 as ESC [ [ A..E. Modifiers (the
// parameters after the first ";") are not passed on: Shift+Up is Up. ESC
// and another key at once (Alt with the key) is dropped too.
Sequence ReadSequence(uint8_t* scanCode) {
    uint8_t c;
    if (!ByteWithin(&c)) return Sequence::LoneEscape;
    if (c == kEscape) {
        putBack = c;
        return Sequence::LoneEscape;
    }
    if (c != '[' && c != 'O') return Sequence::Dropped;
    const bool csi = c == '[';
    unsigned number = 0;   // the first parameter
    bool plain = true;     // only digits and ";" so far
    bool firstDone = false;
    for (bool first = true;; first = false) {
        if (!ByteWithin(&c)) return Sequence::Dropped;
        if (csi && first && c == '[') {  // Linux console: ESC [ [ A..E are F1..F5
            if (!ByteWithin(&c)) return Sequence::Dropped;
            *scanCode = c >= 'A' && c <= 'E' ? uint8_t(ScanF1 + (c - 'A')) : 0;
            return *scanCode ? Sequence::Key : Sequence::Dropped;
        }
        if (c >= '0' && c <= '9') {
            if (!firstDone && number < 1000) number = number * 10 + unsigned(c - '0');
        } else if (c == ';') {
            firstDone = true;
        } else if (c >= 0x20 && c <= 0x3F) {
            plain = false;  // a private marker or an intermediate byte: no key of ours
        } else if (c >= 0x40 && c <= 0x7E) {
            *scanCode = 0;
            if (plain) {
                if (csi && (c == '~' || c == '^' || c == '$' || c == '@')) *scanCode = NumberKey(number);
                else if (csi && c == 'Z') *scanCode = ScanShiftTab;
                else *scanCode = LetterKey(c);
            }
            return *scanCode ? Sequence::Key : Sequence::Dropped;
        } else {
            putBack = c;  // a control byte cuts the sequence short and is a key of its own
            return Sequence::Dropped;
        }
    }
}

// The next key as DOS hands it over: a character, or 00H and then the scan
// code of a key that has no character.
uint8_t NextKey() {
    if (pendingScanCode >= 0) {
        uint8_t scan = uint8_t(pendingScanCode);
        pendingScanCode = -1;
        return scan;
    }
    for (;;) {
        uint8_t c = TakeByte();
        if (c == 0) {  // a terminal's Ctrl+@; DOS hands it over as 00H 03H
            pendingScanCode = ScanCtrlAt;
            return kExtendedKey;
        }
        if (c != kEscape) return c;
        uint8_t scan;
        switch (ReadSequence(&scan)) {
        case Sequence::LoneEscape: return kEscape;
        case Sequence::Key: pendingScanCode = scan; return kExtendedKey;
        case Sequence::Dropped: break;
        }
    }
}

void Echo(uint8_t c) {
    char ch = char(c);
    WriteAll(&ch, 1);
}

}  // namespace

void HostConsoleStart(void (*onEndOfInput)()) {
    endOfInputHandler = onEndOfInput;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        struct termios raw = savedTerminal;
        raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        raw.c_oflag &= ~tcflag_t(OPOST);
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag = (raw.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
            terminalTaken = true;
            std::atexit(RestoreTerminal);
        }
    }
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction fatal = {};
        fatal.sa_handler = OnFatalSignal;
        sigaction(sig, &fatal, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

void HostConsoleEnd() { RestoreTerminal(); }

bool ConsoleSetBreakHandler(void (*handler)()) {
    breakHandler = handler;
    struct sigaction interrupt = {};
    interrupt.sa_handler = OnInterrupt;  // no SA_RESTART: a waiting read returns at once
    return sigaction(SIGINT, &interrupt, nullptr) == 0;
}

void ConsoleWrite(const char* text, uint16_t length) {
    if (!inBreak) {
        CheckBreakSignal();
        FillPending();
        if (pendingCount > 0 && pending[pendingHead] == kCtrlC) {
            pendingHead = (pendingHead + 1) % sizeof pending;
            pendingCount--;
            Break();
        }
    }
    WriteAll(text, length);
}

uint8_t ConsoleReadKey() { return NextKey(); }

// An extended key has no character to show: neither its 00H nor its scan
// code is echoed.
uint8_t ConsoleReadKeyEcho() {
    bool scanCode = pendingScanCode >= 0;
    uint8_t c = NextKey();
    if (c != kExtendedKey && !scanCode) Echo(c);
    return c;
}

uint8_t ConsoleReadLine(char* buffer, uint8_t capacity) {
    uint8_t length = 0;
    for (;;) {
        uint8_t c = NextKey();
        if (c == kExtendedKey) {  // DOS's editing keys work on a template this console has not: ignored
            NextKey();
            continue;
        }
        if (c == kEnter) {
            Echo(kEnter);
            break;
        }
        if (c == 0x08 || c == 0x7F) {
            if (length > 0) {
                length--;
                WriteAll("\b \b", 3);
            }
            continue;
        }
        if (c < 0x20 && c != '\t') continue;  // other control keys are not taken
        if (length + 1 >= capacity) {
            Echo(0x07);  // the line is full: refused with a beep until Enter
            continue;
        }
        buffer[length++] = char(c);
        Echo(c);
    }
    buffer[length] = 0;
    return length;
}

// The BIOS video calls write to the screen without looking for Ctrl+C,
// as on the board (DOS's break check is in its own console calls only).
void VideoScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right) {
    (void)attribute;  // the terminal's default colours stand for attribute 07H
    char text[64];
    if (lines == 0 && top == 0 && left == 0 && bottom >= 24 && right >= 79) {
        WriteAll("\x1b[0m\x1b[2J", 8);
        return;
    }
    // Any other window is blanked row by row, the cursor kept (the program
    // scrolls no window by lines).
    WriteAll("\x1b" "7", 2);
    for (int row = top; row <= bottom; row++) {
        int n = std::snprintf(text, sizeof text, "\x1b[%d;%dH\x1b[%dX", row + 1, left + 1, right - left + 1);
        WriteAll(text, size_t(n));
    }
    WriteAll("\x1b" "8", 2);
}

void VideoSetCursor(uint8_t page, uint8_t row, uint8_t column) {
    (void)page;
    char text[16];
    int n = std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
    WriteAll(text, size_t(n));
}
