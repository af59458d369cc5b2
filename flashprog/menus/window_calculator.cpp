// Main-menu item P: computes the base, size and page register values of a
// memory chip-select window that shows a given flash offset, and prints
// each as a byte value, as a count of 4 KB units in hex and in decimal.
// It reads no window register and changes nothing.
#include "chipset.h"
#include "console.h"
#include "flashprog.h"
#include "format.h"
#include "menus.h"

namespace {

enum : uint32_t { WindowGranule = 0x1000, RegisterMask = 0xFFF000, AddressSpace = 0x1000000 };

// The size register's value for a window of kb kilobytes, when kb is one
// the chip can hold (8 KB to 16 MB); entries outside that print nothing.
void ShowSizeAid(uint16_t kb) {
    if (kb < 8 || kb > 16384) return;
    Print("\r\n Enter this Value for Size (below) = %06lXH\r\n", (unsigned long)((uint32_t(kb) - 4) * 1024));
}

}  // namespace

void WindowSetupCalculator() {
    PrintText("\r\n\n\nRazuzuv Torvane BIOS Memory Window Setup Calculator \r\n");
    if (ChipId == TorvaneChipId) ShowFreeWindowBlocks();

    PrintText("\r\nHelper: Enter Window Size between 8K and 16384K: ");
    ShowSizeAid(uint16_t(ReadDecimal(0)));

    PrintText("\r\nEnter Desired Window Base in Hex (example DC000) ");
    uint32_t base = ReadHexLong() & RegisterMask;
    PrintText("\r\nEnter Desired Window Size in Hex (example 1000 = 8K, FFF000 = 16 MB ");
    uint32_t size = ReadHexLong() & RegisterMask;
    PrintText("\r\nEnter Flash Target Address in Hex (example 2000 = 8K) ");
    uint32_t target = ReadHexLong() & RegisterMask;

    if (size == 0) {
        PrintText("\r\nWindow Disabled Size == 0");
    } else {
        uint32_t units = size / WindowGranule;
        Print("\r\nSize = %08lXH or %03lXH or %04ld decimal for Size = %dK", (unsigned long)size,
              (unsigned long)units, (long)units, int(uint16_t((units + 1) * 4)));
    }
    Print("\r\nBase = %08lXH or %03lXH or %04ld decimal", (unsigned long)base,
          (unsigned long)(base / WindowGranule), (long)(base / WindowGranule));

    // The chip adds the page to a processor address modulo 2^24, so this
    // page makes the window's first byte show the target.
    uint32_t page = (AddressSpace - base + target) & RegisterMask;
    Print("\r\nPage = %08lXH or %03lXH or %04ld decimal for Flash Offset = %08lXH\r\n\n", (unsigned long)page,
          (unsigned long)(page / WindowGranule), (long)(page / WindowGranule), (unsigned long)target);
    PressAnyKey(false);
}
