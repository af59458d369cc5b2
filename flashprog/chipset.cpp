/*
 * Reaches the chip's registers by writing an index to one port and then moving the data through
 * another. Each memory window has an entry in MemWindowTable, which is edited first and takes
 * effect in the chip when ApplyMemWindow writes it out. MemControl is shared by the four windows,
 * and SetMemWindowMode writes it to the chip at once. The Show functions for chip selects print
 * the copies held in memory, so a Read call must come first for current values.
 */
#include "chipset.h"

#include "flashprog.h"
#include "format.h"
#include "machine.h"

MemWindow MemWindowTable[4];
IoChipSelect IoChipSelectTable[4];
uint16_t MemControl;
uint8_t MemEvents;
// One value serves all four windows: the page most recently applied to any of them.
uint32_t LastAppliedPage;
bool FlashWindowOpen;

namespace {

// Register indices of memory chip select n: base, size and page.
uint8_t WindowBaseRegister(uint8_t n) { return uint8_t(0x26 + 12 * n); }
// The three registers of a window lie 12 indices after those of the window before: window 1 has
// its base at 32H, size at 36H and page at 3AH.
uint8_t WindowSizeRegister(uint8_t n) { return uint8_t(0x2A + 12 * n); }
uint8_t WindowPageRegister(uint8_t n) { return uint8_t(0x2E + 12 * n); }

}  // namespace

// The index write selects the register for the data access after it, so no other configuration
// access may come between the two.
uint8_t ReadConfigByte(uint8_t index) {
    OutByte(ConfigIndexPort, index);
    return InByte(ConfigBytePort);
}

uint16_t ReadConfigWord(uint8_t index) {
    OutByte(ConfigIndexPort, index);
    return InWord(ConfigWordPort);
}

uint32_t ReadConfigDword(uint8_t index) {
    OutByte(ConfigIndexPort, index);
    return InDword(ConfigWordPort);
}

void WriteConfigByte(uint8_t index, uint8_t value) {
    OutByte(ConfigIndexPort, index);
    OutByte(ConfigBytePort, value);
}

void WriteConfigWord(uint8_t index, uint16_t value) {
    OutByte(ConfigIndexPort, index);
    OutWord(ConfigWordPort, value);
}

void WriteConfigDword(uint8_t index, uint32_t value) {
    OutByte(ConfigIndexPort, index);
    OutDword(ConfigWordPort, value);
}

uint16_t ReadMemControl() { return ReadConfigWord(MemControlRegister); }
void WriteMemControl(uint16_t value) { WriteConfigWord(MemControlRegister, value); }

// Also refreshes MemControl and MemEvents, which ShowMemWindow prints beside the window's own
// values.
void ReadMemWindow(uint8_t n) {
    MemControl = 0;
    MemEvents = 0;
    ClearMemWindow(n);
    MemControl = ReadMemControl();
    MemEvents = ReadConfigByte(MemEventsRegister);
    MemWindowTable[n].base = ReadConfigDword(WindowBaseRegister(n));
    MemWindowTable[n].page = ReadConfigDword(WindowPageRegister(n));
    MemWindowTable[n].size = ReadConfigDword(WindowSizeRegister(n));
}

void ApplyMemWindow(uint8_t n) {
    const MemWindow& w = MemWindowTable[n];
    WriteConfigDword(WindowBaseRegister(n), w.base);
    WriteConfigDword(WindowPageRegister(n), w.page);
    // Size goes last, so a window that was disabled opens with its base and page already in place.
    WriteConfigDword(WindowSizeRegister(n), w.size);
    // With a new page the same processor addresses reach other device bytes, and cached copies of
    // the old ones must not answer for them.
    if (w.page != LastAppliedPage) {
        FlushCaches();
        LastAppliedPage = w.page;
    }
}

// Changes the table alone; the chip keeps its window until ApplyMemWindow runs.
void ClearMemWindow(uint8_t n) {
    MemWindowTable[n].base = 0;
    MemWindowTable[n].page = 0;
    MemWindowTable[n].size = 0;
}

void SetMemWindow(uint8_t n, uint32_t baseSegment, uint32_t sizeKB, uint32_t pageParagraph) {
    MemWindowTable[n].base = baseSegment * 16;
    MemWindowTable[n].page = pageParagraph * 16;
    // 64 KB is stored as F000H. sizeKB must be above 4: 4 gives 0, which disables the window, and
    // less wraps to a huge size.
    MemWindowTable[n].size = (sizeKB - 4) * 1024;
}

