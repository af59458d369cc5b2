// Entry of flashsave's host build: --help and --version as a Linux tool
// answers them, then the simulated board with the same TORVANE_* settings
// as flashprog's, the console, the buffers, and the program.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "buffers.h"
#include "flashsave.h"
#include "host/host_console.h"
#include "host/host_program.h"
#include "platform.h"
#include "torvane_version.h"

int main(int argc, char** argv) {
    // The DOS-style switches (/ALL, -a, ...) are the program's own; of the
    // long options of a Linux tool only these two are taken, anywhere on
    // the line, before anything else is looked at.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("flashsave %s\n", TORVANE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            for (const char* c = FlashsaveUsageText(); *c; c++)
                if (*c != '\r') std::putchar(*c);
            return 0;
        }
    }
    // A file-size limit (ulimit -f) makes a write past it fail, as a full
    // disk does, instead of ending the program before it could give the
    // windows back and remove its temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!HostProgramStart("flashsave", nullptr)) return 2;
    // SIGTERM and SIGHUP are taken as Ctrl+C is, between sectors of a
    // restore: ended in the middle of one, it would leave that sector
    // neither old nor new, and no message.
    HostConsoleTakeEndSignalsAsBreak();
    if (!SetUpBuffers()) {
        std::fprintf(stderr, "flashsave: not enough memory for the buffers\n");
        ProgramExit(2);
    }
    ProgramExit(uint8_t(FlashsaveMain(argc, argv, "flashsave", "flashprog")));
}
