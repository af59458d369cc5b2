// The console of the host build, standing in for DOS's console: keys
// without echo, buffered lines with echo and editing, raw output, and the
// break (Ctrl+C) noticed where DOS notices it: the byte 03H at a key or line
// read, or waiting as the next key while the program writes, or SIGINT.
// The terminal, the keys (escape sequences as DOS's extended keys) and the
// line rules are those of terminal/, which dosrun's console uses too.
#include "host_console.h"

#include <cstdio>
#include <cstring>

#include "../platform.h"
#include "keyboard.h"
#include "line_editor.h"
#include "terminal.h"

namespace {

constexpr uint8_t kExtendedKey = 0x00;  // DOS's first byte of a key without a character code

terminal::Keyboard keyboard;
void (*breakHandler)() = nullptr;
void (*endOfInputHandler)() = nullptr;

// DOS's console output, whose cursor column DOS counts (a voided line
// starts again at the column where it began), and the BIOS video
// service's, which DOS does not see.
void WriteAll(const char* text, size_t length) { terminal::WriteConsole(text, length); }
void WriteVideo(const char* text, size_t length) { terminal::WriteOutput(text, length); }

// The line DOS offers as the template: on the board the program hands DOS
// the same buffer for every line, which holds the previous one entered.
char lastLine[256];
uint8_t lastLineLength = 0;

[[noreturn]] void Break() {
    keyboard.StopBreakChecks();
    WriteAll("^C\r\n", 4);
    if (breakHandler) breakHandler();
    ProgramAbort();
}

[[noreturn]] void EndOfInput() {
    keyboard.StopBreakChecks();
    if (endOfInputHandler) endOfInputHandler();
    std::fprintf(stderr, "flashprog: standard input ended; memory windows restored, exiting\n");
    ProgramExit(4);
}

// The next key as DOS hands it over: a character, or 00H and then the scan
// code of a key that has no character.
uint8_t NextKey() {
    uint8_t key = 0;
    switch (keyboard.Next(key)) {
    case terminal::KeyRead::Key: return key;
    case terminal::KeyRead::Break: Break();
    case terminal::KeyRead::End: EndOfInput();
    }
    return key;
}

}  // namespace

void HostConsoleStart(void (*onEndOfInput)()) {
    endOfInputHandler = onEndOfInput;
    terminal::Take();
}

void HostConsoleEnd() { terminal::Restore(); }

void HostConsoleTakeEndSignalsAsBreak() { terminal::Keyboard::CatchEndSignalsAsBreak(); }

bool ConsoleSetBreakHandler(void (*handler)()) {
    breakHandler = handler;
    return terminal::Keyboard::CatchBreakSignal();
}

void ConsoleWrite(const char* text, uint16_t length) {
    if (keyboard.TakeBreak()) Break();
    WriteAll(text, length);
}

uint8_t ConsoleReadKey() { return NextKey(); }

// An extended key has no character to show: neither its 00H nor its scan
// code is echoed.
uint8_t ConsoleReadKeyEcho() {
    bool scanCode = keyboard.ScanCodeNext();
    uint8_t c = NextKey();
    if (c != kExtendedKey && !scanCode) WriteAll(reinterpret_cast<const char*>(&c), 1);
    return c;
}

uint8_t ConsoleReadLine(char* buffer, uint8_t capacity) {
    terminal::LineEditor line(capacity, lastLine, lastLineLength);
    while (!line.Take(NextKey())) {
    }
    std::memcpy(buffer, line.text(), line.length());
    std::memcpy(lastLine, line.text(), line.length());
    lastLineLength = line.length();
    buffer[line.length()] = 0;
    return line.length();
}

// The BIOS video calls write to the screen without looking for Ctrl+C,
// as on the board (DOS's break check is in its own console calls only).
void VideoScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right) {
    (void)attribute;  // the terminal's default colours stand for attribute 07H
    char text[64];
    if (lines == 0 && top == 0 && left == 0 && bottom >= 24 && right >= 79) {
        WriteVideo("\x1b[0m\x1b[2J", 8);
        return;
    }
    // Any other window is blanked row by row, the cursor kept (the program
    // scrolls no window by lines).
    WriteVideo("\x1b" "7", 2);
    for (int row = top; row <= bottom; row++) {
        int n = std::snprintf(text, sizeof text, "\x1b[%d;%dH\x1b[%dX", row + 1, left + 1, right - left + 1);
        WriteVideo(text, size_t(n));
    }
    WriteVideo("\x1b" "8", 2);
}

void VideoSetCursor(uint8_t page, uint8_t row, uint8_t column) {
    (void)page;
    char text[16];
    int n = std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
    WriteVideo(text, size_t(n));
}
