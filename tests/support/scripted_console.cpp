/*
 * Stands in for the console functions the program calls, turning them into operations on two
 * strings shared by the whole process: one gathers output, the other supplies keys through a
 * running index. Screen calls leave readable marks in the output, so a test can check their order
 * among the text. Ending the program throws, which brings control back to the test.
 */
#include "scripted_console.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "buffers.h"
#include "host/host_board.h"
#include "platform.h"

namespace testsupport {
namespace {
std::string output;
std::string keys;
size_t nextKey = 0;

char NextKey() {
    // Throwing ends a test whose script is too short, where waiting for a key would hang it.
    if (nextKey >= keys.size()) throw std::runtime_error("the program asked for more keys than the script holds");
    return keys[nextKey++];
}
}  // namespace

std::string TakeConsoleOutput() {
    std::string text;
    text.swap(output);
    return text;
}

void ScriptKeys(const std::string& k) {
    keys = k;
    nextKey = 0;
}

void StartDefaultBoard() {
    static bool started = false;
    if (started) return;
    board::BoardSettings settings;
    std::string error;
    if (!HostBoard().Start(settings, error)) throw std::runtime_error(error);
    SetUpBuffers();
    // Set only after success, so a start that threw is tried again by the next call.
    started = true;
}

}  // namespace testsupport

void ConsoleWrite(const char* text, uint16_t length) { testsupport::output.append(text, length); }
uint8_t ConsoleReadKey() { return uint8_t(testsupport::NextKey()); }
uint8_t ConsoleReadKeyEcho() {
    char c = testsupport::NextKey();
    testsupport::output += c;
    return uint8_t(c);
}
// capacity counts the closing null and must be at least 1. With capacity 4, "abcde" and a carriage
// return store "abc" and return 3; the surplus keys are consumed but neither stored nor echoed.
uint8_t ConsoleReadLine(char* buffer, uint8_t capacity) {
    uint8_t n = 0;
    for (char c; (c = testsupport::NextKey()) != '\r';)
        if (n + 1 < capacity) buffer[n++] = c;
    buffer[n] = 0;
    testsupport::output.append(buffer, n);
    testsupport::output += '\r';
    return n;
}
bool ConsoleSetBreakHandler(void (*)()) { return true; }
void VideoScrollUp(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { testsupport::output += "<clear>"; }
void VideoSetCursor(uint8_t, uint8_t row, uint8_t column) {
    char text[24];
    std::snprintf(text, sizeof text, "<cursor %d,%d>", row, column);
    testsupport::output += text;
}
void ProgramExit(uint8_t status) { throw std::runtime_error("program exit " + std::to_string(status)); }
void ProgramAbort() { throw std::runtime_error("program abort"); }
