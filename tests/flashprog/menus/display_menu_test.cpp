// The display menu on the real binary: the flash scan, the hex display
// and the window display.
#include "extrom_fixture.h"

using namespace extrom;
using namespace testsupport;

namespace {

class DisplayMenu : public BoardRun {};

std::string Menu(bool torvane = true) {
    const std::string note = torvane ? "\r\n" : " (Requires Torvane Chip)\r\n";
    return std::string(kClear) + kTitle + "                               Display Menu\r\n" +
           "\r\n\n Enter Selection\r\n\n" + "        1 - Scan Through MEMCS0 Sectors and Display Data Structures" +
           note + "        2 - Hex Display Any Part of AMD Flash Chip" + note +
           "        M - Display Memory Page Registers" + note + "        Q - GOTO Main Menu\r\n";
}

const char kScanTitle[] = "\r\n\n\n1 - Step Through MEMCS0 Sectors and Display Status \r\n";
const char kHexTitle[] = "\r\n\n\n2 - Display Any Part of AMD Flash Chip \r\n";

// The scan's text, with the given text after each block's Address line.
std::string ScanText(const std::map<uint32_t, std::string>& blocks) {
    std::string text = kScanTitle;
    for (uint32_t a = 0; a < 0x200000; a += 0x10000) {
        auto it = blocks.find(a);
        text += "\r\nAddress " + Hex(a, 5) + "H " + (it == blocks.end() ? std::string("NO DATA ") : it->second);
        if (a == 0x100000) text += " - hit any key to continue\r\n\n ";
    }
    return text + "\r\n" + kKeyPrompt;
}

std::string RomLine(uint32_t address, const std::string& size, const std::string& verdict) {
    return "\r\n    Extension ROM at " + Hex(address, 8) + "H Size " + size + "H Bytes Checksum " + verdict;
}

TEST_P(DisplayMenu, ScanOfAnErasedFlash) {
    RunResult r = Run("11  qq");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(Menu() + ScanText({}) + Menu() + kClear + kTitle), std::string::npos) << r.out;
}

TEST_P(DisplayMenu, ScanListsTheRomsOnTheGrid) {
    Place(0x3F000, MakeRom(4));                    // good, at the top of its block
    Place(0x50800, MakeRom(2, {0xCB}, 1, SIZE_MAX, 9));  // its sum is 9
    flash[0x6FFFF] = 0x00;                           // the last byte is not examined
    flash[0x70010] = 0x12;                           // data, but no ROM
    Place(0x8F800, MakeRom(8));                    // 4 KB from F800H: runs past the page
    Place(0x90400, MakeRom(1));                    // off the 2 KB grid
    Place(0xA0000, MakeRom(128));                  // the whole 64 KB page
    Place(0xB0000, MakeRom(4, {0xCB}, 2));
    Place(0xB0800, MakeRom(4, {0xCB}, 3));
    Place(0x1F0000, {0x55, 0xAA, 0x00});           // length 0
    RunResult r = Run("11  qq");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::map<uint32_t, std::string> blocks = {
        {0x30000, RomLine(0x3F000, "0800", "OK")},
        {0x50000, RomLine(0x50800, "0400", "Error")},
        {0x70000, ""},
        {0x80000, RomLine(0x8F800, "1000", "Not Checked - Image Runs Past End of 64K Page")},
        {0x90000, ""},
        {0xA0000, RomLine(0xA0000, "10000", "OK")},
        {0xB0000, RomLine(0xB0000, "0800", "OK") + RomLine(0xB0800, "0800", "OK")},
        {0x1F0000, RomLine(0x1F0000, "0000", "OK")},
    };
    EXPECT_NE(r.out.find(Menu() + ScanText(blocks) + Menu()), std::string::npos) << r.out;
    EXPECT_TRUE(after == flash);
}

std::string HexLines(uint32_t paragraph, uint32_t from, uint32_t to, const std::vector<uint8_t>& flash) {
    std::string text;
    for (uint32_t o = from; o <= to; o += 16) {
        text += Hex(paragraph, 8) + ":" + Hex(o, 4) + "H ";
        for (uint32_t i = 0; i < 16; i++) text += " " + Hex(flash[paragraph * 16 + o + i], 2) + "H";
        text += "\r\n";
    }
    return text;
}

std::string HexHead(const std::string& seg, const std::string& offset) {
    return std::string(kHexTitle) + "Enter Sector SEG value 64K boundary (D000, 1F000, etc.): " + seg + "\r" +
           "\r\nEnter Starting OFFSET value: " + offset + "\r";
}

