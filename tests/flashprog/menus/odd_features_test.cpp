// Main-menu item 2 of the real flashprog on the simulated board: the menu,
// the refusals, the test file, the programming chip select, the read loop,
// the ISA clock divisor, flash lines, the date code and north bridge, the
// I/O chip selects and the write test.
#include <algorithm>
#include <sys/stat.h>

#include "diag_run.h"

using namespace diag;

namespace {

const char kClear[] = "\x1b[0m\x1b[2J\x1b[1;1H";
// The last line of the menu, so whatever follows it is the answer to the next key. Responses
// splits the output here.
const char kMenuEnd[] = "        W - Write Test \r\n";
const char kRefusal[] = "Execution Chip not Torvane - Operation Not Performed\r\n";

// The chip select number appears in items 3, 4 and 5. The note follows the items that need a
// Torvane, so items 2, Q and W go without it.
std::string Menu(int cs, const char* note) {
    std::string n = std::to_string(cs);
    std::string r = std::string(note) + "\r\n";
    return std::string(kClear) +
           "\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n"
           "                         Odd and Random Features Menu\r\n"
           "\r\n\n Enter Selection\r\n\n"
           "        1 - Set Pulse Width Modulator to 16KHz" + r +
           "        2 - Write Test File to Disk with 0-1-2-3 in Each 64K Block\r\n"
           "        3 - Display the Memory Window Settings for MEM_CS" + n + r +
           "        4 - Set MEMCS" + n + " for AMD Flash" + r +
           "        5 - Read from MEMCS" + n + " Test for MEMCS" + n + " with Scope" + r +
           "        6 - Step Through ISA Bus Clock Divisors" + r +
           "        9 - Display Elements of AMD Flash" + r +
           "        D - Debug Memory Holes" + r +
           "        I - Display IO Chip Select Registers" + r +
           "        Q - GOTO Main Menu\r\n" + kMenuEnd;
}

// What each item printed: the text after each drawing of the menu, up to
// the next drawing of a menu.
std::vector<std::string> Responses(const std::string& out) {
    std::vector<std::string> responses;
    for (const std::string& piece : Pieces(out, kMenuEnd)) {
        std::string after = piece.substr(std::string(kMenuEnd).size());
        // Items also clear the screen in the middle of their own output, so the cut needs the
        // title line after the clear. When no further menu follows, find gives npos and the whole
        // rest is kept.
        responses.push_back(after.substr(0, after.find(std::string(kClear) + "\r\n        Torvane")));
    }
    return responses;
}

// The last value written to each memory window register ("outb 0218 II"
// then "outl 021a VVVVVVVV"), by register index.
std::map<unsigned, unsigned> WindowRegisters(const std::string& trace) {
    // Later writes replace earlier ones in the map, so the result is the state at the end of the
    // run. A register that was never written has no entry.
    std::map<unsigned, unsigned> registers;
    std::vector<std::string> lines = Lines(trace);
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        // An index write counts only when the very next trace line is the 32-bit data write. Both
        // prefixes are 10 characters long, so substr(10) starts at the value.
        if (lines[i].rfind("outb 0218 ", 0) != 0 || lines[i + 1].rfind("outl 021a ", 0) != 0) continue;
        unsigned index = std::stoul(lines[i].substr(10), nullptr, 16);
        // The range holds three 4-byte registers for each of the four chip selects: 26H + 12 × 4 =
        // 56H.
        if (index >= 0x26 && index < 0x56) registers[index] = std::stoul(lines[i + 1].substr(10), nullptr, 16);
    }
    return registers;
}

// Lines come back in trace order, so an index into the result is also the position in time.
std::vector<std::string> Matching(const std::string& trace, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(trace))
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// The address is paragraph × 16 + offset: 1C000H:0000H is byte 1C0000H of the image. All 16 bytes
// must lie inside flash, as the index is not checked.
std::string FlashLine(uint32_t paragraph, uint16_t offset, const std::vector<uint8_t>& flash) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X:%04XH ", paragraph, offset);
    std::string line = text;
    for (int i = 0; i < 16; i++) {
        std::snprintf(text, sizeof text, " %02XH", flash[paragraph * 16 + offset + i]);
        line += text;
    }
    return line + "\r\n";
}

}  // namespace

class OddFeatures : public testsupport::OnEachBuild {};

