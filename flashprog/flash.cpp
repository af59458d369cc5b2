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
uint32_t FlashProgramTimeouts;

namespace {

enum : uint16_t {
    UnlockAddress1 = 0x555,
    UnlockAddress2 = 0x2AA,
    MakerCodeOffset = 0,
    DeviceCodeOffset = 1,
    SectorProtectOffset = 2,
};
enum : uint32_t { SectorPageMask = 0xFFF };  // paragraphs within a 64 KB sector

// Command cycles written through the window, in order.
struct FlashCycle {
    uint16_t offset;
    uint8_t value;
};

const FlashCycle kProgramCommand[] = {{UnlockAddress1, 0xAA}, {UnlockAddress2, 0x55}, {UnlockAddress1, 0xA0}};
// Unlock, 80H, unlock; chip erase adds 10H at 555H, a sector erase 30H at the sector.
const FlashCycle kAutoselectCommand[] = {{UnlockAddress1, 0xAA}, {UnlockAddress2, 0x55}, {UnlockAddress1, 0x90}};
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

// One-second toggle-bit polling at window offset 0 until the operation
// ends, one progress mark a poll. The device's own time limit (DQ5) ends a
// failed erase; an erase that goes on toggling without it is ended only by
// Ctrl+C. True when the erase ended well.
bool WaitForEraseEnd() {
    FlashOperationState state;
    do {
        WaitSeconds(1);
        state = PollFlashOperation(0);
        PrintText(".");
    } while (state == FlashOperationBusy);
    NewLine();
    return state == FlashOperationDone;
}

}  // namespace

void WriteProgramCommand() { WriteCycles(kProgramCommand, 3); }

void WriteEraseSetup() { WriteCycles(kEraseCommand, 5); }

FlashOperationState PollFlashOperation(uint16_t offset) {
    uint8_t first = PeekByte(FlashWindowSegment, offset);
    uint8_t second = PeekByte(FlashWindowSegment, offset);
    if (((first ^ second) & FlashToggleBit) == 0) return FlashOperationDone;
    if ((second & FlashTimeLimitBit) == 0) return FlashOperationBusy;
    // DQ5 may rise in the very read after which the operation ends: only
    // a device still toggling after it has failed.
    first = PeekByte(FlashWindowSegment, offset);
    second = PeekByte(FlashWindowSegment, offset);
    if (((first ^ second) & FlashToggleBit) == 0) return FlashOperationDone;
    PokeByte(FlashWindowSegment, offset, FlashResetCommand);
    return FlashOperationFailed;
}

// Until the byte reads back as written, without delay. A read with DQ5
// set that is not the data is read once more: the byte may have landed
// just then; otherwise the device has given up (a status read while it
// works never has DQ5 set). A device whose operation failed keeps
// answering with status until it is reset.
bool WaitForFlashByte(uint16_t offset, uint8_t data) {
    uint32_t left = ProgramTimeoutCount;
    uint8_t read;
    do read = PeekByte(FlashWindowSegment, offset);
    while (read != data && (read & FlashTimeLimitBit) == 0 && --left);
    if (read == data || ((read & FlashTimeLimitBit) && PeekByte(FlashWindowSegment, offset) == data)) return true;
    PokeByte(FlashWindowSegment, offset, FlashResetCommand);
    return false;
}

void StartFlashSectorErase(uint32_t paragraph) {
    SelectFlashPage(0);
    WriteEraseSetup();
    SelectFlashPage(paragraph);
    PokeByte(FlashWindowSegment, 0, 0x30);
}

void ReadFlashId(uint8_t& maker, uint8_t& device) {
    SelectFlashPage(0);
    WriteCycles(kAutoselectCommand, 3);
    maker = PeekByte(FlashWindowSegment, MakerCodeOffset);
    device = PeekByte(FlashWindowSegment, DeviceCodeOffset);
    PokeByte(FlashWindowSegment, 0, FlashResetCommand);
}

// The command goes through the sector's first page: it starts on a 64 KB
// boundary, so its 555H and 2AAH are the device's own.
bool FlashSectorProtected(uint32_t paragraph) {
    SelectFlashPage(paragraph & ~uint32_t(SectorPageMask));
    WriteCycles(kAutoselectCommand, 3);
    uint8_t answer = PeekByte(FlashWindowSegment, SectorProtectOffset);
    PokeByte(FlashWindowSegment, 0, FlashResetCommand);
    return (answer & 1) != 0;
}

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

bool WriteFlashByte(uint32_t address, uint8_t data) {
    return ProgramFlashByte((address & ~uint32_t(0xFFF)) >> 4, uint16_t(address & 0xFFF), data, StandardMode);
}

bool ProgramFlashByte(uint32_t paragraph, uint16_t offset, uint8_t data, ProgramMode mode) {
    SelectFlashPageIfChanged(paragraph);
    uint8_t present = PeekByte(FlashWindowSegment, offset);
    if (present != 0xFF) {
        Print("\r\nCannot Write to Flash at %08lXH:%04XH -- target not erased (data= %02XH)\r\n",
              (unsigned long)paragraph, offset, present);
        return false;
    }
    if (mode == StandardMode) SelectFlashPage(0);
    else SelectFlashPageIfChanged(paragraph);
    WriteProgramCommand();
    if (mode == StandardMode) SelectFlashPage(paragraph);
    else SelectFlashPageIfChanged(paragraph);
    PokeByte(FlashWindowSegment, offset, data);

    const bool written = WaitForFlashByte(offset, data);
    if (!written) {
        FlashProgramTimeouts++;
        PrintText("Flash Programming Timeout\r\n");
    }
    if ((offset & 0xFFF) == 0) PrintText(".");
    return written;
}

bool EraseFlashSector(uint32_t paragraph) {
    StartFlashSectorErase(paragraph);
    Print("erasing sector %08lXH ", (unsigned long)paragraph);
    if (WaitForEraseEnd()) return true;
    Print("Sector %08lXH not erased -- the flash reports the erase failed\r\n", (unsigned long)paragraph);
    return false;
}

bool EraseFlashChip() {
    SelectFlashPage(0);
    WriteCycles(kEraseCommand, 6);
    PrintText("\r\nErasing entire chip");
    if (WaitForEraseEnd()) return true;
    PrintText("Chip not erased -- the flash reports the erase failed\r\n");
    return false;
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
