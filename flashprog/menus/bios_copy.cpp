// Main-menu item 0, the BIOS copy: BIOS.ROM (or the test pattern) into
// the ImageBuffer, the advanced prompt, the erase of the four top sectors,
// programming in fast mode and the verify. Item 8: sector and chip erase.
#include "../buffers.h"
#include "../chipset.h"
#include "../console.h"
#include "../flash.h"
#include "../flashprog.h"
#include "../format.h"
#include "../machine.h"
#include "menus.h"

namespace {

enum : uint16_t { BiosReadBlock = 4096, BiosReadBlocks = 64 };
enum : uint32_t {
    FlashParagraphs = 0x20000,  // 2 MB of flash, in paragraphs
    WholeFlashImage = 0x200000, // a BIOS.ROM of this size is a backup of the whole flash
};

// The backup tool as this build's user types it.
#ifdef FLASHPROG_DOS
const char kFlashsave[] = "FLASHSAV";
#else
const char kFlashsave[] = "flashsave";
#endif

// A refused or failed copy in batch mode ends the program with status 1.
void FailBatch() {
    if (BatchMode) ExitStatus = 1;
}

// BIOS.ROM into the ImageBuffer in 64 reads of 4 KB; the total read. A
// whole-flash backup is not read at all (0): its first 256 KB are the
// flash's lowest sectors, not a BIOS, and programming them would leave the
// board without one.
uint32_t ReadBiosFile() {
    int16_t file = FileOpenRead("BIOS.ROM");
    if (file < 0) {
        PrintText("The file 'BIOS.ROM' could not be opened\n");
        return 0;
    }
    if (FileSize(file) == WholeFlashImage) {
        FileClose(file);
        Print("BIOS.ROM holds 2097152 bytes: a backup of the whole flash, not a BIOS; put it back with %s /R BIOS.ROM\r\n",
              kFlashsave);
        return 0;
    }
    uint32_t total = 0;
    PrintText("Read BIOS:  ");
    for (uint8_t b = 0; b < BiosReadBlocks; b++) {
        PrintText(".");
        total += FileRead(file, ImageBuffer + uint32_t(b) * BiosReadBlock, BiosReadBlock);
    }
    NewLine();
    if (!FileClose(file)) PrintText("The file 'BIOS.ROM was not closed\n");
    Print("The BIOS Image was read in from a file -- total size = %08lXH \r\n", (unsigned long)total);
    return total;
}

// The advanced prompt's tools; V and C leave it.
const MenuKey kAdvancedKeys[] = {
    {'A', LoadPatchFile},
    {'E', EditImageBuffer},
    {'D', ShowImageBuffer},
    {'V', 0},
    {'C', 0},
};

// The advanced prompt; true when the user asked to verify only.
bool AdvancedPrompt() {
    uint8_t key;
    do {
        PrintText("Advanced: A=Add File, E=Edit Image, D=Display Image, V=Verify Flash, C=Continue:\r\n ");
        key = ReadKey();
    } while (RunMenuKey(kAdvancedKeys, key));
    return UpperCase(key) == 'V';
}

void EraseSectorShown(uint32_t paragraph) {
    DumpFlashLine(paragraph, 0);
    EraseFlashSector(paragraph);
    DumpFlashLine(paragraph, 0);
}

}  // namespace

void CopyBiosToFlash() {
    ClearScreen();
    Print(" Copy Torvane BIOS to AMD Flash using MEMCS%i \r\n", int(FlashChipSelect));
    if (ChipId != TorvaneChipId) {
        FailBatch();
        RequireTorvane();
        return;
    }
    bool useFile = BatchMode, usePattern = false;
    if (!BatchMode) {
        PrintText(" Enter T for Test Pattern, B for BIOS: ");
        uint8_t key = UpperCase(ReadKey());
        useFile = key == 'B';
        usePattern = key == 'T';
        if (!useFile && !usePattern) PrintText("\r\nYou must enter T or B");
    }
    NewLine();
    if (!useFile && !usePattern) {
        PressAnyKey(false);
        return;
    }
    if (usePattern) {
        FillImageWithTestPattern();
    } else if (ReadBiosFile() != ImageBufferSize) {
        PrintText("BIOS Image Invalid\r\n");
        FailBatch();
        PressAnyKey(false);
        return;
    }

    bool verifyOnly = AdvancedMode && !BatchMode && AdvancedPrompt();
    DisableAllMemWindows();
    OpenFlashWindow();
    if (!verifyOnly) {
        for (uint8_t q = 0; q < 4; q++) EraseFlashSector(BiosFlashBase + 0x1000ul * q);
        PrintText(usePattern ? "Flash Pattern: " : "Flash BIOS: ");
        for (uint8_t q = 0; q < 4; q++) {
            const BufferPointer quarter = ImageBuffer + 0x10000ul * q;
            for (uint32_t i = 0; i < 0x10000; i++)
                ProgramFlashByte(BiosFlashBase + 0x1000ul * q, uint16_t(i), quarter[i], FastMode);
        }
    }

    PrintText("\r\nVerify Image:\r\n");
    uint32_t errors = 0;
    for (uint8_t q = 0; q < 4; q++) {
        DumpFlashLine(BiosFlashBase + 0x1000ul * q, 0);
        const BufferPointer quarter = ImageBuffer + 0x10000ul * q;
        for (uint32_t i = 0; i < 0x10000; i++)
            if (quarter[i] != PeekByte(FlashWindowSegment, uint16_t(i))) errors++;
    }
    Print("ErrorCount = %li\r\n", (long)errors);
    if (BatchMode) ExitStatus = errors ? 1 : 0;
    else PressAnyKey(false);
}

void EraseAmdSectors() {
    if (ChipId != TorvaneChipId) {
        RequireTorvane();
        return;
    }
    if (!FlashWindowOpen) {
        DisableAllMemWindows();
        OpenFlashWindow();
    }
    PrintText("\r\n\n\n8: Erase AMD Sectors\r\n"
              "Enter A for All Sectors, C for Chip Erase, or CR for specific sector: ");
    uint8_t key = UpperCase(ReadKey());
    if (key == 'A') {
        PrintText("\r\n\n\n Erase All Sectors \r\n");
        for (uint32_t p = 0; p < FlashParagraphs; p += 0x1000) EraseSectorShown(p);
    } else if (key == 'C') {
        EraseFlashChip();
    } else {
        for (;;) {
            PrintText("\r\nEnter Sector to Clear (1C000, C000 as an example) or AAAA to quit  ");
            // An empty or unparsable line, or a paragraph beyond the 2 MB
            // flash (which would reach another sector through the address
            // wrap), erases nothing: a line says what is wanted and the
            // prompt comes again. 0 is sector 0.
            char line[LineCapacity + 1];
            uint32_t paragraph = 0;
            bool read = ConsoleReadLine(line, LineCapacity) != 0 && ParseHex(line, &paragraph);
            if (read && paragraph == 0xAAAA) break;
            if (read && paragraph < FlashParagraphs) EraseSectorShown(paragraph);
            else PrintText("\r\nNothing Erased - Sectors are 0 to 1F000 in Steps of 1000");
        }
    }
    ClearScreen();
    PressAnyKey(false);
}
