/*
 * Moves flash bytes through StagingBuffer in pieces, out to a file or against one read back. Both
 * loops fetch the flash through FlashByteAt, which points the window at the sector needed. A short
 * file transfer ends either loop early, and the count shows how far it got.
 */
#include "flash_transfer.h"

#include "buffers.h"
#include "flash.h"
#include "format.h"
#include "platform.h"

namespace {

// Files move through the staging buffer in pieces of 32 KB, two to a
// progress mark.
enum : uint16_t { PieceSize = 0x8000 };
enum : uint32_t { MarkEvery = 0x10000 };

void MarkProgress(uint32_t done) {
    if (done % MarkEvery == 0) PrintText(".");
}

}  // namespace

uint8_t FlashByteAt(uint32_t address) {
    // The page counts 16-byte units, rounded down to a sector: 1C1234H becomes 1C123H, then
    // 1C000H. The address's low 16 bits are the offset within the window.
    SelectFlashPageIfChanged((address >> 4) & ~uint32_t(SectorLength / 16 - 1));
    return PeekByte(FlashWindowSegment, uint16_t(address));
}

uint32_t SaveFlashRegion(int16_t file, FlashRegion region) {
    uint32_t done = 0;
    while (done < region.length) {
        for (uint16_t i = 0; i < PieceSize; i++) StagingBuffer[i] = FlashByteAt(region.start + done + i);
        uint16_t written = FileWrite(file, StagingBuffer, PieceSize);
        done += written;
        if (written != PieceSize) break;
        MarkProgress(done);
    }
    return done;
}

void CompareFlashRegion(int16_t file, FlashRegion region, FlashComparison* result) {
    *result = FlashComparison{};
    while (result->compared < region.length) {
        uint16_t got = FileRead(file, StagingBuffer, PieceSize);
        for (uint16_t i = 0; i < got; i++) {
            uint32_t address = region.start + result->compared + i;
            uint8_t flash = FlashByteAt(address), saved = StagingBuffer[i];
            if (flash == saved) continue;
            // Later differences are still counted, just not recorded.
            if (result->shown < ShownDifferences) result->first[result->shown++] = {address, flash, saved};
            result->differences++;
        }
        result->compared += got;
        if (got != PieceSize) break;
        MarkProgress(result->compared);
    }
}
