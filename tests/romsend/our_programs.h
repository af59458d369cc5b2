// Files with the header of our board-side programs (boardside/protocol.h),
// built here instead of linked, for the tests of how romsend reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A file of `stage1` + `stage2` bytes with our header: the jump, `magic`
// ("TVFLASH" or "TVRESET", 1AH added), this romsend's versions, program
// version 0.`minor`, L1 and L2, both CRC-32s right (stage 2's 0 when there
// is none), the reserved bytes zero. What follows the header is a fixed
// pattern, no code: nothing runs it.
Bytes our_program(const char* magic, size_t stage1, size_t stage2, uint8_t minor = 1);

// The header's CRC-32 again, after a test changed the bytes it covers.
void reseal_header(Bytes& file);
