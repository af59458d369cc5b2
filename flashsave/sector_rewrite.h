// One 64 KB erase sector of the flash rewritten from the staging buffer:
// erased, checked blank, programmed and read back, with every failure
// found and reported to the caller. Nothing is printed and nothing of the
// console or the files is called meanwhile, so a break (Ctrl+C) is never
// noticed in the middle of a sector. Open the flash window first.
#pragma once

#include <stdint.h>

enum SectorStep : uint8_t {
    SectorRewritten,     // the sector holds the staging buffer's bytes
    SectorNotErased,     // the erase did not end, or left bytes that are not FFH
    SectorNotProgrammed, // a byte did not take its data
    SectorReadsWrong,    // programmed, but a byte reads back otherwise
};

struct SectorOutcome {
    SectorStep step;
    uint32_t address;  // the first flash byte that failed (the sector's start for an erase that did not end)
};

// True when the sector starting at flash byte start holds the staging
// buffer's 65,536 bytes.
bool SectorEqualsStaging(uint32_t start);

SectorOutcome RewriteSector(uint32_t start);
