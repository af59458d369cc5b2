// Stage 2 of TVFLASH.BIN: the flash job (docs/board-side-protocol.md,
// steps 7 to 11): the chip's and the flash's identity, the erase of the
// BIOS area's four sectors, the blocks written, the read-back digest, and
// the flash window put back. The flash is reached only through
// flashprog's chipset code and flash driver.
#include "chipset.h"
#include "flash.h"
#include "flashprog.h"
#include "line.h"
#include "platform.h"

using namespace boardside;

namespace {

enum : uint8_t { SupportedMaker = 0x01, SupportedDevice = 0xAD };

struct [[gnu::packed]] Ident {
    uint8_t protocol;
    uint16_t chip;
    uint8_t maker, device, chipSelect, status;
};
struct [[gnu::packed]] Failure {
    uint8_t code;
    uint32_t address;
};

Ident Board;
Failure Fault;
bool Failed;
bool Erased;
uint8_t IdentsLeft;
uint16_t SavedMemControl;
uint32_t NextBlock;  // offset in the BIOS area of the next block to write
bool NakSent;        // N(NextBlock) sent since NextBlock last moved

uint32_t SectorParagraph(uint8_t sector) { return uint32_t(sector) << 12; }

void SendIdent() { SendFrame(IdentFrame, &Board, sizeof Board); }
void SendFailure() { SendFrame(FailureFrame, &Fault, sizeof Fault); }

void Fail(uint8_t code, uint32_t address) {
    Fault.code = code;
    Fault.address = address;
    Failed = true;
    SendFailure();
}

// A frame came: I is no longer repeated, and the run ends after 30 s
// without one.
void Settle() {
    IdentsLeft = 0;
    QuietSpan = Milliseconds(30000);
}

// What a refused flash (I again) or a failure (F again) answers instead
// of erasing or writing.
bool Refused() {
    if (Board.status != FlashReady) SendIdent();
    else if (Failed) SendFailure();
    else return false;
    return true;
}

void Nak() {
    if (NakSent) return;
    SendWordFrame(NakFrame, NextBlock);
    NakSent = true;
}

// Erases one sector, taking the line's bytes meanwhile; false when the
// device reports the erase failed (DQ5) or has not finished in about 20 s.
bool EraseSector(uint8_t sector) {
    StartFlashSectorErase(SectorParagraph(sector));
    uint32_t start = Polls;
    for (;;) {
        FlashOperationState state = PollFlashOperation(0);
        if (state == FlashOperationDone) return true;
        if (state == FlashOperationFailed || PollsSince(start) > Milliseconds(20000)) return false;
        PollLine();
    }
}

bool WriteBlock(uint32_t offset) {
    uint32_t address = BiosAreaBase + offset;
    uint32_t paragraph = (address >> 4) & ~uint32_t(0xFFF);  // its sector's page
    for (uint16_t i = 0; i < BlockSize; i++) {
        PollLine();
        uint8_t data = Payload[4 + i];
        if (data == 0xFF) continue;  // erased already
        if (!ProgramFlashByte(paragraph, uint16_t(address + i), data, FastMode)) {
            Fail(ByteNotProgrammed, address + i);
            return false;
        }
    }
    return true;
}

Outcome OnQuiet() {
    if (IdentsLeft == 0) return RunEnds;
    IdentsLeft--;
    SendIdent();
    return NotTaken;
}

Outcome OnErase() {
    Settle();
    if (Refused()) return Taken;
    if (!Erased) {
        const uint8_t end = BiosFirstSector + BiosSectors;
        for (uint8_t sector = BiosFirstSector; sector < end; sector++) {
            if (FlashSectorProtected(SectorParagraph(sector))) {
                Fail(EraseFailed, uint32_t(sector) << 16);
                return Taken;
            }
        }
        for (uint8_t sector = BiosFirstSector; sector < end; sector++) {
            if (!EraseSector(sector)) {
                Fail(EraseFailed, uint32_t(sector) << 16);
                return Taken;
            }
            SendFrame(SectorErasedFrame, &sector, 1);
        }
        Erased = true;
    }
    SendFrame(EraseFrame, 0, 0);
    return Taken;
}

// Go-back-N: the block at NextBlock is written, one below it (a resend)
// acknowledged again, anything else answered N(NextBlock) once.
Outcome OnBlock() {
    Settle();
    if (Refused()) return Taken;
    uint32_t offset = PayloadWord(0);
    if (Erased && PayloadLength == 4 + BlockSize && offset % BlockSize == 0 && offset < BiosAreaSize &&
        offset <= NextBlock) {
        if (offset == NextBlock) {
            if (!WriteBlock(offset)) return Taken;
            NextBlock += BlockSize;
            NakSent = false;
        }
        SendWordFrame(AckFrame, NextBlock);
    } else {
        Nak();
    }
    return Taken;
}

void OnBadFrame() {
    if (Board.status == FlashReady && !Failed && Erased && NextBlock < BiosAreaSize) Nak();
}

// The CRC-32 of the BIOS area as the window shows it, 64 KB a page.
Outcome OnDigest() {
    Settle();
    if (Board.status != FlashReady) {
        SendIdent();
        return Taken;
    }
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t sector = BiosFirstSector; sector < BiosFirstSector + BiosSectors; sector++) {
        SelectFlashPage(SectorParagraph(sector));
        uint16_t at = 0;
        do {
            if (uint8_t(at) == 0) PollLine();
            crc = CrcUpdate(crc, PeekByte(FlashWindowSegment, at));
        } while (++at != 0);
    }
    uint32_t digest[2] = {~crc, BiosAreaSize};
    SendFrame(DigestFrame, digest, sizeof digest);
    return Taken;
}

// A second R: the host missed the first answer.
Outcome OnRun() {
    Settle();
    SendFrame(RunFrame, 0, 0);
    return Taken;
}

Outcome OnExit() {
    SendFrame(ExitFrame, 0, 0);
    return RunEnds;
}

const FrameHandler kStage2[] = {
    {EraseFrame, OnErase}, {BlockFrame, OnBlock}, {DigestFrame, OnDigest},
    {RunFrame, OnRun},     {ExitFrame, OnExit},
};

}  // namespace

extern "C" void Stage2Main();

extern "C" void Stage2Main() {
    IdentifyChipAndSaveWindows();
    Board.protocol = ProtocolVersion;
    Board.chip = ChipId;
    Board.chipSelect = uint8_t(FlashChipSelect);
    Board.status = NotTorvane;
    bool torvane = ChipId == TorvaneChipId;
    if (torvane) {
        SavedMemControl = ReadMemControl();
        OpenFlashWindow();
        uint8_t maker, device;
        ReadFlashId(maker, device);
        Board.maker = maker;
        Board.device = device;
        Board.status = maker == SupportedMaker && device == SupportedDevice ? FlashReady : FlashNotSupported;
    }
    SendIdent();
    IdentsLeft = 9;
    QuietSpan = Milliseconds(1000);
    ServeFrames(kStage2, sizeof kStage2 / sizeof kStage2[0], OnQuiet, OnBadFrame);
    if (torvane) {
        RestoreMemWindows();
        WriteMemControl(SavedMemControl);
    }
}
