#include "flash_transfer.h"

#include "flash.h"
#include "format.h"
#include "platform.h"

namespace {

// Files move in pieces of 8 KB, eight to a progress mark.
enum : uint16_t { PieceSize = 0x2000 };
enum : uint32_t { MarkEvery = 0x10000 };

uint8_t piece[PieceSize];

void MarkProgress(uint32_t done) {
    if (done % MarkEvery == 0) PrintText(".");
}

}  // namespace

uint32_t SaveFlashRegion(int16_t file, FlashRegion region) {
    uint32_t done = 0;
    while (done < region.length) {
        for (uint16_t i = 0; i < PieceSize; i++) piece[i] = ReadFlashByte(region.start + done + i);
        uint16_t written = FileWrite(file, piece, PieceSize);
        done += written;
        if (written != PieceSize) break;
        MarkProgress(done);
    }
    return done;
}

void CompareFlashRegion(int16_t file, FlashRegion region, FlashComparison* result) {
    *result = FlashComparison{};
    while (result->compared < region.length) {
        uint16_t got = FileRead(file, piece, PieceSize);
        for (uint16_t i = 0; i < got; i++) {
            uint32_t address = region.start + result->compared + i;
            uint8_t flash = ReadFlashByte(address);
            if (flash == piece[i]) continue;
            if (result->shown < ShownDifferences) result->first[result->shown++] = {address, flash, piece[i]};
            result->differences++;
        }
        result->compared += got;
        if (got != PieceSize) break;
        MarkProgress(result->compared);
    }
}
