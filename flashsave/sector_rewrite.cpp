// The sector rewrite of a restore. flashprog's driver (flash.h) reports a
// failed byte or erase only on the console, prints progress marks while it
// works and waits for an erase without limit; a restore must know each
// failure, stop on the first, and never print in the middle of a sector
// (the console is where a break is noticed). So here the driver's command
// cycles (WriteProgramCommand, WriteEraseSetup) go through the window
// pointed at the sector's own page (the device decodes only A10-A0 of a
// cycle), and the status bits are read as the device gives them: DQ6
// toggling while it works, DQ5 once an operation has run past its time
// limit.
#include "sector_rewrite.h"

#include "buffers.h"
#include "flash.h"
#include "flash_transfer.h"
#include "machine.h"
#include "platform.h"

namespace {

enum : uint8_t { TimeLimitBit = 0x20, ResetCommand = 0xF0 };
// An erase polled every 10 ms for at most 30 s: a sector takes about a
// second, and the device raises DQ5 well before the limit when it fails.
enum : int32_t { ErasePollMs = 10, EraseLimitMs = 30000 };

// Ends a failed operation: the device goes back to reading the array.
void ResetDevice() { PokeByte(FlashWindowSegment, 0, ResetCommand); }

// Two reads of the same byte that agree in DQ6: the operation has ended.
bool Settled() {
    uint8_t first = PeekByte(FlashWindowSegment, 0);
    uint8_t second = PeekByte(FlashWindowSegment, 0);
    return ((first ^ second) & FlashToggleBit) == 0;
}

bool EraseSector() {
    WriteEraseSetup();
    PokeByte(FlashWindowSegment, 0, 0x30);
    const int32_t started = ClockMilliseconds();
    while (!Settled()) {
        // DQ5 counts only while the device still toggles after it.
        bool pastLimit = (PeekByte(FlashWindowSegment, 0) & TimeLimitBit) != 0;
        if ((pastLimit && !Settled()) || ClockMilliseconds() - started > EraseLimitMs) {
            ResetDevice();
            return false;
        }
        WaitTicks(ErasePollMs);
    }
    return true;
}

// Data polling: the byte reads as its data once programmed; a read with
// DQ5 set that is still not the data is a failure, and so is a device
// that never gets there.
bool ProgramByte(uint16_t offset, uint8_t data) {
    WriteProgramCommand();
    PokeByte(FlashWindowSegment, offset, data);
    for (uint32_t polls = 0; polls < ProgramTimeoutCount; polls++) {
        uint8_t read = PeekByte(FlashWindowSegment, offset);
        if (read == data) return true;
        if (read & TimeLimitBit) {
            if (PeekByte(FlashWindowSegment, offset) == data) return true;
            break;
        }
    }
    ResetDevice();
    return false;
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
    FlashByteAt(start);
    if (!EraseSector()) return {SectorNotErased, start};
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
