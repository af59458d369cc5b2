// Main-menu item 4: finds erased stretches ("holes") of the 2 MB flash and
// copies a file byte for byte into the flash at a chosen address. Nothing
// is erased here and nothing is added to the file's bytes.
#include "buffers.h"
#include "chipset.h"
#include "console.h"
#include "flash.h"
#include "format.h"
#include "machine.h"
#include "menus.h"
#include "platform.h"

namespace {

enum : uint32_t {
    FlashSize = 0x200000,
    SectorSize = 0x10000,
    HalfSector = 0x8000,
    CopyChunk = 0xFFFF,  // bytes read into the image buffer at a time
};
enum : uint8_t { Erased = 0xFF };

// The start of the last erased run a search began; the copy's default target.
uint32_t holeStart;

bool AskYesNo() {
    uint8_t key = ReadKeyEcho();
    NewLine();
    return IsYes(key);
}

void ReportHole(uint32_t length) {
    Print("\r\nHole at %08lXH Size %08lXH or %02iK \r\n", (unsigned long)holeStart, (unsigned long)length,
          int(length / 1024));
}

void FindHoles() {
    ClearScreen();
    PrintText("\r\n\n\n1 - Find Available Hole in the Flash \r\n\n"
              "First we will search for holes - you set the sensitivity (hole size).\r\n"
              "Enter Size of Hole You Need (8-4096K) (8 = 8K, etc): ");
    uint16_t holeSizeK = uint16_t(ReadDecimal(32));
    if (holeSizeK < 8) holeSizeK = 8;
    if (holeSizeK > 4096) holeSizeK = 4096;  // a negative entry lands here too
    uint32_t holeBytes = uint32_t(holeSizeK) * 1024;

    PrintText("\r\n\nRemoving/Erasing is Easier if You Align on a 64K Boundary\r\n"
              "Do you want to align Image on a 64K Boundary (\"No\" packs Flash Tighter) Y/N: ");
    bool alignTo64K = AskYesNo();
    Print("\r\nDo you want to stop as soon as %iK Bytes Found (faster search) (Y/N): ", int(holeSizeK));
    bool stopAtFirst = AskYesNo();

    // With alignment, erased bytes before the first 64 KB boundary of a
    // stretch are not counted: the run starts at that boundary.
    uint32_t runLength = 0;
    bool inRun = false, boundarySeen = false, stop = false;
    for (uint32_t a = 0; a < FlashSize && !stop; a++) {
        uint8_t b = ReadFlashByte(a);
        if (a % SectorSize == 0) PrintText("*");
        else if (a % HalfSector == 0) PrintText(".");
        if (b == Erased) {
            if (alignTo64K && !boundarySeen && a % SectorSize == 0) boundarySeen = true;
            runLength++;
            if (runLength >= holeBytes && stopAtFirst) {
                stop = true;
                PrintText("STOPPED FOUND FIRST GOOD HOLE\r\n");
                Print("\r\nHole at %08lXH Size %08lXH or (%iK)\r\n", (unsigned long)holeStart,
                      (unsigned long)runLength, int(runLength / 1024));
            }
            if (!inRun) {
                inRun = true;
                holeStart = a;
            }
            if (alignTo64K && !boundarySeen) {
                runLength = 0;
                inRun = false;
            }
        } else if (inRun) {
            boundarySeen = false;
            if (runLength >= holeBytes) ReportHole(runLength);
            runLength = 0;
            inRun = false;
        }
    }
    if (!stop && inRun && runLength >= holeBytes) ReportHole(runLength);
    PressAnyKey(false);
}

// A read of at most rest bytes, and never more than a chunk.
uint16_t ChunkWithin(uint32_t rest) { return rest < CopyChunk ? uint16_t(rest) : uint16_t(CopyChunk); }

// Reads the rest of an open file and returns its length, up to FlashSize + 1:
// a longer file cannot be copied anywhere, and counting on to its end would
// wrap the 32-bit count for a file of 4 GB or more (and take long on DOS).
uint32_t MeasureFile(int16_t file) {
    uint32_t length = 0;
    for (uint16_t n; (n = FileRead(file, ImageBuffer, ChunkWithin(FlashSize + 1 - length))) != 0;) length += n;
    return length;
}

// Tests a whole chunk for erased flash before programming any of it;
// a chunk that fails is not programmed and ends the copy.
bool CopyChunkToFlash(uint32_t at, uint16_t n) {
    for (uint16_t i = 0; i < n; i++) {
        if (ReadFlashByte(at + i) != Erased) {
            Print("ABORT: Target Flash Not Erased at %0lXH\r\n", (unsigned long)(at + i));
            return false;
        }
    }
    for (uint16_t i = 0; i < n; i++) WriteFlashByte(at + i, ImageBuffer[i]);
    return true;
}

void CopyFileToFlash() {
    ClearScreen();
    PrintText("\r\n\n\n2 - Copy File to Flash \r\n\n");
    Print("Enter Hex Flash Target Address or CR for %0lXH: ", (unsigned long)holeStart);
    uint32_t target = ReadHexLong();
    if (target == 0) target = holeStart;
    Print("\r\nTarget Address = %08lXH\r\n", (unsigned long)target);
    if (target >= FlashSize) {
        PrintText("Invalid Target Address");
        PressAnyKey(false);
        return;
    }

    PrintText("Enter Name of File Containing Image: ");
    char name[LineCapacity + 1];
    int16_t file = OpenTypedFile(name);
    if (file < 0) return;

    PrintText("\r\nReading The File\r\n");
    uint32_t total = 0;
    // The file is measured first: an image whose end would pass the last
    // flash byte is refused before anything is programmed, so the copy never
    // reads or programs beyond the flash and never leaves half an image.
    uint32_t length = MeasureFile(file);
    if (length > FlashSize) {
        total = length;
        Print("ABORT: Image of More Than %08lXH Bytes at %08lXH Would End Past Flash End 1FFFFFH\r\n",
              (unsigned long)FlashSize, (unsigned long)target);
    } else if (length > FlashSize - target) {
        total = length;
        Print("ABORT: Image of %08lXH Bytes at %08lXH Would End Past Flash End 1FFFFFH\r\n",
              (unsigned long)length, (unsigned long)target);
    } else {
        FileClose(file);
        file = FileOpenRead(name);
        if (file < 0) {
            Print("\r\nThe file '%s' could not be opened\n", name);
            PressAnyKey(false);
            return;
        }
        // No more than the measured length is copied, even if the file
        // has grown since it was measured.
        uint32_t offset = 0;
        for (uint16_t n; (n = FileRead(file, ImageBuffer, ChunkWithin(length - offset))) != 0; offset += n) {
            total += n;
            if (!CopyChunkToFlash(target + offset, n)) break;
        }
    }
    CloseNamedFile(file, name);
    Print("\r\n %08lXH (%dK) Bytes Read\r\n", (unsigned long)total, int(total / 1024));
    PressAnyKey(false);
}

void PrintMenu() {
    ClearScreen();
    PrintText("\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n"
              "                          Load OS Images into Flash Menu\r\n");
    // Every action starts with only the programming window open.
    DisableAllMemWindows();
    OpenFlashWindow();
    PrintText("\r\n\n Enter Selection\r\n\n"
              "        1 - Find Available Hole in the Flash");
    ShowRequiresTorvane();
    PrintText("        2 - Copy File to Flash");
    ShowRequiresTorvane();
    PrintText("        Q - GOTO Main Menu\r\n");
}

const MenuKey kOsImageKeys[] = {
    {'1', FindHoles},
    {'2', CopyFileToFlash},
    {'Q', 0},
};

}  // namespace

void OsImageMenu() {
    holeStart = 0;
    do PrintMenu();
    while (RunMenuKey(kOsImageKeys, ReadKey()));
}
