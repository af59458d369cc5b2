#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace dosrun {
namespace {

constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kEnter = 0x0D;

bool terminalTaken = false;
struct termios savedTerminal;
volatile sig_atomic_t breakSignalled = 0;
bool lastWasCr = false;

// Keys read from standard input but not yet taken by the program.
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

void WriteAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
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

// The next byte as typed, with the Enter rules; false at the end of input.
// A SIGINT while waiting ends the wait with the byte 03H.
bool NextByte(uint8_t& c) {
    for (;;) {
        if (breakSignalled) {
            breakSignalled = 0;
            c = kCtrlC;
            return true;
        }
        if (pendingCount > 0) {
            c = pending[pendingHead];
            pendingHead = (pendingHead + 1) % sizeof pending;
            pendingCount--;
        } else {
            ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
        }
        bool skip = lastWasCr && c == '\n';
        lastWasCr = c == '\r';
        if (skip) continue;
        if (c == '\n') c = kEnter;
        return true;
    }
}

}  // namespace

void Console::Start() {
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
    struct sigaction interrupt = {};
    interrupt.sa_handler = OnInterrupt;  // no SA_RESTART: a waiting read returns at once
    sigaction(SIGINT, &interrupt, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool Console::NextKey(uint8_t& key) { return NextByte(key); }

bool Console::TakeBreakSignal() {
    if (!breakSignalled) return false;
    breakSignalled = 0;
    return true;
}

bool Console::TakeBreak() {
    if (TakeBreakSignal()) return true;
    FillPending();
    if (pendingCount == 0 || pending[pendingHead] != kCtrlC) return false;
    pendingHead = (pendingHead + 1) % sizeof pending;
    pendingCount--;
    lastWasCr = false;
    return true;
}

void Console::Write(const char* text, size_t length) { WriteAll(STDOUT_FILENO, text, length); }
void Console::WriteError(const char* text, size_t length) { WriteAll(STDERR_FILENO, text, length); }

}  // namespace dosrun
