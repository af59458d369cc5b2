// The simulated board that the host build's machine access drives, and
// the memory of the program's buffers (for tests that look at them whole).
#pragma once

#include <stdint.h>

#include "../platform.h"
#include "torvane_board.h"

board::Board& HostBoard();
// The first byte of a buffer; valid after AllocateBuffers.
uint8_t* HostBufferMemory(BufferName buffer);