void SetMemWindowMode(uint8_t n, bool readOnly, bool eightBit) {
    // Read afresh so that the bits of the other windows and the rest of the register go back
    // unchanged.
    MemControl = ReadMemControl();
    // Bits 4 to 7 hold read-only and bits 0 to 3 the 8-bit width, one per window; window 2 uses
    // 40H and 04H.
    uint16_t roBit = uint16_t(1u << (4 + n));
    uint16_t widthBit = uint16_t(1u << n);
    MemControl = readOnly ? uint16_t(MemControl | roBit) : uint16_t(MemControl & ~roBit);
    MemControl = eightBit ? uint16_t(MemControl | widthBit) : uint16_t(MemControl & ~widthBit);
    WriteMemControl(MemControl);
}

void DisableAllMemWindows() {
    for (uint8_t n = 0; n < 4; n++) {
        ClearMemWindow(n);
        ApplyMemWindow(n);
    }
}

void OpenFlashWindow() {
    uint8_t n = uint8_t(FlashChipSelect);
    SetMemWindow(n, 0xD000, 64, 0);
    // The mode is set before the window is applied, so the window is writable and 8 bits wide from
    // its first access.
    SetMemWindowMode(n, false, true);
    ApplyMemWindow(n);
    FlashWindowOpen = true;
}

void ShowMemWindow(uint8_t n) {
    const MemWindow& w = MemWindowTable[n];
    int i = n;
    if (w.size == 0) {
        Print("mem_cs%i disabled\r\n", i);
        return;
    }
    // The last address adds back the 4 KB that size leaves out: base D0000H and size F000H end at
    // DFFFFH.
    Print("mem_cs%i Window Address Range = %08lX - %08lX \r\n", i, (unsigned long)w.base,
          (unsigned long)(w.base + w.size + 0xFFF));
    Print("mem_cs%i Window Size = %08lX or %iK \r\n", i, (unsigned long)w.size,
          int((w.size + 0x1000) / 0x400));
    Print("mem_cs%i page = %08lX. Torvane Address %08lX = Flash Address 0 \r\n", i,
          (unsigned long)w.page, (unsigned long)(w.base + w.page));
    Print("memory control = %04X ", MemControl);
    PrintText(MemControl & (1u << (4 + n)) ? " RO " : " RW ");
    PrintText(MemControl & (1u << n) ? " 8-BIT " : " 16-BIT ");
    PrintText(MemControl & 0x100 ? " Use ISA 23:0 " : " Use ISA 19:0 ");
    Print(" Memory Events = %02X ", MemEvents);
    static const char* const kEvents[4] = {"no event\r\n", "SCI \r\n", "NMI \r\n", "SMI\r\n"};
    // Bits 4 and 5 choose the text; 20H gives index 2, NMI.
    PrintText(kEvents[(MemEvents >> 4) & 3]);
}

void ReadIoChipSelect(uint8_t n) {
    IoChipSelectTable[n].base = 0;
    IoChipSelectTable[n].control = 0;
    // Each I/O select takes four indices, so select 1 has its base at 18H and its control at 1AH.
    IoChipSelectTable[n].base = ReadConfigWord(uint8_t(0x14 + 4 * n));
    IoChipSelectTable[n].control = ReadConfigByte(uint8_t(0x16 + 4 * n));
}

void ShowIoChipSelect(uint8_t n) {
    Print("iocs%i Base = %04XH Control = %02XH \r\n", int(n), IoChipSelectTable[n].base,
          IoChipSelectTable[n].control);
}

void SetPwmRegisters(uint8_t value6, bool enable, uint16_t value4) {
    WriteConfigByte(8, enable ? 3 : 1);
    WriteConfigByte(6, value6);
    WriteConfigWord(4, value4);
}

uint16_t ReadNorthBridge(uint16_t index) {
    OutWord(NorthBridgeIndexPort, index);
    return InWord(NorthBridgeDataPort);
}

void ShowFreeWindowBlocks() {
    uint16_t w = ReadNorthBridge(0x201);
    uint16_t r = ReadNorthBridge(0x200);
    // A block counts as free when its bit is clear in both registers; a bit set in either one
    // rules it out.
    uint16_t freeBlocks = uint16_t(~(w | r));
    for (uint8_t k = 0; k < 16; k++) {
        if (freeBlocks & (1u << k)) {
            // Bit k stands for 16 KB from C0000H upward: bit 4 gives D0000H to D3FFFH.
            uint32_t start = 0xC0000ul + 0x4000ul * k;
            Print("Window OK at %05lX-%05lXH \r\n", (unsigned long)start, (unsigned long)(start + 0x3FFF));
        }
    }
}
