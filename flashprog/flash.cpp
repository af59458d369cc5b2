// Driver of the AMD flash through the 64 KB window at D000H. The window
// of FlashChipSelect shows flash page p (a flash paragraph) once its page
// register holds (p + PageBias) * 16; every flash byte passes through
// PeekByte/PokeByte on segment D000H.
#include "flash.h"

#include "chipset.h"
#include "console.h"
#include "flashprog.h"
#include "format.h"
#include "machine.h"

uint32_t CurrentFlashPage = 0xFAFAFAFA;  // no caller uses it: the first selection always programs the window

namespace {

enum : uint16_t {
    UnlockAddress1 = 0x555,
    UnlockAddress2 = 0x2AA,
};

// Command cycles written through the window, in order.
struct FlashCycle {
    uint16_t offset;
    uint8_t value;
};

const FlashCycle kProgramCommand[] = {{UnlockAddress1, 0xAA}, {UnlockAddress2, 0x55}, {UnlockAddress1, 0xA0}};
// Unlock, 80H, unlock; chip erase adds 10H at 555H, a sector erase 30H at the sector.
const FlashCycle kEraseCommand[] = {{UnlockAddress1, 0xAA}, {UnlockAddress2, 0x55}, {UnlockAddress1, 0x80},
                                    {UnlockAddress1, 0xAA}, {UnlockAddress2, 0x55}, {UnlockAddress1, 0x10}};

void WriteCycles(const FlashCycle* cycles, uint8_t count) {
    for (uint8_t i = 0; i < count; i++) PokeByte(FlashWindowSegment, cycles[i].offset, cycles[i].value);
}

// True when the window registers, as the program last set them, show page
// p at D000H. Other dialogues move the window (opening it anew, scanning
// the flash), so CurrentFlashPage alone does not prove where it points.
bool WindowShows(uint32_t paragraph) {
    const MemWindow& w = MemWindowTable[FlashChipSelect];
    return w.base == uint32_t(FlashWindowSegment) * 16 && w.size == 0xF000 &&
           w.page == (paragraph + PageBias) * 16;
}

// One-second toggle-bit polling at window offset 0 until bit 6 of two
// successive reads agrees. No time limit: only Ctrl+C ends a device that
// never stops toggling.
void WaitForEraseEnd() {
    uint8_t first, second;
    do {
        WaitSeconds(1);
        first = PeekByte(FlashWindowSegment, 0);
        second = PeekByte(FlashWindowSegment, 0);
        PrintText(".");
    } while ((first ^ second) & FlashToggleBit);
    NewLine();
}

}  // namespace

void WriteProgramCommand() { WriteCycles(kProgramCommand, 3); }

void WriteEraseSetup() { WriteCycles(kEraseCommand, 5); }

void SelectFlashPage(uint32_t paragraph) {
    uint8_t n = uint8_t(FlashChipSelect);
    SetMemWindow(n, FlashWindowSegment, 64, paragraph + PageBias);
    ApplyMemWindow(n);
    CurrentFlashPage = paragraph;
}

void SelectFlashPageIfChanged(uint32_t paragraph) {
    if (paragraph != CurrentFlashPage || !WindowShows(paragraph)) SelectFlashPage(paragraph);
}

// The read writes the window registers every time, whatever the table
// says: code outside the program (an extension ROM run by the test call)
// may have moved the window since. It keeps CurrentFlashPage in step with
// the page it selects, so a later ProgramFlashByte makes its erased test
// through the right page.
uint8_t ReadFlashByte(uint32_t address) {
    SelectFlashPage((address & ~uint32_t(0xFFF)) >> 4);
    return PeekByte(FlashWindowSegment, uint16_t(address & 0xFFF));
}

void WriteFlashByte(uint32_t address, uint8_t data) {
    ProgramFlashByte((address & ~uint32_t(0xFFF)) >> 4, uint16_t(address & 0xFFF), data, StandardMode);
}

void ProgramFlashByte(uint32_t paragraph, uint16_t offset, uint8_t data, ProgramMode mode) {
    SelectFlashPageIfChanged(paragraph);
    uint8_t present = PeekByte(FlashWindowSegment, offset);
    if (present != 0xFF) {
        Print("\r\nCannot Write to Flash at %08lXH:%04XH -- target not erased (data= %02XH)\r\n",
              (unsigned long)paragraph, offset, present);
        return;
    }
    if (mode == StandardMode) SelectFlashPage(0);
    else SelectFlashPageIfChanged(paragraph);
    WriteProgramCommand();
    if (mode == StandardMode) SelectFlashPage(paragraph);
    else SelectFlashPageIfChanged(paragraph);
    PokeByte(FlashWindowSegment, offset, data);

    // Data polling: until the byte reads back as written, without delay.
    uint32_t count = 0;
    while (PeekByte(FlashWindowSegment, offset) != data) {
        if (++count == ProgramTimeoutCount) break;
    }
    if (count == ProgramTimeoutCount) {
        PrintText("Flash Programming Timeout\r\n");
        // A device whose operation failed keeps answering with status until
        // it is reset; the reset command puts it back to reading the array
        // so the caller can go on with its next byte.
        PokeByte(FlashWindowSegment, offset, 0xF0);
    }
    if ((offset & 0xFFF) == 0) PrintText(".");
}

void EraseFlashSector(uint32_t paragraph) {
    SelectFlashPage(0);
    WriteEraseSetup();
    SelectFlashPage(paragraph);
    PokeByte(FlashWindowSegment, 0, 0x30);
    Print("erasing sector %08lXH ", (unsigned long)paragraph);
    WaitForEraseEnd();
}

void EraseFlashChip() {
    SelectFlashPage(0);
    WriteCycles(kEraseCommand, 6);
    PrintText("\r\nErasing entire chip");
    WaitForEraseEnd();
}

// The dump, like the read, writes the window registers every time and
// keeps CurrentFlashPage in step with the page.
void DumpFlashLine(uint32_t paragraph, uint16_t offset) {
    SelectFlashPage(paragraph);
    char line[104];
    uint16_t n = FormatText(line, sizeof line, "%08lX:%04XH ", (unsigned long)paragraph, offset);
    for (uint16_t i = 0; i < 16; i++)
        n = uint16_t(n + FormatText(line + n, uint16_t(sizeof line - n), " %02XH",
                                    PeekByte(FlashWindowSegment, uint16_t(offset + i))));
    FormatText(line + n, uint16_t(sizeof line - n), "\r\n");
    PrintText(line);
}

void DumpFlashRange(uint32_t paragraph, uint16_t start, uint16_t end) {
    start = uint16_t(start & 0xFFF0);
    end = uint16_t(end & 0xFFF0);
    for (uint32_t off = start;; off += 16) {
        DumpFlashLine(paragraph, uint16_t(off));
        if (off + 16 >= end) break;
    }
}
