// Entry of flashprog's host build: --help and --version as a Linux tool
// answers them, then the simulated board and the console
// (host_program.cpp), the buffers, and the program.
#include <cstdio>
#include <cstring>

#include "../buffers.h"
#include "../flashprog.h"
#include "../platform.h"
#include "host_program.h"
#include "torvane_version.h"

namespace {

const char kHelp[] =
    "Usage: flashprog [ITEM]\n"
    "The Torvane board's flash programmer (FLASHPRO.EXE on the board's DOS), here on a\n"
    "simulated board. Without an argument it shows the main menu (Q quits); with one, the\n"
    "argument's first character selects one main-menu item, run once (batch mode):\n"
    "flashprog 0 copies BIOS.ROM into flash 1C0000H-1FFFFFH and verifies it.\n"
    "Two or more arguments count as none.\n"
    "\n"
    "Settings (environment):\n"
    "  TORVANE_FLASH_IMAGE       the simulated flash, a 2,097,152-byte file (made erased when\n"
    "                            missing; without it the flash lives in memory)\n"
    "  TORVANE_TRACE             a file for the board's bus trace\n"
    "  TORVANE_FLASH_STUCK_BYTE, TORVANE_FLASH_CS, TORVANE_CHIP_ID, ...  the simulated board's\n"
    "                            other settings (docs/simulated-board.md)\n"
    "\n"
    "Exit status: 0 a normal end, 1 a batch-mode BIOS copy failed, 2 it could not start,\n"
    "             3 Ctrl+C, 4 standard input ended, 5 the argument selects no item\n"
    "\n"
    "  --help      this text\n"
    "  --version   the version\n";

}  // namespace

int main(int argc, char** argv) {
    // The one argument is a menu selection; of the long options of a Linux
    // tool only these two are taken, as that one argument.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("flashprog %s\n", TORVANE_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (!HostProgramStart("flashprog", RestoreMemWindows)) return 2;
    if (!SetUpBuffers()) {
        std::fprintf(stderr, "flashprog: not enough memory for the buffers\n");
        ProgramExit(2);
    }
    ProgramExit(uint8_t(FlashprogMain(argc, argv)));
}
