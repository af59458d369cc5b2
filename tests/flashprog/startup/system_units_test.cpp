// In-process tests of the window and register operations, the POST
// display, the waits, the number conversions and the formatter, on the
// simulated board.
#include <gtest/gtest.h>

#include <string>

#include "chipset.h"
#include "console.h"
#include "flashprog.h"
#include "format.h"
#include "host/host_board.h"
#include "machine.h"
#include "scripted_console.h"

using testsupport::TakeConsoleOutput;

// Calls the program's own functions in this process and checks them from two sides: the console
// text they print and the registers the simulated board ends up holding. The functions share
// globals such as MemWindowTable, MemControl and ChipId, so the fixture starts the default board
// before a test and throws away any text printed by then. Taking the console output also empties
// it, which is why tests take it between steps. The number conversions and the formatter need no
// board and run without the fixture.
class SystemUnits : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartDefaultBoard();
        TakeConsoleOutput();
    }
};

TEST_F(SystemUnits, ShowMemWindowPrintsTheFlashWindow) {
    FlashChipSelect = 0;
    DisableAllMemWindows();
    OpenFlashWindow();
    // Loads the table entry from the chip, so the text describes what the board holds. The end of
    // the range is base + size + FFFH: D0000H + F000H + FFFH = DFFFFH.
    ReadMemWindow(0);
    TakeConsoleOutput();
    ShowMemWindow(0);
    EXPECT_EQ(TakeConsoleOutput(),
              "mem_cs0 Window Address Range = 000D0000 - 000DFFFF \r\n"
              "mem_cs0 Window Size = 0000F000 or 64K \r\n"
              "mem_cs0 page = 00000000. Torvane Address 000D0000 = Flash Address 0 \r\n"
              "memory control = 0021  RW  8-BIT  Use ISA 19:0  Memory Events = 00 no event\r\n");
}

TEST_F(SystemUnits, ShowMemWindowOfADisabledWindowIsOneLine) {
    ClearMemWindow(3);
    // Even with every mode bit set, a window of size 0 must print no mode or event text.
    MemControl = 0xFFFF;
    ShowMemWindow(3);
    EXPECT_EQ(TakeConsoleOutput(), "mem_cs3 disabled\r\n");
}

TEST_F(SystemUnits, ShowMemWindowNamesModesAndEvents) {
    MemWindowTable[2] = {0x000DC000, 0x00F26000, 0x00001000};
    MemControl = 0x0140;  // CS2 read-only, 16-bit, ISA 23:0
    const char* kinds[4] = {"no event\r\n", "SCI \r\n", "NMI \r\n", "SMI\r\n"};
    for (uint8_t kind = 0; kind < 4; kind++) {
        // Window 2 has its event kind in bits 4 and 5. Bits 6 and 7 stay set, so code that looked
        // at the neighbouring pair would show the same kind on each round. Kind 1 gives D0H and
        // must read as SCI.
        MemEvents = uint8_t(0xC0 | (kind << 4));
        ShowMemWindow(2);
        std::string text = TakeConsoleOutput();
        EXPECT_NE(text.find("mem_cs2 Window Address Range = 000DC000 - 000DDFFF \r\n"), std::string::npos);
        EXPECT_NE(text.find("mem_cs2 Window Size = 00001000 or 8K \r\n"), std::string::npos);
        // The address shown is base + page, DC000H + F26000H = 1002000H, with the carry out of 24
        // bits kept.
        EXPECT_NE(text.find("Torvane Address 01002000 = Flash Address 0"), std::string::npos);
        EXPECT_NE(text.find("memory control = 0140  RO  16-BIT  Use ISA 23:0  Memory Events = "), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - std::string(kinds[kind]).size()), kinds[kind]);
    }
}

// A window register of the board (base 26H, size 2AH, page 2EH for window
// 0, 12 further for each next window) as the board holds it.
static uint32_t BoardWindowRegister(uint8_t index) {
    // Goes through the index port 218H and the data port 21AH, past MemWindowTable, so a value
    // that reached the table but not the chip is noticed.
    board::Board& b = HostBoard();
    b.OutByte(0x218, index);
    return b.InDword(0x21A);
}

TEST_F(SystemUnits, ApplyingTheSamePageTwiceFlushesOnce) {
    board::Board& b = HostBoard();
    SetMemWindow(1, 0xD000, 64, 0x12345);
    // Counted from here, the first apply changes the page and flushes, and the second finds the
    // page unchanged and does not. The page is given in paragraphs: 12345H * 16 = 123450H.
    uint64_t before = b.counters().cacheFlushes;
    ApplyMemWindow(1);
    ApplyMemWindow(1);
    EXPECT_EQ(b.counters().cacheFlushes - before, 1u);
    EXPECT_EQ(BoardWindowRegister(0x3A), 0x00123450u) << "window 1's page register";
}

