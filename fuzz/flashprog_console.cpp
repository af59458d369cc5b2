/*
 * Plays the console, screen and program-end calls for the code under test, so that its dialogues
 * run from a script without a terminal. Script loads the keys, and single-key reads and line reads
 * take them through one shared position. Written text, echoed keys and typed lines gather in one
 * string until TakeOutput empties it. A program that exits or aborts ends the process with abort,
 * so the fuzzer sees it as a failure.
 */
#include "flashprog_console.h"

#include <cstdio>
#include <cstdlib>

#include "buffers.h"
#include "host/host_board.h"
#include "platform.h"

namespace fuzzconsole {

std::function<void(const std::string&)> beforeLine;

namespace {
std::string output;
std::string keys;
size_t next = 0;
unsigned extra = 0;

// Past the script the program is led out of every dialogue; a program
// that keeps asking after thousands of such keys is stuck.
char NextKey(char fallback) {
    if (next < keys.size()) return keys[next++];
    // The count starts again with each Script, so the limit holds for one script, not for the
    // whole run.
    if (++extra > 100000) {
        std::fprintf(stderr, "the program keeps reading past its script\n");
        std::abort();
    }
    return fallback;
}
}  // namespace

void StartBoard() {
    static bool started = false;
    if (started) return;
    board::BoardSettings settings;
    std::string error;
    if (!HostBoard().Start(settings, error) || !SetUpBuffers()) {
        std::fprintf(stderr, "board: %s\n", error.c_str());
        std::abort();
    }
    started = true;
}

void Script(const std::string& k) {
    keys = k;
    next = 0;
    extra = 0;
}

std::string TakeOutput() {
    std::string text;
    text.swap(output);
    return text;
}

}  // namespace fuzzconsole

using namespace fuzzconsole;

void ConsoleWrite(const char* text, uint16_t length) { output.append(text, length); }
uint8_t ConsoleReadKey() { return uint8_t(NextKey('Q')); }
uint8_t ConsoleReadKeyEcho() {
    char c = NextKey('Q');
    output += c;
    return uint8_t(c);
}
uint8_t ConsoleReadLine(char* buffer, uint8_t capacity) {
    if (beforeLine) beforeLine(output);
    uint8_t n = 0;
    bool scripted = next < keys.size();
    if (scripted) {
        // The line is consumed up to its CR even when the buffer is full: with a capacity of 20,
        // 25 typed characters leave the first 19, and the next read starts after the CR.
        for (char c; next < keys.size() && (c = keys[next++]) != '\r';)
            if (n + 1 < capacity) buffer[n++] = c;
    } else {
        // Called only for its count, so that a program asking for line after line also reaches the
        // limit.
        NextKey(0);
        for (const char* q = "aaaa"; *q && n + 1 < capacity; q++) buffer[n++] = *q;
    }
    buffer[n] = 0;
    output.append(buffer, n);
    output += '\r';
    return n;
}
bool ConsoleSetBreakHandler(void (*)()) { return true; }
void VideoScrollUp(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void VideoSetCursor(uint8_t, uint8_t, uint8_t) {}
void ProgramExit(uint8_t status) {
    std::fprintf(stderr, "program exit %d\n", status);
    std::abort();
}
void ProgramAbort() {
    std::fprintf(stderr, "program abort\n");
    std::abort();
}
