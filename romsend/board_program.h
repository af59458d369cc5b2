// The load with our own board-side program (TVFLASH.BIN), from the moment
// the monitor's "g 70:0" started its first stage to its return to the
// monitor: hello and the change of speed, stage 2 over the fast line, the
// flash's identity, the erase of the BIOS area, the BIOS in windowed
// blocks, the board's CRC-32 of what it read back, and the exit that puts
// the board's UART back as the monitor had it.
#pragma once

#include <cstdint>

#include "input_file.h"
#include "program_header.h"

enum class BoardRunEnd {
    Verified,       // the board's CRC-32 of the BIOS area equals the file's
    DigestDiffers,  // every block written, but the BIOS area reads back different
    Untouched,      // ended before the erase was asked for: the flash is as it was
    Touched,        // ended after the erase was asked for: the BIOS area is in doubt
};

// The user's limit on the line's speed (--speed); the highest the board
// offers when 0.
extern uint32_t speed_cap;

// Runs the load on the line after "g 70:0" was echoed. `program` is the
// whole file, `header` its header; `bios` is read from its start. Notes
// say what went wrong and what is known; the event lines and the progress
// line go as for the packet stream. The port is at the monitor's speed
// again when it returns.
BoardRunEnd run_board_program(const uint8_t* program, const ProgramHeader& header, const InputFile& bios);