TEST_F(SystemUnits, DisableAllMemWindowsClearsChipAndTable) {
    for (uint8_t n = 0; n < 4; n++) MemWindowTable[n] = {0x1000u * (n + 1), 0x20, 0xF000};
    // The chip is filled with nonzero values first; otherwise registers that were already clear
    // would let the test pass.
    for (uint8_t n = 0; n < 4; n++) ApplyMemWindow(n);
    DisableAllMemWindows();
    for (uint8_t n = 0; n < 4; n++) {
        EXPECT_EQ(MemWindowTable[n].base | MemWindowTable[n].page | MemWindowTable[n].size, 0u);
        // The table was just seen to be zero, so it is reloaded from the chip to show that the
        // registers were cleared too. The OR of the three fields is 0 only if each of them is.
        ReadMemWindow(n);
        EXPECT_EQ(MemWindowTable[n].base | MemWindowTable[n].page | MemWindowTable[n].size, 0u) << int(n);
    }
}

TEST_F(SystemUnits, SetMemWindowModeKeepsOtherBits) {
    WriteMemControl(0x0140);
    // For window 2 the call changes bits 2 and 6 and leaves bit 8 alone: 0140H becomes 0104H, and
    // the opposite call brings 0140H back. The register and its copy in MemControl must agree.
    SetMemWindowMode(2, false, true);
    EXPECT_EQ(ReadMemControl(), 0x0104);
    EXPECT_EQ(MemControl, 0x0104);
    SetMemWindowMode(2, true, false);
    EXPECT_EQ(ReadMemControl(), 0x0140);
}

// What the board's registers hold after a window is set and applied: a
// 64 KB window at D000H onto page (1C000H + F3000H) paragraphs.
TEST_F(SystemUnits, AppliedWindowIsWhatTheBoardHolds) {
    // The base segment and the page are multiplied by 16, and the size becomes (64 - 4) * 1024 =
    // F000H. The page sum 10F000H thus gives 10F0000H.
    SetMemWindow(0, 0xD000, 64, 0x1C000 + 0xF3000);
    ApplyMemWindow(0);
    EXPECT_EQ(BoardWindowRegister(0x26), 0x000D0000u);
    EXPECT_EQ(BoardWindowRegister(0x2A), 0x0000F000u);
    EXPECT_EQ(BoardWindowRegister(0x2E), 0x010F0000u);
    SetMemWindow(0, 0, 0, 0);  // 0 KB wraps in 32 bits
    ApplyMemWindow(0);
    // (0 - 4) * 1024 is -4096, so a size of 0 KB does not produce the zero that marks a disabled
    // window.
    EXPECT_EQ(BoardWindowRegister(0x2A), 0xFFFFF000u);
}

TEST_F(SystemUnits, WindowShowsFlashThroughThePageRegister) {
    // With the page (p + F3000H) * 16, offset o of D000H shows flash byte 16p + o.
    board::Board& b = HostBoard();
    b.FlashBytes()[0x1C0123] = 0x5A;
    DisableAllMemWindows();
    OpenFlashWindow();
    // F3000H paragraphs are 2^24 - D0000H, which cancels the window's base: D0000H + 10F0000H =
    // 11C0000H, and its low 24 bits are 1C0000H, the wanted flash address.
    SetMemWindow(0, 0xD000, 64, 0x1C000 + 0xF3000);
    ApplyMemWindow(0);
    EXPECT_EQ(PeekByte(0xD000, 0x0123), 0x5A);
    b.FlashBytes()[0x1C0123] = 0xFF;
}

TEST_F(SystemUnits, FreeWindowBlocksLeaveOutShadowedOnes) {
    auto setShadow = [](uint16_t read, uint16_t write) {
        OutWord(0x24, 0x200), OutWord(0x26, read);
        OutWord(0x24, 0x201), OutWord(0x26, write);
    };
    // One bit stands for one 16 KB block, counted from C0000H. With no bit set all 16 blocks are
    // listed, and since the lines are equally long, the text size gives their number.
    setShadow(0, 0);
    ShowFreeWindowBlocks();
    std::string all = TakeConsoleOutput();
    EXPECT_EQ(all.find("Window OK at C0000-C3FFFH \r\n"), 0u);
    EXPECT_NE(all.find("Window OK at FC000-FFFFFH \r\n"), std::string::npos);
    EXPECT_EQ(all.size(), 16 * std::string("Window OK at C0000-C3FFFH \r\n").size());

    // A block drops out if either its read or its write bit is set. Read bits 0 and 15 remove
    // C0000H and FC000H, and write bit 8 removes C0000H + 8 * 4000H = E0000H, which leaves 13.
    setShadow(0x8001, 0x0100);
    ShowFreeWindowBlocks();
    std::string some = TakeConsoleOutput();
    EXPECT_EQ(some.size(), 13 * std::string("Window OK at C0000-C3FFFH \r\n").size());
    for (const char* gone : {"C0000", "E0000", "FC000"}) EXPECT_EQ(some.find(gone), std::string::npos) << gone;
    EXPECT_NE(some.find("Window OK at C4000-C7FFFH \r\n"), std::string::npos);

    setShadow(0xFFFF, 0);
    ShowFreeWindowBlocks();
    EXPECT_EQ(TakeConsoleOutput(), "");
}

