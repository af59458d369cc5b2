// Driver of the AMD flash behind the 64 KB window at D000H: page
// selection, byte reads, byte programming, sector and chip erase, and
// lines of flash content. Callers open the window first
// (DisableAllMemWindows, then OpenFlashWindow).
#pragma once

#include <stdint.h>

enum : uint16_t { FlashWindowSegment = 0xD000 };
enum : uint32_t {
    PageBias = 0xF3000,
    ProgramTimeoutCount = 0xFFFFF,
    BiosFlashBase = 0x1C000,  // paragraph of the BIOS's first byte
};

enum ProgramMode : uint8_t { StandardMode = 0, FastMode = 1 };
// The device's status while it works: bit 6 toggles from read to read.
enum : uint8_t { FlashToggleBit = 0x40 };

extern uint32_t CurrentFlashPage;

// The command cycles, written through the window as it points now (the
// device decodes only A10-A0 of a cycle): unlock and program, after which
// the byte goes to its offset; unlock, erase set-up and unlock, after which
// 30H at a sector's offset erases that sector.
void WriteProgramCommand();
void WriteEraseSetup();

void SelectFlashPage(uint32_t paragraph);
void SelectFlashPageIfChanged(uint32_t paragraph);
uint8_t ReadFlashByte(uint32_t address);
void WriteFlashByte(uint32_t address, uint8_t data);
void ProgramFlashByte(uint32_t paragraph, uint16_t offset, uint8_t data, ProgramMode mode);
void EraseFlashSector(uint32_t paragraph);
void EraseFlashChip();
void DumpFlashLine(uint32_t paragraph, uint16_t offset);
void DumpFlashRange(uint32_t paragraph, uint16_t start, uint16_t end);
