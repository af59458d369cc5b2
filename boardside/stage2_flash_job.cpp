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
// The BIOS area's 64-byte units written so far, a bit each: a unit is
// programmed once, whatever blocks bring it again.
uint8_t UnitsWritten[BiosUnits / 8];
uint32_t NextBlock;  // the lowest offset not yet written (BiosAreaSize: all are)
bool NakSent;        // N(NextBlock) sent since NextBlock last moved

bool UnitWritten(uint16_t unit) { return UnitsWritten[unit >> 3] & (1 << (unit & 7)); }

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
// The status is read once a millisecond: an erase takes most of a second,
// and a millisecond more or less is nothing beside it, while the looks at
// the line in between keep the UART's FIFO from overflowing.
bool EraseSector(uint8_t sector) {
    StartFlashSectorErase(SectorParagraph(sector));
    const uint32_t start = Polls, millisecond = Milliseconds(1);
    for (;;) {
        FlashOperationState state = PollFlashOperation(0);
        if (state == FlashOperationDone) return true;
        if (state == FlashOperationFailed || PollsSince(start) > Milliseconds(20000)) return false;
        for (uint32_t look = millisecond; look != 0; look--) PollLine();
    }
}

// Programs the units of the block in Payload (at `offset`, `length` bytes)
// that are not written yet; false after F.
// A block may cross a sector's boundary; a unit never does.
bool WriteBlock(uint32_t offset, uint16_t length) {
    for (uint16_t at = 0; at < length; at += BlockUnit) {
        uint16_t unit = uint16_t((offset + at) / BlockUnit);
        if (UnitWritten(unit)) continue;
        uint32_t address = BiosAreaBase + offset + at;
        uint32_t paragraph = (address >> 4) & ~uint32_t(0xFFF);  // its sector's page
        for (uint16_t i = 0; i < BlockUnit; i++) {
            PollLine();
            uint8_t data = Payload[4 + at + i];
            if (data == 0xFF) continue;  // erased already
            if (!ProgramFlashByte(paragraph, uint16_t(address + i), data, FastMode)) {
                Fail(ByteNotProgrammed, address + i);
                return false;
            }
        }
        UnitsWritten[unit >> 3] |= uint8_t(1 << (unit & 7));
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

// Selective repeat: a good block inside the BIOS area has its units not yet
// written programmed and is answered A(offset, length, next); anything
// else is answered N(NextBlock) once until NextBlock moves.
Outcome OnBlock() {
    Settle();
    if (Refused()) return Taken;
    uint32_t offset = PayloadWord(0);
    uint16_t length = uint16_t(PayloadLength - 4);
    if (Erased && PayloadLength >= 4 + BlockUnit && length % BlockUnit == 0 && offset % BlockUnit == 0 &&
        offset < BiosAreaSize && offset + length <= BiosAreaSize) {
        if (!WriteBlock(offset, length)) return Taken;
        uint32_t before = NextBlock;
        while (NextBlock < BiosAreaSize && UnitWritten(uint16_t(NextBlock / BlockUnit))) NextBlock += BlockUnit;
        if (NextBlock != before) NakSent = false;
        struct [[gnu::packed]] {
            uint32_t offset;
            uint16_t length;
            uint32_t next;
        } ack = {offset, length, NextBlock};
        SendFrame(AckFrame, &ack, sizeof ack);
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
