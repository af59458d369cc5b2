// romsend's command line: its options, then the three files in order.
#pragma once

#include <cstdint>

struct CommandLine {
    bool help = false;             // --help
    bool version = false;          // --version
    const char* port = nullptr;    // --port PORT: the board's line, over ROMSEND_COM1
    uint32_t speed = 0;            // --speed N: the highest speed for our board-side program's line (0: any)
    const char* files[3] = {nullptr, nullptr, nullptr};
    int file_count = 0;            // the arguments that are not options (files holds the first three)
    char problem[160] = "";        // an unknown option, or one without its value
};

// Reads argv with getopt_long: options may stand anywhere, "--" ends them
// (for a file whose name begins with "-").
CommandLine parse_command_line(int argc, char** argv);