TEST_P(DisplayMenu, HexDisplayMasksAndScreenfuls) {
    for (uint32_t i = 0; i < 0x10000; i++) flash[0x1F0000 + i] = uint8_t(i * 7 + (i >> 8));
    for (uint32_t i = 0; i < 0x10000; i++) flash[0xD0000 + i] = uint8_t(i * 3 + 1);
    const char kMore[] = "\r\n Enter to Continue, Q=quit: ";
    const std::string end = std::string("\r\n") + kKeyPrompt;
    struct Case {
        std::string keys;
        std::string expected;
    };
    const Case cases[] = {
        // Rounded down to 1F000H and 120H; any key but q shows the next screenful.
        {"21F123\r123\rxq ", HexHead("1F123", "123") + HexLines(0x1F000, 0x120, 0x210, flash) + kMore + "x" +
                                   HexLines(0x1F000, 0x220, 0x310, flash) + kMore + "q" + end},
        {"2D000\r\r\rQ ", HexHead("D000", "") + HexLines(0xD000, 0x000, 0x0F0, flash) + kMore + "\r" +
                              HexLines(0xD000, 0x100, 0x1F0, flash) + kMore + "Q" + end},
        // The display ends by itself with the line at FFE0H.
        {"21F000\rFEF0\r ", HexHead("1F000", "FEF0") + HexLines(0x1F000, 0xFEF0, 0xFFE0, flash) + end},
        {"21F000\rFF00\r ", HexHead("1F000", "FF00") + HexLines(0x1F000, 0xFF00, 0xFFE0, flash) + end},
        {"21F000\rFFF5\r ", HexHead("1F000", "FFF5") + HexLines(0x1F000, 0xFFF0, 0xFFF0, flash) + end},
        {"21F000\rFE00\r  ", HexHead("1F000", "FE00") + HexLines(0x1F000, 0xFE00, 0xFEF0, flash) + kMore + " " +
                                 HexLines(0x1F000, 0xFF00, 0xFFE0, flash) + end},
    };
    std::string keys = "1", expected = Menu();
    for (const Case& c : cases) {
        keys += c.keys;
        expected += c.expected + Menu();
    }
    RunResult r = Run(keys + "qq");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

TEST_P(DisplayMenu, WindowDisplayOneWindowAScreen) {
    options.env["TORVANE_MEMCS2"] = "D8000:11000:7000";
    RunResult r = Run("1M    qq");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::string screen = std::string(kClear) + "\x1b[6;1H";
    const char* const first[] = {
        "mem_cs0 Window Address Range = 000E0000 - 000EFFFF \r\n",
        "mem_cs1 Window Address Range = 000C8000 - 000CBFFF \r\n",
        "mem_cs2 Window Address Range = 000D8000 - 000DFFFF \r\n",
        "mem_cs3 disabled\r\n",
    };
    size_t at = r.out.find(Menu());
    ASSERT_NE(at, std::string::npos);
    at += Menu().size();
    for (const char* line : first) {
        SCOPED_TRACE(line);
        ASSERT_EQ(r.out.compare(at, screen.size(), screen), 0) << r.out.substr(at, 200);
        at += screen.size();
        EXPECT_EQ(r.out.compare(at, strlen(line), line), 0) << r.out.substr(at, 200);
        at = r.out.find(kKeyPrompt, at);
        ASSERT_NE(at, std::string::npos);
        at += strlen(kKeyPrompt);
    }
    EXPECT_EQ(r.out.compare(at, Menu().size(), Menu()), 0);
}

TEST_P(DisplayMenu, OtherChipsAreRefused) {
    options.env["TORVANE_CHIP_ID"] = "5678";
    Place(0x30000, MakeRom(4));
    RunResult r = Run("11 2 M qq", true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::string refusal = std::string("Execution Chip not Torvane - Operation Not Performed\r\n") + kKeyPrompt;
    EXPECT_NE(r.out.find(Menu(false) + kScanTitle + refusal + Menu(false) + kHexTitle + refusal + Menu(false) + refusal +
                         Menu(false) + kClear + kTitle),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Trace().find("rdb 000d"), std::string::npos);
    EXPECT_EQ(Trace().find("outb 0218 26"), std::string::npos);
}

}  // namespace

FLASHPROG_ON_EACH_BUILD(DisplayMenu);
