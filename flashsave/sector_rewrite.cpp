// The sector rewrite of a restore. flashprog's ProgramFlashByte and
// EraseFlashSector report a failure on the console, print progress marks
// while they work and wait for an erase as long as the device toggles; a
// restore must know each failure, stop on the first, and never print in
// the middle of a sector (the console is where a break is noticed). So
// here the driver's silent pieces are used: the erase started with
// StartFlashSectorErase and polled with PollFlashOperation, each byte
// programmed with the command cycles and WaitForFlashByte (the device
// decodes only A10-A0 of a cycle, so they go through the sector's page).
#include "sector_rewrite.h"

#include "buffers.h"
#include "flash.h"
#include "flash_transfer.h"
#include "machine.h"
#include "platform.h"

namespace {

// An erase polled every 10 ms for at most 30 s: a sector takes about a
// second, and the device raises DQ5 well before the limit when it fails.
enum : int32_t { ErasePollMs = 10, EraseLimitMs = 30000 };

bool EraseSector(uint32_t start) {
    StartFlashSectorErase(start >> 4);
    const int32_t started = ClockMilliseconds();
    for (;;) {
        FlashOperationState state = PollFlashOperation(0);
        if (state != FlashOperationBusy) return state == FlashOperationDone;
        if (ClockMilliseconds() - started > EraseLimitMs) {
            PokeByte(FlashWindowSegment, 0, FlashResetCommand);
            return false;
        }
        WaitTicks(ErasePollMs);
    }
}

bool ProgramByte(uint16_t offset, uint8_t data) {
    WriteProgramCommand();
    PokeByte(FlashWindowSegment, offset, data);
    return WaitForFlashByte(offset, data);
}

// The first offset at which the sector differs from the staging buffer
// (all FFH when blank), or SectorLength.
uint32_t FirstDifference(bool blank) {
    for (uint32_t i = 0; i < SectorLength; i++)
        if (PeekByte(FlashWindowSegment, uint16_t(i)) != (blank ? 0xFF : uint8_t(StagingBuffer[i]))) return i;
    return SectorLength;
}

}  // namespace

bool SectorEqualsStaging(uint32_t start) {
    FlashByteAt(start);  // points the window at the sector
    return FirstDifference(false) == SectorLength;
}

SectorOutcome RewriteSector(uint32_t start) {
    if (!EraseSector(start)) return {SectorNotErased, start};
    uint32_t left = FirstDifference(true);
    if (left != SectorLength) return {SectorNotErased, start + left};
    for (uint32_t i = 0; i < SectorLength; i++) {
        uint8_t data = StagingBuffer[i];
        // An erased byte is FFH already: programming it would change nothing.
        if (data != 0xFF && !ProgramByte(uint16_t(i), data)) return {SectorNotProgrammed, start + i};
    }
    uint32_t wrong = FirstDifference(false);
    if (wrong != SectorLength) return {SectorReadsWrong, start + wrong};
    return {SectorRewritten, start};
}