TEST_F(SystemUnits, IoChipSelectLine) {
    WriteConfigWord(0x1C, 0x02F8);
    WriteConfigByte(0x1E, 0x7);
    ReadIoChipSelect(2);
    ShowIoChipSelect(2);
    EXPECT_EQ(TakeConsoleOutput(), "iocs2 Base = 02F8H Control = 07H \r\n");
}

TEST_F(SystemUnits, PwmRegisters) {
    SetPwmRegisters(0x55, true, 1);
    // The flag is bit 1 of register 8, while bit 0 is set either way: 3 with it, 1 without.
    EXPECT_EQ(ReadConfigByte(8), 3);
    EXPECT_EQ(ReadConfigByte(6), 0x55);
    EXPECT_EQ(ReadConfigWord(4), 1);
    SetPwmRegisters(0x55, false, 1);
    EXPECT_EQ(ReadConfigByte(8), 1);
}

TEST_F(SystemUnits, PostCodesAsPackedDecimal) {
    board::Board& b = HostBoard();
    // The number is decimal and is split into digit pairs, so 1234 shows as 12H and 34H and not as
    // its binary form 04D2H.
    ShowPostCode(1234, PostUpperPair);
    ShowPostCode(5678, PostLowerPair);
    EXPECT_EQ(b.PostDisplay(3), 0x12);
    EXPECT_EQ(b.PostDisplay(2), 0x34);
    EXPECT_EQ(b.PostDisplay(1), 0x56);
    EXPECT_EQ(b.PostDisplay(0), 0x78);
    // Leading zeros are written too, or the 12H of the earlier code would remain on display 3.
    ShowPostCode(7, PostUpperPair);
    EXPECT_EQ(b.PostDisplay(3), 0x00);
    EXPECT_EQ(b.PostDisplay(2), 0x07);
    ShowPostCode(9999, PostLowerPair);
    EXPECT_EQ(b.PostDisplay(1), 0x99);
}

