// Entry of the host build: sets up the simulated board from the
// environment, the console, the buffers, then runs the program.
#include <cstdio>
#include <string>

#include "../flashprog.h"
#include "../platform.h"
#include "host_board.h"
#include "host_console.h"

int main(int argc, char** argv) {
    board::BoardSettings settings;
    std::string error;
    if (!board::ReadBoardSettings(settings, error) || !HostBoard().Start(settings, error)) {
        std::fprintf(stderr, "flashprog: %s\n", error.c_str());
        return 2;
    }
    if (!AllocateBuffers()) {
        std::fprintf(stderr, "flashprog: not enough memory for the buffers\n");
        return 2;
    }
    HostConsoleStart(RestoreMemWindows);
    ProgramExit(uint8_t(FlashprogMain(argc, argv)));
}
