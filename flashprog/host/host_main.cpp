// Entry of flashprog's host build: the simulated board and the console
// (host_program.cpp), the buffers, then the program.
#include <cstdio>

#include "../buffers.h"
#include "../flashprog.h"
#include "../platform.h"
#include "host_program.h"

int main(int argc, char** argv) {
    if (!HostProgramStart("flashprog", RestoreMemWindows)) return 2;
    if (!SetUpBuffers()) {
        std::fprintf(stderr, "flashprog: not enough memory for the buffers\n");
        ProgramExit(2);
    }
    ProgramExit(uint8_t(FlashprogMain(argc, argv)));
}
