// Driver of the AMD flash behind the 64 KB window at D000H: page
// selection, byte reads, byte programming, sector and chip erase, the
// status poll of a running operation, the autoselect reads (identification,
// sector protection), and lines of flash content. Callers open the window
// first (DisableAllMemWindows, then OpenFlashWindow).
#pragma once

#include <stdint.h>

enum : uint16_t { FlashWindowSegment = 0xD000 };
enum : uint32_t {
    PageBias = 0xF3000,
    ProgramTimeoutCount = 0xFFFFF,
    BiosFlashBase = 0x1C000,  // paragraph of the BIOS's first byte
};

enum ProgramMode : uint8_t { StandardMode = 0, FastMode = 1 };
// The device's status while it works: bit 6 (DQ6) toggles from read to
// read; bit 5 (DQ5) rises once the operation has run past the device's
// time limit, after which it never ends by itself.
enum : uint8_t { FlashToggleBit = 0x40, FlashTimeLimitBit = 0x20, FlashResetCommand = 0xF0 };

enum FlashOperationState : uint8_t { FlashOperationDone = 0, FlashOperationBusy = 1, FlashOperationFailed = 2 };

extern uint32_t CurrentFlashPage;
// Bytes that ProgramFlashByte found not reading back as written (the
// polling limit, or DQ5), since the start: a caller tells a flash that does
// not answer from one that refuses a byte not erased.
extern uint32_t FlashProgramTimeouts;

// The command cycles, written through the window as it points now (the
// device decodes only A10-A0 of a cycle): unlock and program, after which
// the byte goes to its offset; unlock, erase set-up and unlock, after which
// 30H at a sector's offset erases that sector.
void WriteProgramCommand();
void WriteEraseSetup();

// One look at an operation the device runs (program or erase), at window
// offset `offset` of the page the window shows: two reads; bit 6 agreeing:
// done; toggling with DQ5 clear: busy; toggling with DQ5 set: two reads
// again, still toggling: failed, and the reset command (F0H) is written so
// that the device reads the array again. No wait, no console output.
FlashOperationState PollFlashOperation(uint16_t offset);
// Data polling of a byte just programmed, at window offset `offset` of the
// page the window shows: true once it reads back as data. False when the
// device reports the program failed (DQ5) or the byte does not read back
// within ProgramTimeoutCount reads; the reset command (F0H) is then
// written so that the device reads the array again. No console output.
bool WaitForFlashByte(uint16_t offset, uint8_t data);
// The sector-erase command cycles for the sector at `paragraph`, returning
// at once (the window is left on that sector's page).
void StartFlashSectorErase(uint32_t paragraph);
// The autoselect read: maker code (offset 0) and device code (offset 1)
// of page 0, then the reset command; the window is left on page 0.
void ReadFlashId(uint8_t& maker, uint8_t& device);
// The autoselect sector-protect read (offset 2 of the sector's page): true
// when the sector is protected. The window is left on the sector's page.
bool FlashSectorProtected(uint32_t paragraph);

void SelectFlashPage(uint32_t paragraph);
void SelectFlashPageIfChanged(uint32_t paragraph);
uint8_t ReadFlashByte(uint32_t address);
// The programming operations: true when the byte reads back as written;
// false (with a message) for a target that is not erased, a byte that does
// not read back within the polling limit, or one the device reports failed
// (DQ5).
bool WriteFlashByte(uint32_t address, uint8_t data);
bool ProgramFlashByte(uint32_t paragraph, uint16_t offset, uint8_t data, ProgramMode mode);
// The erases, polled once a second with a progress mark a poll: false, with
// a line naming the sector (or the chip), when the device reports the
// erase failed; it then reads the array again.
bool EraseFlashSector(uint32_t paragraph);
bool EraseFlashChip();
void DumpFlashLine(uint32_t paragraph, uint16_t offset);
void DumpFlashRange(uint32_t paragraph, uint16_t start, uint16_t end);