// Each refused item is followed by a space for its key prompt. Item 2 is left out of the refused
// keys because it works on any chip.
TEST_P(OddFeatures, MenuOnTorvaneAndRefusalsOnOtherChips) {
    FlashprogRun torvane;
    std::string out = torvane.Run("2QQ");
    EXPECT_NE(out.find(Menu(0, "")), std::string::npos);

    FlashprogRun other;
    other.Set("TORVANE_CHIP_ID", "4321");
    out = other.Run("21 3 4 5 6 9 D I W Qq");
    EXPECT_NE(out.find(Menu(0, " (Requires Torvane Chip)")), std::string::npos);
    std::string refusal = kRefusal + std::string(kPressAnyKey);
    // One entry for each item key in the order typed, then an empty one for the menu that Q
    // leaves. Comparing the whole list also catches a menu drawn once too often or an item that
    // prints something extra.
    std::vector<std::string> expected = {
        "\r\n\n\nSet Pulse Width Modulator as Test of Brenlow Logic (16KHz, 1/3 duty cycle)\r\n" + refusal,
        "\r\n\n\n Display the Memory Window Settings for MEM_CS0\r\n" + refusal,
        refusal,
        "\r\n\n\n DOING READS FOR CHIP SELECT TESTING\r\n" + refusal,
        "\r\n\n\n Step Through ISA Bus Clock Divisors to 3 \r\n" + refusal,
        refusal,
        "\r\n\n Debug Memory Holes - Some Experimental Code in Here...\r\n" + refusal,
        refusal,
        "\r\n\n\n Debugging: Write Test Selected MEMCS0 Pages \r\n" + refusal,
        "",  // Q
    };
    EXPECT_EQ(Responses(out), expected);
}

