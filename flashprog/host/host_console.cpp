// The console of the host build, standing in for DOS's console: keys
// without echo, buffered lines with echo and editing, raw output, and the
// break (Ctrl+C) noticed where DOS notices it: the byte 03H at a key or line
// read, or waiting as the next key while the program writes, or SIGINT.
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

uint8_t ConsoleReadKey() { return NextByte(); }

uint8_t ConsoleReadKeyEcho() {
    uint8_t c = NextByte();
    Echo(c);
    return c;
}

uint8_t ConsoleReadLine(char* buffer, uint8_t capacity) {
    uint8_t length = 0;
    for (;;) {
        uint8_t c = NextByte();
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
