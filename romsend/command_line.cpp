#include "command_line.h"

#include <cstdio>
#include <getopt.h>

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    enum { kHelp = 1, kVersion, kPort };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"port", required_argument, nullptr, kPort},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // the problem is said in romsend's own words
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, ":", kOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case kHelp: line.help = true; break;
            case kVersion: line.version = true; break;
            case kPort: line.port = optarg; break;
            case ':':
                snprintf(line.problem, sizeof line.problem, "%s needs a value", argv[optind - 1]);
                break;
            default:
                snprintf(line.problem, sizeof line.problem, "unknown option %s", argv[optind - 1]);
                break;
        }
    }
    for (int i = optind; i < argc; ++i) {
        if (line.file_count < 3) line.files[line.file_count] = argv[i];
        ++line.file_count;
    }
    return line;
}
