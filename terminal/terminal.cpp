/*
 * Puts standard input in raw mode, gives its old settings back, and writes bytes out while
 * counting the console column. Take fills saved before it sets taken, and Restore acts only while
 * taken is set, so the exit hook and the signal handler can both call it. The column changes only
 * in WriteConsole, which passes its bytes on through WriteOutput to Write.
 */
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace terminal {
namespace {

bool taken = false;
struct termios saved;
uint8_t consoleColumn = 0;

void OnFatalSignal(int sig) {
    Restore();
    // The default action must be back before raise, or the signal would come here again instead of
    // ending the program.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void Take() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        struct termios raw = saved;
        raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        raw.c_oflag &= ~tcflag_t(OPOST);
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag = (raw.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
            taken = true;
            std::atexit(Restore);
        }
    }
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction fatal = {};
        fatal.sa_handler = OnFatalSignal;
        sigaction(sig, &fatal, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

void Restore() {
    if (taken) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        taken = false;
    }
}

void Write(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        // An error or a zero return drops the rest of the text without telling the caller.
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

void WriteOutput(const char* text, size_t length) { Write(STDOUT_FILENO, text, length); }

void WriteConsole(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        const uint8_t c = uint8_t(text[i]);
        // A Tab at column 10 gives (10 | 7) + 1 = 16; from column 248 on it gives 256, which wraps
        // to 0.
        if (c == '\r') consoleColumn = 0;
        else if (c == '\b') consoleColumn = consoleColumn ? uint8_t(consoleColumn - 1) : 0;
        else if (c == '\t') consoleColumn = uint8_t((consoleColumn | 7) + 1);
        else if (c >= 0x20 && c != 0x7F) consoleColumn++;
    }
    WriteOutput(text, length);
}

uint8_t ConsoleColumn() { return consoleColumn; }

}  // namespace terminal
