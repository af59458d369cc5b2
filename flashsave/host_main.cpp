// Entry of flashsave's host build: the simulated board with the same
// TORVANE_* settings as flashprog's, the console, the buffers, then the
// program.
#include <csignal>
#include <cstdio>

#include "buffers.h"
#include "flashsave.h"
#include "host/host_program.h"
#include "platform.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) makes a write past it fail, as a full
    // disk does, instead of ending the program before it could give the
    // windows back and remove its temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!HostProgramStart("flashsave", nullptr)) return 2;
    if (!SetUpBuffers()) {
        std::fprintf(stderr, "flashsave: not enough memory for the buffers\n");
        ProgramExit(2);
    }
    ProgramExit(uint8_t(FlashsaveMain(argc, argv, "flashsave", "flashprog")));
}
