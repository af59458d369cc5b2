// Main-menu item 2: bench tests and diagnostics for bringing up a board.
// The pulse width modulator, the crcBIOS test file, the choice of the chip
// select that carries the flash window, a read loop for an oscilloscope,
// the ISA bus clock divisor, raw flash lines, the host ROM's date code and
// the north bridge's memory holes, the I/O chip selects, and a destructive
// flash write test.
#include "buffers.h"
#include "chipset.h"
#include "console.h"
#include "flash.h"
#include "flashprog.h"
#include "format.h"
#include "machine.h"
#include "menus.h"
#include "platform.h"

namespace {

// The four 64 KB pages at the top of the flash, where the BIOS lives.
const uint32_t kBiosPages[4] = {0x1C000, 0x1D000, 0x1E000, 0x1F000};

// The date code of the host machine's ROM: nine bytes at F000:FFF5.
enum : uint16_t { DateCodeSegment = 0xF000, DateCodeOffset = 0xFFF5 };
enum : uint32_t { DateCodeLinear = 0xFFFF5 };
enum : uint8_t { DateCodeLength = 9 };

// PCI configuration mechanism #1: bus 0, device 18, function 0, register 50H,
// whose low four bits divide the ISA bus clock.
enum : uint16_t { PciAddressPort = 0xCF8, PciDataPort = 0xCFC };
enum : uint32_t { IsaClockDivisorAddress = 0x80009050 };

const char kCrcFileName[] = "crcBIOS";
enum : uint16_t { CrcWriteSize = 4096 };

int ChipSelectNumber() { return int(FlashChipSelect); }
uint8_t ChipSelect() { return uint8_t(FlashChipSelect); }

// True, after the refusal and its pause, when the chip is not a Torvane.
bool Refused() {
    if (ChipId == TorvaneChipId) return false;
    RequireTorvane();
    return true;
}

void ShowBiosPageLines() {
    for (uint32_t page : kBiosPages) DumpFlashLine(page, 0);
}

void SetPulseWidthModulator() {
    PrintText("\r\n\n\nSet Pulse Width Modulator as Test of Brenlow Logic (16KHz, 1/3 duty cycle)\r\n");
    if (Refused()) return;
    SetPwmRegisters(0x55, true, 1);
    PressAnyKey(false);
}

// crcBIOS: the image buffer filled with the test pattern, 256 KB of raw bytes.
void WriteTestFile() {
    if (!AdvancedMode) return;
    PrintText("\r\n\n\n Write Test File to Disk with 0-1-2-3 in Each 64K Block\r\n");
    FillImageWithTestPattern();
    int16_t file = FileCreate(kCrcFileName);
    if (file < 0) {
        PrintText("The file 'crcBIOS' was not created\n");
    } else {
        for (uint32_t at = 0; at < ImageBufferSize; at += CrcWriteSize) FileWrite(file, ImageBuffer + at, CrcWriteSize);
        CloseNamedFile(file, kCrcFileName);
    }
    PressAnyKey(false);
}

void ShowWindowZero() {
    PrintText("\r\n\n\n Display the Memory Window Settings for MEM_CS0\r\n");
    if (Refused()) return;
    ReadMemWindow(0);
    ShowMemWindow(0);
    PressAnyKey(false);
}

void ShowFlashWindow() {
    ReadMemWindow(ChipSelect());
    ShowMemWindow(ChipSelect());
    PressAnyKey(false);
}

void ChooseFlashChipSelect() {
    if (Refused()) return;
    Print("Current CS for Programming the AMD is MEM_CS%i - to change enter value (0-1-2-3) or CR no Change:",
          ChipSelectNumber());
    uint8_t key = ConsoleReadKey();
    if (key >= '0' && key <= '3') FlashChipSelect = uint16_t(key - '0');
    Print("\r\n\n\n Disable All Four MEM_CS\r\n and Set and Display the Memory Window Settings for MEM_CS%i\r\n",
          ChipSelectNumber());
    DisableAllMemWindows();
    Print("Set and Display the Memory Window Settings for MEM_CS%i\r\n", ChipSelectNumber());
    OpenFlashWindow();
    ShowFlashWindow();
}

// Reads the first byte of the window at D000H 10,000 times, counting on the
// POST display, so the chip-select line can be watched on a scope.
void ReadLoopForScope() {
    PrintText("\r\n\n\n DOING READS FOR CHIP SELECT TESTING\r\n");
    if (Refused()) return;
    for (uint16_t n = 0; n < 10000; n++) {
        PeekByte(FlashWindowSegment, 0);
        ShowPostCode(n, PostUpperPair);
    }
    ShowMemWindow(ChipSelect());
    PressAnyKey(false);
}

void StepIsaClockDivisors() {
    PrintText("\r\n\n\n Step Through ISA Bus Clock Divisors to 3 \r\n");
    if (Refused()) return;
    for (uint8_t d = 0; d < 8; d++) {
        OutDword(PciAddressPort, IsaClockDivisorAddress);
        uint8_t b = InByte(PciDataPort);
        OutByte(PciDataPort, uint8_t((b & 0xF0) | d));
        Print("Divisor is Now %i - Press Key to Step", int(d));
        ConsoleReadKey();
    }
    PressAnyKey(false);
}

// Lines of flash: the four BIOS pages, then any paragraph typed until
// aaaa. Only advanced mode asks for an offset; otherwise lines start at
// offset 0, like the four opening lines.
void ShowFlashLines() {
    if (Refused()) return;
    DisableAllMemWindows();
    OpenFlashWindow();
    PrintText("\r\n\n\n9. (Debugging) Display Elements of AMD Flash \r\n");
    ShowBiosPageLines();
    for (;;) {
        PrintText("Enter Sector SEG value or aaaa to quit: ");
        uint32_t paragraph = ReadHexLong();
        if (paragraph == 0xAAAA) break;
        uint16_t offset = 0;
        if (AdvancedMode) {
            PrintText("\r\nEnter OFFSET value: ");
            offset = ReadHexWord(0);
        }
        DumpFlashLine(paragraph, offset);
    }
    ClearScreen();
    PressAnyKey(false);
}

// The nine date-code bytes as a text. The buffer has room for a terminator
// after the ninth byte, so a code with no zero among its nine bytes shows as
// nine characters and nothing beyond them is read.
void ShowDateCode(const char* way, bool linear) {
    char text[DateCodeLength + 1];
    for (uint8_t k = 0; k < DateCodeLength; k++)
        text[k] = char(linear ? ReadLinearByte(DateCodeLinear + k) : PeekByte(DateCodeSegment, uint16_t(DateCodeOffset + k)));
    text[DateCodeLength] = 0;
    Print("Host Machine ROM Date Code (%s Way) = %s\r\n", way, text);
}

void DumpLinearLine(uint32_t address) {
    Print("Mem%08lX = ", (unsigned long)address);
    for (uint8_t i = 0; i < 16; i++) Print(" %02XH", ReadLinearByte(address + i));
    NewLine();
}

void ShowNorthBridge() {
    static const struct {
        uint16_t index;
        const char* name;
    } kRegisters[] = {
        {0x100, "RevisionID"},
        {0x110, "Programmable Region 1"},
        {0x111, "Programmable Region 2"},
        {0x112, "Programmable Region 3"},
        {0x113, "Programmable Region 4"},
        {0x114, "Programmable Region Control"},
        {0x115, "Cacheability Override"},
        {0x200, "Shadow RAM Read Enable Control"},
        {0x201, "Shadow RAM Write Enable Control"},
    };
    for (const auto& r : kRegisters) {
        uint16_t value = ReadNorthBridge(r.index);
        Print("North Bridge %s Register = %04XH\r\n", r.name, value);
    }
    ShowFreeWindowBlocks();
}

void DebugMemoryHoles() {
    PrintText("\r\n\n Debug Memory Holes - Some Experimental Code in Here...\r\n");
    if (Refused()) return;
    EnterFlatRealMode(FlatDescriptorTable);
    ShowDateCode("Old", false);
    ShowDateCode("FS", true);
    DumpLinearLine(0xFFFF0);
    ShowNorthBridge();
    PressAnyKey(false);
}

void ShowIoChipSelects() {
    if (Refused()) return;
    for (uint8_t n = 0; n < 4; n++) {
        ClearScreen();
        SetCursor(5, 0);
        ReadIoChipSelect(n);
        ShowIoChipSelect(n);
        PressAnyKey(false);
    }
}

// Programs 12H, 34H, 56H and 78H into the first byte of the four BIOS pages,
// with the lines before and after; the BIOS must be programmed again later.
void WriteTest() {
    Print("\r\n\n\n Debugging: Write Test Selected MEMCS%i Pages \r\n", ChipSelectNumber());
    if (Refused()) return;
    PrintText("This will require you to REFLASH the BIOS. Enter W to Continue Write Test: ");
    uint8_t key = ConsoleReadKeyEcho();
    if (key != 'W' && key != 'w') return;
    NewLine();
    ShowBiosPageLines();
    static const uint8_t kPattern[4] = {0x12, 0x34, 0x56, 0x78};
    for (uint8_t i = 0; i < 4; i++) ProgramFlashByte(kBiosPages[i], 0, kPattern[i], StandardMode);
    ShowBiosPageLines();
    PressAnyKey(false);
}

void PrintMenu() {
    ClearScreen();
    PrintText("\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n"
              "                         Odd and Random Features Menu\r\n"
              "\r\n\n Enter Selection\r\n\n");
    PrintText("        1 - Set Pulse Width Modulator to 16KHz");
    ShowRequiresTorvane();
    PrintText("        2 - Write Test File to Disk with 0-1-2-3 in Each 64K Block\r\n");
    Print("        3 - Display the Memory Window Settings for MEM_CS%i", ChipSelectNumber());
    ShowRequiresTorvane();
    Print("        4 - Set MEMCS%i for AMD Flash", ChipSelectNumber());
    ShowRequiresTorvane();
    Print("        5 - Read from MEMCS%i Test for MEMCS%i with Scope", ChipSelectNumber(), ChipSelectNumber());
    ShowRequiresTorvane();
    static const char* const kPlainLines[] = {
        "        6 - Step Through ISA Bus Clock Divisors",
        "        9 - Display Elements of AMD Flash",
        "        D - Debug Memory Holes",
        "        I - Display IO Chip Select Registers",
    };
    for (const char* line : kPlainLines) {
        PrintText(line);
        ShowRequiresTorvane();
    }
    PrintText("        Q - GOTO Main Menu\r\n"
              "        W - Write Test \r\n");
}

const struct {
    char key;  // upper case; the lower-case letter selects it too
    void (*action)();
} kItems[] = {
    {'1', SetPulseWidthModulator}, {'2', WriteTestFile},        {'3', ShowWindowZero},
    {'4', ChooseFlashChipSelect},  {'5', ReadLoopForScope},     {'6', StepIsaClockDivisors},
    {'9', ShowFlashLines},         {'D', DebugMemoryHoles},     {'I', ShowIoChipSelects},
    {'W', WriteTest},
};

}  // namespace

void OddFeaturesMenu() {
    for (;;) {
        PrintMenu();
        char key = char(ConsoleReadKey());
        if (key >= 'a' && key <= 'z') key = char(key - 'a' + 'A');
        if (key == 'Q') return;
        for (const auto& item : kItems) {
            if (item.key == key) {
                item.action();
                break;
            }
        }
    }
}