TEST_F(SystemUnits, WaitsFollowTheBoardClock) {
    board::Board& b = HostBoard();
    uint64_t t0 = b.NowNs();
    WaitSeconds(0);
    EXPECT_LT(b.NowNs() - t0, 10'000u);  // one or two clock reads
    t0 = b.NowNs();
    WaitSeconds(2);
    // Time is the board's own, so the bounds can be tight: at most 1 ms short and less than 2 ms
    // over.
    EXPECT_GE(b.NowNs() - t0, 1'999'000'000u);
    EXPECT_LT(b.NowNs() - t0, 2'002'000'000u);
}

TEST_F(SystemUnits, PeekDoesNotCarryIntoTheSegment) {
    PokeByte(0x2000, 0xFFFF, 0xA5);
    PokeByte(0x3000, 0x0000, 0x5A);
    // 2000:FFFF and 2FFF:000F both name 2FFFFH, and 3000:0000 is the byte right after it, so an
    // offset that slipped by one would return the wrong value.
    EXPECT_EQ(PeekByte(0x2000, 0xFFFF), 0xA5);  // linear 2FFFFH
    EXPECT_EQ(PeekByte(0x2FFF, 0x000F), 0xA5);
    EXPECT_EQ(PeekByte(0x3000, 0), 0x5A);
}

TEST_F(SystemUnits, FlatRealModeReachesBeyondSixtyFourKilobytes) {
    EnterFlatRealMode(FlatDescriptorTable);
    // The usual real-mode limit is FFFFH; the raised one lets a single 32-bit offset such as
    // FFFF5H reach its byte.
    EXPECT_EQ(HostBoard().FsLimit(), 0xFFFFFFFFu);
    EXPECT_EQ(ReadLinearByte(0xFFFF5), '1');  // the BIOS date code
    EXPECT_EQ(InByte(0x92) & 2, 2);          // A20 open
}

struct HexCase {
    const char* text;
    bool converts;
    uint32_t value;
};

TEST(NumberConversions, HexadecimalAsPercentLx) {
    // Conversion stops at the first character that is not a digit, so 12G4 gives 12H. A bare 0x
    // counts as zero, a minus sign gives the two's complement, and of nine digits the low 32 bits
    // remain.
    const HexCase cases[] = {
        {"1c000", true, 0x1C000}, {"0x2000", true, 0x2000}, {"12G4", true, 0x12}, {"", false, 0},
        {"  AAAA", true, 0xAAAA}, {"aaaa", true, 0xAAAA},  {"0aaaa", true, 0xAAAA}, {"zz", false, 0},
        {"0x", true, 0},          {"-5", true, 0xFFFFFFFB}, {"123456789", true, 0x23456789}, {"0XfF", true, 0xFF},
    };
    for (const HexCase& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(ParseHex(c.text, &v), c.converts) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(NumberConversions, DecimalAsPercentD) {
    const struct {
        const char* text;
        bool converts;
        int32_t value;
    } cases[] = {{"16384", true, 16384}, {"-5", true, -5}, {" +7x", true, 7}, {"x7", false, 0}, {"-", false, 0}};
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(ParseDecimal(c.text, &v), c.converts) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST_F(SystemUnits, NumberReadersAndTheirDefaults) {
    // The readers below consume these lines in order, so adding or moving a call shifts all later
    // ones. An empty line returns the default, but zz returns 0 even when the default is 41H.
    // 70000 keeps its low 16 bits, 4464.
    testsupport::ScriptKeys("1c000\r\r12G4\r\rzz\r16384\r-5\r\r70000\r");
    EXPECT_EQ(ReadHexLong(), 0x1C000u);
    EXPECT_EQ(ReadHexLong(), 0u);
    EXPECT_EQ(ReadHexLong(), 0x12u);
    EXPECT_EQ(ReadHexWord(0x41), 0x41);
    EXPECT_EQ(ReadHexWord(0x41), 0);
    EXPECT_EQ(ReadDecimal(0), 16384);
    EXPECT_EQ(ReadDecimal(0), -5);
    EXPECT_EQ(ReadDecimal(32), 32);
    EXPECT_EQ(ReadDecimal(0), int16_t(70000 & 0xFFFF));
}

TEST_F(SystemUnits, PressAnyKeyAndRequires) {
    // Two keys are needed: x for the direct call and y for the pause inside RequireTorvane.
    testsupport::ScriptKeys("xy");
    EXPECT_EQ(PressAnyKey(true), 'x');
    EXPECT_EQ(TakeConsoleOutput(), "\r\n<cursor 24,0>Press Any Key to Continue");
    ChipId = TorvaneChipId;
    ShowRequiresTorvane();
    EXPECT_EQ(TakeConsoleOutput(), "\r\n");
    ChipId = 0xFFFF;
    ShowRequiresTorvane();
    RequireTorvane();
    EXPECT_EQ(TakeConsoleOutput(),
              " (Requires Torvane Chip)\r\nExecution Chip not Torvane - Operation Not Performed\r\n<cursor 24,0>Press Any Key to Continue");
    ChipId = TorvaneChipId;
}

TEST(Formatter, Conversions) {
    const struct {
        // Holds a copy of the text, because each buffer ends with its lambda. The eight-byte
        // buffer keeps seven characters and the terminating zero.
        std::string got;
        const char* want;
    } cases[] = {
        {[] { char b[64]; FormatText(b, sizeof b, "%08lX:%04XH", 0x1C000ul, 0x10u); return std::string(b); }(), "0001C000:0010H"},
        {[] { char b[64]; FormatText(b, sizeof b, "0x%2.2x ", 0xC3); return std::string(b); }(), "0xc3 "},
        {[] { char b[64]; FormatText(b, sizeof b, "%04i|%i|%d", 7, -12, 0); return std::string(b); }(), "0007|-12|0"},
        {[] { char b[64]; FormatText(b, sizeof b, "%0lXH|%03lX|%04ld", 0ul, 0xDCul, 220l); return std::string(b); }(), "0H|0DC|0220"},
        {[] { char b[64]; FormatText(b, sizeof b, "%06lX|%05lX|%li", 0xF000ul, 0xFC000ul, -3l); return std::string(b); }(), "00F000|FC000|-3"},
        {[] { char b[64]; FormatText(b, sizeof b, "%c%s%%|%x", 'A', "bc", 0xABCDu); return std::string(b); }(), "Abc%|abcd"},
        {[] { char b[64]; FormatText(b, sizeof b, "%4d|%-4d|%lX", 42, 42, 0xFFFFFFFFul); return std::string(b); }(), "  42|42  |FFFFFFFF"},
        {[] { char b[8]; FormatText(b, sizeof b, "%s", "longer than eight"); return std::string(b); }(), "longer "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}
