// The three files as our header tells them (program_header.h): whether the
// run is with our board-side flash program, and the orders of files that
// cannot load, refused before anything goes to the board.
#pragma once

#include "input_file.h"
#include "program_header.h"

struct OwnProgram {
    bool present = false;       // the first file is our flash program, checked
    ProgramHeader header;
    const uint8_t* bytes = nullptr;  // the whole file, read once
    bool reset_is_ours = false;      // the third file is our reset program (TVRESET.BIN)
};

// For the files that opened (a stream set): the first file read whole when
// it has our magic, then the refusals: our header damaged (in the first or
// the third file), our reset program first, our flash program third, our
// reset program third while the first file is not our flash program. Each gets the console's line and
// a note that says why and in which order the three files go. False when
// any was refused. The streams are left at their start.
bool check_program_files(InputFile files[3], OwnProgram* own);
