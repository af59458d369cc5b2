// The display menu: views that only read. A scan of the 2 MB flash in
// 64 KB blocks (empty, or the extension ROMs in it), a hex display of any
// 64 KB flash page in screenfuls of 256 bytes, and the four memory
// chip-select windows as the chip holds them.
#include "../chipset.h"
#include "../console.h"
#include "../flash.h"
#include "../flashprog.h"
#include "../format.h"
#include "../machine.h"
#include "menus.h"

namespace {

enum : uint32_t {
    FlashBlockBytes = 0x10000,
    FlashBlockCount = 32,
    ScanPauseBlock = 0x100000,  // the pause after this block keeps the first lines on the screen
    HexScreenBytes = 0x100,
    HexLastStart = 0xFFF0,
};

void PrintRequiringLine(const char* text) {
    PrintText(text);
    ShowRequiresTorvane();
}

// Key 1: each 64 KB block through the window of FlashChipSelect.
void ScanFlashSectors() {
    Print("\r\n\n\n1 - Step Through MEMCS%i Sectors and Display Status \r\n", FlashChipSelect);
    if (ChipId != TorvaneChipId) {
        RequireTorvane();
        return;
    }
    uint8_t n = uint8_t(FlashChipSelect);
    for (uint32_t k = 0; k < FlashBlockCount; k++) {
        uint32_t a = FlashBlockBytes * k;
        MemWindow& w = MemWindowTable[n];
        w.base = 0xD0000;
        w.page = (0x1000000 - 0xD0000 + a) & 0xFFF000;
        w.size = 0xF000;
        ApplyMemWindow(n);
        // Empty when offsets 0 to FFFEH all read FFH (the last byte is not examined).
        uint16_t o = 0;
        while (o < 0xFFFF && PeekByte(FlashWindowSegment, o) == 0xFF) o++;
        Print("\r\nAddress %05lXH ", (unsigned long)a);
        if (o == 0xFFFF) PrintText("NO DATA ");
        else ShowExtensionRoms(a);
        if (a == ScanPauseBlock) {
            PrintText(" - hit any key to continue");
            ReadKey();
            PrintText("\r\n\n ");
        }
    }
    NewLine();
    PressAnyKey(false);
}

uint32_t ScreenEnd(uint32_t start) {
    uint32_t end = start + HexScreenBytes;
    return end < HexLastStart ? end : uint32_t(HexLastStart);
}

// Key 2: one 64 KB page, 16 lines at a time, ending with the line at FFE0H.
void HexDisplayFlash() {
    PrintText("\r\n\n\n2 - Display Any Part of AMD Flash Chip \r\n");
    if (ChipId != TorvaneChipId) {
        RequireTorvane();
        return;
    }
    PrintText("Enter Sector SEG value 64K boundary (D000, 1F000, etc.): ");
    uint32_t paragraph = ReadHexLong() & 0xFFFFF000;
    PrintText("\r\nEnter Starting OFFSET value: ");
    uint32_t start = ReadHexWord(0) & 0xFFF0;
    uint32_t end = ScreenEnd(start);
    for (;;) {
        DumpFlashRange(paragraph, uint16_t(start), uint16_t(end));
        if (end == HexLastStart) break;
        start = end;
        end = ScreenEnd(start);
        PrintText("\r\n Enter to Continue, Q=quit: ");
        if (UpperCase(ReadKeyEcho()) == 'Q') break;
    }
    PressAnyKey(true);
}

// Key M: the four windows, one a screen.
void ShowWindows() {
    if (ChipId != TorvaneChipId) {
        RequireTorvane();
        return;
    }
    for (uint8_t n = 0; n < 4; n++) {
        ClearScreen();
        SetCursor(5, 0);
        ReadMemWindow(n);
        ShowMemWindow(n);
        PressAnyKey(false);
    }
}

const MenuKey kDisplayKeys[] = {
    {'1', ScanFlashSectors},
    {'2', HexDisplayFlash},
    {'M', ShowWindows},
    {'Q', 0},
};

void PrintMenu() {
    ClearScreen();
    PrintText("\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n"
              "                               Display Menu\r\n"
              "\r\n\n Enter Selection\r\n\n");
    Print("        1 - Scan Through MEMCS%i Sectors and Display Data Structures", FlashChipSelect);
    ShowRequiresTorvane();
    PrintRequiringLine("        2 - Hex Display Any Part of AMD Flash Chip");
    PrintRequiringLine("        M - Display Memory Page Registers");
    PrintText("        Q - GOTO Main Menu\r\n");
}

}  // namespace

void DisplayMenu() {
    do PrintMenu();
    while (RunMenuKey(kDisplayKeys, ReadKey()));
}
