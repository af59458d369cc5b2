// flashsave's command line: one file name and the switches /ALL, /C, /R,
// /Y and /?, each also with "-" and in either case (-a, -c, -r, -y, -h).
#pragma once

#include <stdint.h>

struct FlashsaveCommand {
    const char* file;  // the one file name; null when none was given
    bool wholeFlash;   // /ALL: the whole 2 MB instead of the BIOS area
    bool compare;      // /C: compare the file with the flash
    bool restore;      // /R: write the file back into the flash
    bool replace;      // /Y: an existing file may be replaced
    bool help;         // /?: show the usage and do nothing else
};

// Reads argv[1] to argv[argc - 1] into command. On a usage error: false,
// with the reason as one line (without its line end) in error.
bool ReadFlashsaveCommand(int argc, char** argv, FlashsaveCommand* command, char* error, uint16_t capacity);
