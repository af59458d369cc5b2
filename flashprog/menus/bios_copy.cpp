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

enum : uint16_t {
    BiosReadBlock = 4096,
    BiosReadBlocks = 64,
    // A flash where this many bytes in a row time out is not there (or not
    // on FlashChipSelect): the copy stops instead of failing every byte.
    NoAnswerRun = 4096,
};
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

// A copy the flash stopped: status 1 in batch mode, which ends at once (it
// runs unattended); the pause in the menus.
void StopCopy() {
    FailBatch();
    if (!BatchMode) PressAnyKey(false);
}

// The four BIOS sectors erased, stopping at the first the device fails
// (the driver's line names it): the sectors after it keep their bytes.
bool EraseBiosSectors() {
    for (uint8_t q = 0; q < 4; q++) {
        if (!EraseFlashSector(BiosFlashBase + 0x1000ul * q)) {
            PrintText("BIOS Copy Stopped -- flash sector not erased, nothing programmed\r\n");
            return false;
        }
    }
    return true;
}

// The ImageBuffer programmed in fast mode, quarter by quarter. False when
// NoAnswerRun bytes in a row timed out. A byte refused as not erased
// (the flash answers with its data) ends such a run; a byte of FFH, which
// programs nothing, neither ends one nor counts in it.
bool ProgramBios() {
    uint16_t timedOutRun = 0;
    for (uint8_t q = 0; q < 4; q++) {
        const uint32_t paragraph = BiosFlashBase + 0x1000ul * q;
        const BufferPointer quarter = ImageBuffer + 0x10000ul * q;
        for (uint32_t i = 0; i < 0x10000; i++) {
            const uint8_t data = quarter[i];
            const uint32_t timeouts = FlashProgramTimeouts;
            if (ProgramFlashByte(paragraph, uint16_t(i), data, FastMode)) {
                if (data != 0xFF) timedOutRun = 0;
            } else if (FlashProgramTimeouts == timeouts) {
                timedOutRun = 0;
            } else if (++timedOutRun == NoAnswerRun) {
                Print("\r\nBIOS Copy Stopped -- the flash does not answer: 4096 bytes in a row timed out, "
                      "the last at %06lXH\r\n",
                      (unsigned long)(paragraph * 16 + i));
                return false;
            }
        }
    }
    return true;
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

// Item 8's sectors that did not erase (bit k: the sector at paragraph
// k * 1000H), and whether a chip erase failed, for the lines after the
// screen clear that ends the item.
uint32_t sectorsNotErased;
bool chipNotErased;

void EraseSectorShown(uint32_t paragraph) {
    DumpFlashLine(paragraph, 0);
    if (!EraseFlashSector(paragraph)) sectorsNotErased |= uint32_t(1) << (paragraph >> 12);
    DumpFlashLine(paragraph, 0);
}

// What item 8 could not erase, on the screen that waits for the key;
// status 1 in batch mode.
void ReportEraseFailures() {
    if (chipNotErased) PrintText("Chip not erased -- the flash reports the erase failed\r\n");
    if (sectorsNotErased) {
        PrintText("Sectors not erased:");
        for (uint8_t k = 0; k < 32; k++)
            if ((sectorsNotErased >> k) & 1) Print(" %08lXH", (unsigned long)k * 0x1000);
        NewLine();
    }
    if (chipNotErased || sectorsNotErased) FailBatch();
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
        if (!EraseBiosSectors()) return StopCopy();
        PrintText(usePattern ? "Flash Pattern: " : "Flash BIOS: ");
        if (!ProgramBios()) return StopCopy();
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
    sectorsNotErased = 0;
    chipNotErased = false;
    if (key == 'A') {
        PrintText("\r\n\n\n Erase All Sectors \r\n");
        for (uint32_t p = 0; p < FlashParagraphs; p += 0x1000) EraseSectorShown(p);
    } else if (key == 'C') {
        chipNotErased = !EraseFlashChip();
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
    ReportEraseFailures();
    PressAnyKey(false);
}
