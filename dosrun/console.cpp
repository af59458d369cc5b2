/*
 * Hands the console's work to the terminal functions. Start comes before reading keys, so that the
 * terminal is taken and the break signal caught.
 */
#include "console.h"

#include <unistd.h>

#include "terminal.h"

namespace dosrun {

void Console::Start() {
    terminal::Take();
    terminal::Keyboard::CatchBreakSignal();
}

void Console::Write(const char* text, size_t length) { terminal::WriteConsole(text, length); }
void Console::WriteVideo(const char* text, size_t length) { terminal::WriteOutput(text, length); }
void Console::WriteError(const char* text, size_t length) { terminal::Write(STDERR_FILENO, text, length); }

}  // namespace dosrun
