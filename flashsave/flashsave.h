// flashsave: saves the board's BIOS (the top 256 KB of the flash) or the
// whole flash to a file, compares a file with the flash, or restores such
// a file into the flash. It runs on the
// system's own layers (chip-select windows, flash driver, platform) and
// leaves the memory windows as it found them, however it ends.
#pragma once

#include <stdint.h>

// Exit statuses.
enum FlashsaveStatus : uint8_t {
    FlashsaveDone = 0,        // saved; or compared equal
    FlashsaveDiffer = 1,      // compared: some bytes differ
    FlashsaveUsage = 2,       // the command line was wrong
    FlashsaveBreak = 3,       // stopped by Ctrl+C (the runtime's abnormal end)
    FlashsaveNotTorvane = 4,  // another chip: nothing read
    FlashsaveExists = 5,      // FILE exists and /Y was not given
    FlashsaveFileError = 6,   // a file could not be created, written, read, renamed; or has a wrong size; no room
    FlashsaveTemporaryThere = 7,  // FLASHSAV.$$$ (or, for /Y, FLASHSAV.OLD) is there already: nothing written
    FlashsaveNotRestored = 8,     // /R stopped with the flash partly restored (a sector failed, or the file)
    FlashsaveProtected = 9,       // /R refused: a sector that differs is protected; nothing written
};

// The usage: the command lines, the switches and the exit statuses, with
// "\r\n" line ends.
const char* FlashsaveUsageText();

// self and flashprog: this program's and the flash programmer's commands
// as the user types them on this build, for the advice after a run.
int FlashsaveMain(int argc, char** argv, const char* self, const char* flashprog);
