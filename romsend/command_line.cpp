/*
 * Turns argv into a CommandLine: getopt_long takes out the options, and what remains is collected
 * as file names. A bad option or value does not end the parse but leaves a text in problem, where
 * a later one replaces an earlier. The strings handed back point into argv.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    enum { kHelp = 1, kVersion, kPort, kSpeed };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"port", required_argument, nullptr, kPort},
        {"speed", required_argument, nullptr, kSpeed},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // the problem is said in romsend's own words
    optind = 1;
    for (;;) {
        // The leading colon makes a missing value come back as ':', apart from the '?' of an
        // unknown option.
        const int c = getopt_long(argc, argv, ":", kOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case kHelp: line.help = true; break;
            case kVersion: line.version = true; break;
            case kPort: line.port = optarg; break;
            case kSpeed: {
                // 9600 (the monitor's own) to the fastest a PC port names.
                char* end = nullptr;
                // strtoul reports overflow through errno but never clears it.
                errno = 0;
                const unsigned long v = strtoul(optarg, &end, 10);
                // The *end test refuses "115200x", which strtoul alone would read as 115200.
                if (errno != 0 || end == optarg || *end != '\0' || optarg[0] == '-' || v < 9600 || v > 4000000)
                    snprintf(line.problem, sizeof line.problem, "--speed %s: give the line's highest speed in bit/s, 9600 or more",
                             optarg);
                else line.speed = static_cast<uint32_t>(v);
                break;
            }
            case ':':
                snprintf(line.problem, sizeof line.problem, "%s needs a value", argv[optind - 1]);
                break;
            default:
                snprintf(line.problem, sizeof line.problem, "unknown option %s", argv[optind - 1]);
                break;
        }
    }
    for (int i = optind; i < argc; ++i) {
        // A fourth name is counted but not stored, so file_count can exceed the array's size.
        if (line.file_count < 3) line.files[line.file_count] = argv[i];
        ++line.file_count;
    }
    return line;
}