// A at the main menu turns advanced mode on. Without it, key 2 only draws the menu again, which
// gives one empty response for the 2 and another for the Q.
TEST_P(OddFeatures, TestFileOnlyInAdvancedModeOnAnyChip) {
    FlashprogRun plain;
    std::string out = plain.Run("22QQ");
    EXPECT_EQ(Responses(out), (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(testsupport::FileExists(plain.File("crcBIOS")));
    EXPECT_FALSE(testsupport::FileExists(plain.File("CRCBIOS")));

    FlashprogRun other;
    other.Set("TORVANE_CHIP_ID", "0000");
    out = other.Run("A22 QQ");
    EXPECT_EQ(Responses(out)[0], "\r\n\n\n Write Test File to Disk with 0-1-2-3 in Each 64K Block\r\n" +
                                     std::string(kPressAnyKey));
    // DOS keeps file names in upper case.
    std::vector<uint8_t> file = testsupport::ReadFile(other.File(OnDos() ? "CRCBIOS" : "crcBIOS"));
    // Four quarters of 65,536 bytes each. This has to stop the test on a wrong size, because the
    // loop below forms iterators up to the fourth quarter's end.
    ASSERT_EQ(file.size(), 262144u);
    // Quarter q is filled with 4 + q, so the bytes are 04H, 05H, 06H and 07H, not the 0-1-2-3 of
    // the menu text.
    for (size_t q = 0; q < 4; q++) {
        SCOPED_TRACE(q);
        EXPECT_TRUE(std::all_of(file.begin() + q * 0x10000, file.begin() + (q + 1) * 0x10000,
                                [q](uint8_t b) { return b == 4 + q; }));
    }

    // A name that cannot be created (a directory is there).
    FlashprogRun blocked;
    // The directory takes the name before the program starts, so creating the file fails. The item
    // must report that and still reach its key prompt.
    ASSERT_EQ(mkdir(blocked.File("crcBIOS").c_str(), 0755), 0);
    out = blocked.Run("A22 QQ");
    EXPECT_EQ(Responses(out)[0], "\r\n\n\n Write Test File to Disk with 0-1-2-3 in Each 64K Block\r\n"
                                 "The file 'crcBIOS' was not created\n" +
                                     std::string(kPressAnyKey));
}

// The keys pick item 4, answer 2, pass the key prompt, show item 3 and leave. The main-menu choice
// is the second argument of Run, so the keys begin inside the menu.
TEST_P(OddFeatures, ChipSelectTwoForProgramming) {
    FlashprogRun board;
    board.Trace();
    // Batch mode: the windows stay as the item left them.
    std::string out = board.Run("42 3 Q", "2");
    std::vector<std::string> responses = Responses(out);
    ASSERT_EQ(responses.size(), 3u);
    // The 64K window is shown as size 0000F000, the offset of its last 4 KB page: D0000H + F000H +
    // FFFH gives the end address DFFFFH.
    EXPECT_EQ(responses[0],
              "Current CS for Programming the AMD is MEM_CS0 - to change enter value (0-1-2-3) or CR no Change:"
              "\r\n\n\n Disable All Four MEM_CS\r\n and Set and Display the Memory Window Settings for MEM_CS2\r\n"
              "Set and Display the Memory Window Settings for MEM_CS2\r\n"
              "mem_cs2 Window Address Range = 000D0000 - 000DFFFF \r\n"
              "mem_cs2 Window Size = 0000F000 or 64K \r\n"
              "mem_cs2 page = 00000000. Torvane Address 000D0000 = Flash Address 0 \r\n"
              "memory control = 0034  RW  8-BIT  Use ISA 19:0  Memory Events = 00 no event\r\n" +
                  std::string(kPressAnyKey));
    // The menu now names chip select 2; item 3 still shows chip select 0.
    EXPECT_NE(out.find(Menu(2, "")), std::string::npos);
    // Item 4 closed all four windows before opening the one for chip select 2, so chip select 0
    // reads as disabled here.
    EXPECT_EQ(responses[1], "\r\n\n\n Display the Memory Window Settings for MEM_CS0\r\nmem_cs0 disabled\r\n" +
                                std::string(kPressAnyKey));

    std::map<unsigned, unsigned> windows = WindowRegisters(board.TraceText());
    std::map<unsigned, unsigned> expected = {
        {0x26, 0}, {0x2A, 0}, {0x2E, 0},            // chip select 0
        {0x32, 0}, {0x36, 0}, {0x3A, 0},            // chip select 1
        {0x3E, 0xD0000}, {0x42, 0xF000}, {0x46, 0},  // chip select 2: the flash window
        {0x4A, 0}, {0x4E, 0}, {0x52, 0},            // chip select 3
    };
    // The whole map is compared, so the closed chip selects must have been written with 0
    // explicitly. A register left untouched would be missing from the map and fail the test.
    EXPECT_EQ(windows, expected);
}

// Enter and a digit outside 0 to 3 both keep chip select 0, yet the item still closes the windows
// and sets up the flash window again.
TEST_P(OddFeatures, ChipSelectKeptOnEnterOrOtherKeys) {
    for (const char* key : {"\r", "7"}) {
        // The key is shown as a number, 13 or 55, since a carriage return would be unreadable in a
        // failure message.
        SCOPED_TRACE(int(key[0]));
        FlashprogRun board;
        board.Trace();
        std::string out = board.Run(std::string("4") + key + " Q", "2");
        EXPECT_NE(out.find("Disable All Four MEM_CS\r\n and Set and Display the Memory Window Settings for MEM_CS0\r\n"
                           "Set and Display the Memory Window Settings for MEM_CS0\r\n"
                           "mem_cs0 Window Address Range = 000D0000 - 000DFFFF \r\n"),
                  std::string::npos);
        // Two drawings, one before item 4 and one after it, both naming chip select 0.
        EXPECT_EQ(Pieces(out, Menu(0, "")).size(), 2u);
        std::map<unsigned, unsigned> windows = WindowRegisters(board.TraceText());
        // Chip select 1 was open at C8000H on start; now only the flash window is.
        EXPECT_EQ(windows[0x26], 0xD0000u);
        EXPECT_EQ(windows[0x2A], 0xF000u);
        EXPECT_EQ(windows[0x2E], 0u);
        // 36H, 42H and 4EH are the size registers of chip selects 1, 2 and 3, the counterparts of
        // 2AH above. Zero there goes with a closed window.
        EXPECT_EQ(windows[0x36], 0u);
        EXPECT_EQ(windows[0x42], 0u);
        EXPECT_EQ(windows[0x4E], 0u);
    }
}

TEST_P(OddFeatures, IsaClockDivisorStepsToSevenAndStaysThere) {
    FlashprogRun board;
    board.Trace();
    // Each pass types 6, eight step keys for the divisors 0 to 7, and a space for the key prompt.
    // The second pass shows that the register keeps its value after the item ends.
    std::string out = board.Run("6abcdefgh 6abcdefgh Q", "2");
    std::string steps;
    for (int d = 0; d < 8; d++) steps += "Divisor is Now " + std::to_string(d) + " - Press Key to Step";
    EXPECT_EQ(Responses(out)[0], "\r\n\n\n Step Through ISA Bus Clock Divisors to 3 \r\n" + steps + kPressAnyKey);

    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; pass++) {
        for (int d = 0; d < 8; d++) {
            char read[32], write[32];
            // The register starts at 3 and afterwards holds what was written last.
            std::snprintf(read, sizeof read, "inb 0cfc %02x", pass == 0 && d == 0 ? 3 : (d + 7) % 8);
            // After the first read, the value read is the one written a step earlier: (d + 7) % 8
            // is 4 for d = 5. For d = 0 in the second pass it is 7, left by the end of the first.
            std::snprintf(write, sizeof write, "outb 0cfc %02x", d);
            // Each step selects the register once through the PCI address port, then reads and
            // writes its byte through the data port. In 80009050H, bit 31 enables the access and
            // the low byte selects register 50H.
            expected.insert(expected.end(), {"outl 0cf8 80009050", read, write});
        }
    }
    std::vector<std::string> pci;
    // The spaces around the port numbers keep the same digits from matching inside a longer field.
    // Since the filtered list is compared as a whole, other PCI accesses during the run would fail
    // the test too.
    for (const std::string& line : Lines(board.TraceText()))
        if (line.find(" 0cf8 ") != std::string::npos || line.find(" 0cfc ") != std::string::npos) pci.push_back(line);
    EXPECT_EQ(pci, expected);
}

TEST_P(OddFeatures, DateCodeAndNorthBridge) {
    FlashprogRun board;
    board.Trace();
    std::string out = board.Run("D Q", "2");
    // The memory line starts five bytes before the date, so the date's eight characters and their
    // terminating zero are its sixth to fourteenth bytes. Both date lines must stop at that zero.
    EXPECT_EQ(Responses(out)[0],
              "\r\n\n Debug Memory Holes - Some Experimental Code in Here...\r\n"
              "Host Machine ROM Date Code (Old Way) = 12/22/26\r\n"
              "Host Machine ROM Date Code (FS Way) = 12/22/26\r\n"
              "Mem000FFFF0 =  EAH 5BH E0H 00H F0H 31H 32H 2FH 32H 32H 2FH 32H 36H 00H FCH FFH\r\n"
              "North Bridge RevisionID Register = 0002H\r\n"
              "North Bridge Programmable Region 1 Register = 0000H\r\n"
              "North Bridge Programmable Region 2 Register = 0000H\r\n"
              "North Bridge Programmable Region 3 Register = 0000H\r\n"
              "North Bridge Programmable Region 4 Register = 0000H\r\n"
              "North Bridge Programmable Region Control Register = 0000H\r\n"
              "North Bridge Cacheability Override Register = 0000H\r\n"
              "North Bridge Shadow RAM Read Enable Control Register = F003H\r\n"
              "North Bridge Shadow RAM Write Enable Control Register = 0000H\r\n"
              "Window OK at C8000-CBFFFH \r\nWindow OK at CC000-CFFFFH \r\nWindow OK at D0000-D3FFFH \r\n"
              "Window OK at D4000-D7FFFH \r\nWindow OK at D8000-DBFFFH \r\nWindow OK at DC000-DFFFFH \r\n"
              "Window OK at E0000-E3FFFH \r\nWindow OK at E4000-E7FFFH \r\nWindow OK at E8000-EBFFFH \r\n"
              "Window OK at EC000-EFFFFH \r\n" +
                  std::string(kPressAnyKey));

    // Flat real mode first, then the nine date bytes twice and the last
    // sixteen bytes below 1 MB: nothing else of the memory is read.
    std::string trace = board.TraceText();
    // The processor enters protected mode (bit 0 of CR0 set), loads FS with selector 8 while that
    // mode is on, and leaves it again. FS keeps the limit from the descriptor, which lets
    // real-mode code reach beyond 64 KB. Bit 1 written to port 92H opens address line A20.
    std::vector<std::string> order = {"lgdt", "cr0 00000011", "fs 0008", "cr0 00000010", "outb 0092 02", "rdb"};
    size_t at = 0;
    for (const std::string& step : order) {
        // The newline before the step ties the match to the start of a line. The search moves on
        // from each match, so the steps must come in this order, though other lines may stand
        // between them.
        size_t next = trace.find("\n" + step, at);
        ASSERT_NE(next, std::string::npos) << step;
        at = next + 1;
    }
    std::vector<std::string> reads;
    // Skips "rdb " and keeps the eight address digits; the value read is not checked here.
    for (const std::string& line : Matching(trace, "rdb ")) reads.push_back(line.substr(4, 8));
    std::vector<std::string> expected;
    // Both ends are included: FFFF5H to FFFFDH gives nine addresses, and the three calls together
    // give 9 + 9 + 16 = 34 reads.
    auto add = [&expected](unsigned from, unsigned to) {
        char address[16];
        for (unsigned a = from; a <= to; a++) {
            std::snprintf(address, sizeof address, "%08x", a);
            expected.push_back(address);
        }
    };
    add(0xFFFF5, 0xFFFFD);
    add(0xFFFF5, 0xFFFFD);
    add(0xFFFF0, 0xFFFFF);
    EXPECT_EQ(reads, expected);
}

TEST_P(OddFeatures, ReadLoopForScopeCountsOnThePostDisplay) {
    FlashprogRun board;
    board.Trace();
    std::string out = board.Run("5 Q", "2");
    EXPECT_EQ(Between(Responses(out)[0], "\r\n\n\n DOING READS FOR CHIP SELECT TESTING\r\n", "\r\n"),
              "\r\n\n\n DOING READS FOR CHIP SELECT TESTING\r\n"
              "mem_cs0 Window Address Range = 000E0000 - 000EFFFF ");
    std::string trace = board.TraceText();
    // Drops everything before the loop's first read, so that element n of the port lists below
    // belongs to pass n.
    trace = trace.substr(trace.find("rdb 000d0000"));
    EXPECT_EQ(Matching(trace, "rdb 000d0000").size(), 10000u);
    std::vector<std::string> upper = Matching(trace, "outb 0083 "), lower = Matching(trace, "outb 0082 ");
    ASSERT_EQ(upper.size(), 10000u);
    ASSERT_EQ(lower.size(), 10000u);
    // The counter goes out as decimal digits, two to a port: the upper pair to 83H and the lower
    // to 82H. Pass 1234 therefore writes 12 and 34, and the last of the 10,000 passes writes 99
    // and 99.
    EXPECT_EQ(upper[0] + lower[0], "outb 0083 00outb 0082 00");
    EXPECT_EQ(upper[1234] + lower[1234], "outb 0083 12outb 0082 34");
    EXPECT_EQ(upper.back() + lower.back(), "outb 0083 99outb 0082 99");
    // The count ends at 9999, so four digits are enough and the third port stays untouched.
    EXPECT_TRUE(Matching(trace, "outb 0081 ").empty());
}

TEST_P(OddFeatures, PulseWidthModulatorAndIoChipSelects) {
    FlashprogRun board;
    board.Trace();
    std::string out = board.Run("1 I    Q", "2");
    std::vector<std::string> responses = Responses(out);
    ASSERT_GE(responses.size(), 2u);
    EXPECT_EQ(responses[0], "\r\n\n\nSet Pulse Width Modulator as Test of Brenlow Logic (16KHz, 1/3 duty cycle)\r\n" +
                                std::string(kPressAnyKey));
    std::string trace = board.TraceText();
    // The match is one unbroken run of lines, so no other bus access may come between an index
    // write and its data. Port 0218H takes the index, 0219H byte data and 021AH the wider data.
    EXPECT_NE(trace.find("outb 0218 08\noutb 0219 03\noutb 0218 06\noutb 0219 55\noutb 0218 04\noutw 021a 0001\n"),
              std::string::npos);
    // Item I: one screen for each I/O chip select.
    std::string screens = Between(out, "\x1b[6;1Hiocs0", "\x1b[0m\x1b[2J\x1b[1;1H\r\n        Torvane");
    // Every screen is cleared and its line placed at row 6. The piece taken from the output begins
    // after the first clear, so only the last three screens have one in front.
    const std::string clear = std::string(kClear) + "\x1b[6;1H";
    EXPECT_EQ(screens, "\x1b[6;1Hiocs0 Base = 0300H Control = 05H \r\n" + std::string(kPressAnyKey) + clear +
                           "iocs1 Base = 0378H Control = 01H \r\n" + kPressAnyKey + clear +
                           "iocs2 Base = 0000H Control = 00H \r\n" + kPressAnyKey + clear +
                           "iocs3 Base = 0000H Control = 00H \r\n" + kPressAnyKey);
}

// The keys visit the menu twice, first in normal and then in advanced mode, with item 9 run twice
// on each visit. That makes six responses; numbers 2 and 5 belong to the Q keys and are not
// compared.
TEST_P(OddFeatures, FlashLinesWithAndWithoutOffset) {
    std::vector<uint8_t> flash = testsupport::ErasedFlash();
    // 32 counting bytes cover two display lines, so a line that starts at the wrong offset shows
    // different values.
    for (int i = 0; i < 0x20; i++) flash[0x10000 + i] = uint8_t(i);
    for (int i = 0; i < 16; i++) flash[0x1E0000 + i] = uint8_t(0xA0 + i);
    std::string opening = "\r\n\n\n9. (Debugging) Display Elements of AMD Flash \r\n" + FlashLine(0x1C000, 0, flash) +
                          FlashLine(0x1D000, 0, flash) + FlashLine(0x1E000, 0, flash) + FlashLine(0x1F000, 0, flash);
    const std::string prompt = "Enter Sector SEG value or aaaa to quit: ";
    // aaaa would also read as a hexadecimal segment, but it ends the item in either case of
    // letters. The screen is cleared before the key prompt.
    const std::string end = prompt + "aaaa\r" + kClear + kPressAnyKey;

    FlashprogRun board;
    board.SetFlash(flash);
    std::string out = board.Run("29aaaa\r 91000\raaaa\r QA29AAAA\r 91000\r10\r1001\r\raaaa\r QQ");
    std::vector<std::string> responses = Responses(out);
    ASSERT_EQ(responses.size(), 6u);
    EXPECT_EQ(responses[0], opening + end);
    // Outside advanced mode no offset is asked: the line starts at offset 0.
    EXPECT_EQ(responses[1], opening + prompt + "1000\r" + FlashLine(0x1000, 0, flash) + end);
    EXPECT_EQ(responses[3], opening + prompt + "AAAA\r" + kClear + kPressAnyKey);
    // 1000H:0010H and 1001H:0000H are the same address, 10010H, so both lines show the bytes 10H
    // to 1FH under different labels. An empty offset counts as 0.
    EXPECT_EQ(responses[4], opening + prompt + "1000\r\r\nEnter OFFSET value: 10\r" + FlashLine(0x1000, 0x10, flash) +
                                prompt + "1001\r\r\nEnter OFFSET value: \r" + FlashLine(0x1001, 0, flash) + end);
}

TEST_P(OddFeatures, WriteTestRefusedDeclinedAndRun) {
    FlashprogRun other;
    other.Set("TORVANE_CHIP_ID", "1000");
    other.Run("2W QQ");
    EXPECT_EQ(other.Flash(), testsupport::ErasedFlash());

    std::vector<uint8_t> flash = testsupport::ErasedFlash();
    // Only the first byte of each sector is written, so data beside it at offset 1 does not stand
    // in the way and must survive.
    flash[0x1C0001] = 0x11;
    flash[0x1D0000] = 0x00;  // not erased: refused, stays as it is
    FlashprogRun board;
    board.SetFlash(flash);
    // Item 4 with Enter opens the flash window writable; then W is declined once, then run.
    std::string out = board.Run("24\r WxWW QQ");
    std::vector<std::string> responses = Responses(out);
    ASSERT_GE(responses.size(), 3u);
    const std::string title = "\r\n\n\n Debugging: Write Test Selected MEMCS0 Pages \r\n"
                              "This will require you to REFLASH the BIOS. Enter W to Continue Write Test: ";
    // Declining returns to the menu without a key prompt, which is why no space follows the x in
    // the keys.
    EXPECT_EQ(responses[1], title + "x");

    std::vector<uint8_t> after = flash;
    after[0x1C0000] = 0x12;
    after[0x1E0000] = 0x56;
    after[0x1F0000] = 0x78;
    auto lines = [](const std::vector<uint8_t>& f) {
        return FlashLine(0x1C000, 0, f) + FlashLine(0x1D000, 0, f) + FlashLine(0x1E000, 0, f) + FlashLine(0x1F000, 0, f);
    };
    // The lines are drawn once before the writes and once after. The first dot is the byte at
    // 1C0000H; the refusal at 1D0000H does not end the test, and the two dots after it are 1E0000H
    // and 1F0000H.
    EXPECT_EQ(responses[2], title + "W\r\n" + lines(flash) + "." +
                                "\r\nCannot Write to Flash at 0001D000H:0000H -- target not erased (data= 00H)\r\n" +
                                ".." + lines(after) + kPressAnyKey);
    // Comparing the whole image shows that the declined run wrote nothing and that the refused
    // byte kept its 00H.
    EXPECT_TRUE(board.Flash() == after);
}

FLASHPROG_ON_EACH_BUILD(OddFeatures);
