// The header of our own board-side programs: TVFLASH.BIN (the flash
// program, in two stages) and TVRESET.BIN (the reset program), laid out in
// boardside/protocol.h. romsend tells them from any other file by this
// header alone: the magic at bytes 2..9, the header's CRC-32, versions it
// knows, and for the flash program a length of L1 + L2 with stage 2's
// CRC-32 right.
//
//   0  EBH 1EH              a short jump over the header
//   2  "TVFLASH" 1AH        or "TVRESET" 1AH
//   10 header version (1)   11 protocol version (1)
//   12 program major, minor
//   14 L1 (2 bytes)         stage 1: what the monitor's yload takes, at most 2048
//   16 L2 (4 bytes)         stage 2, at most 60 KB (0 for the reset program)
//   20 CRC-32 of stage 2    24 CRC-32 of bytes 0..23
//   28 zero (4 bytes)       32 stage-1 code
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol.h"

// The longest file that can be our flash program.
constexpr size_t kFlashProgramMax = boardside::MaxStage1Length + size_t{boardside::MaxStage2Length};

enum class ProgramKind {
    Other,      // not our magic: the supplier's program, or anything else
    Flash,      // our flash program, header and stage 2 checked
    Reset,      // our reset program, header checked
    BadHeader,  // our magic, but the header or the file does not hold together
};

struct ProgramHeader {
    uint8_t header_version = 0;
    uint8_t protocol_version = 0;
    uint8_t major = 0, minor = 0;
    uint32_t stage1_length = 0;  // L1
    uint32_t stage2_length = 0;  // L2
    uint32_t stage2_crc = 0;
};

// The magic the first `size` bytes begin with (after the jump): Flash,
// Reset or Other; Other too when fewer than 10 bytes are given.
ProgramKind program_magic(const uint8_t* bytes, size_t size);

// Reads the header of a file of `file_length` bytes whose first `size`
// bytes are `bytes` (for the flash program the whole file, to check stage
// 2; for the reset program its first boardside::HeaderSize bytes are enough).
// Flash or Reset with *header filled when everything holds; BadHeader with
// `reason` (what is wrong, for a note that follows "its header") when the
// magic is ours but anything else is not; Other without our magic.
ProgramKind read_program_header(const uint8_t* bytes, size_t size, int64_t file_length, ProgramHeader* header,
                                char* reason, size_t reason_size);
