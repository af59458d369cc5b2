// The Torvane chip's configuration registers (index port 218H, data ports
// 219H and 21AH), its four memory chip-select windows and four I/O chip
// selects, the pulse-width modulator, and the north bridge's registers.
#pragma once

#include <stdint.h>

enum : uint16_t {
    ConfigIndexPort = 0x218,
    ConfigBytePort = 0x219,
    ConfigWordPort = 0x21A,
    NorthBridgeIndexPort = 0x24,
    NorthBridgeDataPort = 0x26,
};

enum : uint8_t {
    ChipIdRegister = 0x02,
    MemControlRegister = 0x5A,
    MemEventsRegister = 0x66,
};

// One memory chip-select window as the chip's registers hold it.
struct MemWindow {
    uint32_t base;  // processor address of the first byte
    uint32_t page;  // added to a processor address, modulo 2^24, for the device address
    uint32_t size;  // window length minus 4 KB; 0 disables the window
};

struct IoChipSelect {
    uint16_t base;
    uint8_t control;
};

extern MemWindow MemWindowTable[4];
extern IoChipSelect IoChipSelectTable[4];
extern uint16_t MemControl;
extern uint8_t MemEvents;
extern uint32_t LastAppliedPage;
extern bool FlashWindowOpen;

uint8_t ReadConfigByte(uint8_t index);
uint16_t ReadConfigWord(uint8_t index);
uint32_t ReadConfigDword(uint8_t index);
void WriteConfigByte(uint8_t index, uint8_t value);
void WriteConfigWord(uint8_t index, uint16_t value);
void WriteConfigDword(uint8_t index, uint32_t value);
uint16_t ReadMemControl();
void WriteMemControl(uint16_t value);

void ReadMemWindow(uint8_t n);
void ApplyMemWindow(uint8_t n);
void ClearMemWindow(uint8_t n);
void SetMemWindow(uint8_t n, uint32_t baseSegment, uint32_t sizeKB, uint32_t pageParagraph);
void SetMemWindowMode(uint8_t n, bool readOnly, bool eightBit);
void DisableAllMemWindows();
void OpenFlashWindow();
void ShowMemWindow(uint8_t n);

void ReadIoChipSelect(uint8_t n);
void ShowIoChipSelect(uint8_t n);

void SetPwmRegisters(uint8_t value6, bool enable, uint16_t value4);
uint16_t ReadNorthBridge(uint16_t index);
void ShowFreeWindowBlocks();
