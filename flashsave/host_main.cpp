// Entry of flashsave's host build: the simulated board from the
// environment (the same TORVANE_* settings as flashprog), the console,
// then the program.
#include <cstdio>
#include <string>

#include "flashsave.h"
#include "host/host_board.h"
#include "host/host_console.h"
#include "platform.h"

int main(int argc, char** argv) {
    board::BoardSettings settings;
    std::string error;
    if (!board::ReadBoardSettings(settings, error) || !HostBoard().Start(settings, error)) {
        std::fprintf(stderr, "flashsave: %s\n", error.c_str());
        return 2;
    }
    HostConsoleStart(nullptr);
    ProgramExit(uint8_t(FlashsaveMain(argc, argv)));
}
