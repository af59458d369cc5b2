// Main-menu item P of the real flashprog: the size aid, the masks and the
// three notations of each register value.
#include "diag_run.h"

using namespace diag;

namespace {

// Types whole calculator sessions into the program and compares the console text that comes back.
// Pass builds the keys for one visit, a test strings visits together and ends with Q, and the
// output is then cut at this title, which opens a visit and so separates one result from the next.
// The expected figures rest on two sums: a size register is the window size less 4 KB, and a page
// is target minus base, kept to 24 bits.
const char kTitle[] = "\r\n\n\nRazuzuv Torvane BIOS Memory Window Setup Calculator \r\n";

// One calculator pass: size-aid entry, base, size, target, then the pause.
std::string Pass(const std::string& aid, const std::string& base, const std::string& size,
                 const std::string& target) {
    // The closing blank answers the pause after the results. Without it the pause would swallow
    // the next key, the P of a following pass or the final Q. An empty argument sends just Enter.
    return "P" + aid + "\r" + base + "\r" + size + "\r" + target + "\r" + " ";
}

}  // namespace

class WindowCalculator : public testsupport::OnEachBuild {};

TEST_P(WindowCalculator, WorkedExampleOnTorvane) {
    FlashprogRun board;
    // For 64 KB the aid gives (64 - 4) * 1024 = F000H. The page is 2000H - DC000H = -DA000H, which
    // in 24 bits is F26000H; its upper twelve bits are F26H, or 3878 decimal.
    std::string out = board.Run(Pass("64", "DC000", "1000", "2000") + "Q");
    // Default shadowing: reads of C0000-C7FFF and F0000-FFFFF.
    std::string expected = std::string(kTitle) +
                           "Window OK at C8000-CBFFFH \r\n"
                           "Window OK at CC000-CFFFFH \r\n"
                           "Window OK at D0000-D3FFFH \r\n"
                           "Window OK at D4000-D7FFFH \r\n"
                           "Window OK at D8000-DBFFFH \r\n"
                           "Window OK at DC000-DFFFFH \r\n"
                           "Window OK at E0000-E3FFFH \r\n"
                           "Window OK at E4000-E7FFFH \r\n"
                           "Window OK at E8000-EBFFFH \r\n"
                           "Window OK at EC000-EFFFFH \r\n"
                           "\r\nHelper: Enter Window Size between 8K and 16384K: 64\r"
                           "\r\n Enter this Value for Size (below) = 00F000H\r\n"
                           "\r\nEnter Desired Window Base in Hex (example DC000) DC000\r"
                           "\r\nEnter Desired Window Size in Hex (example 1000 = 8K, FFF000 = 16 MB 1000\r"
                           "\r\nEnter Flash Target Address in Hex (example 2000 = 8K) 2000\r"
                           "\r\nSize = 00001000H or 001H or 0001 decimal for Size = 8K"
                           "\r\nBase = 000DC000H or 0DCH or 0220 decimal"
                           "\r\nPage = 00F26000H or F26H or 3878 decimal for Flash Offset = 00002000H\r\n\n" +
                           kPressAnyKey;
    // The end marker begins the next screen clear, so the comparison covers the whole visit,
    // echoed entries and pause text included.
    EXPECT_EQ(Between(out, kTitle, "\x1b[0m"), expected);
}

// Both limits are tried from each side: 8 and 16384 give a line, 7 and 16385 do not.
TEST_P(WindowCalculator, SizeAidPrintsOnlyForEightKToSixteenMegabytes) {
    struct Case {
        const char* entry;
        const char* line;  // empty: no size-aid line
    } cases[] = {
        {"64", "00F000H"}, {"8", "001000H"}, {"16384", "FFF000H"}, {"7", ""},
        {"16385", ""},     {"-5", ""},      {"", ""},              {"abc", ""},
    };
    // All cases share one run, so a refused size must leave the later prompts in place, or the
    // keys that follow would land in the wrong fields.
    std::string keys;
    for (const Case& c : cases) keys += Pass(c.entry, "", "", "");
    FlashprogRun board;
    std::vector<std::string> passes = Pieces(board.Run(keys + "Q"), kTitle);
    ASSERT_EQ(passes.size(), std::size(cases));
    for (size_t i = 0; i < passes.size(); i++) {
        SCOPED_TRACE(cases[i].entry);
        const std::string aid = "\r\n Enter this Value for Size (below) = ";
        if (*cases[i].line)
            EXPECT_NE(passes[i].find(aid + cases[i].line + "\r\n\r\nEnter Desired Window Base"), std::string::npos);
        else
            EXPECT_EQ(passes[i].find(aid), std::string::npos);
    }
}

// An entry loses its low twelve bits and everything above bit 23: 12345678H becomes 345000H, and
// 1F0FFFH becomes 1F0000H. The page follows from the masked values, as in 1F0000H - 1DC000H =
// 14000H.
TEST_P(WindowCalculator, EntriesAreMaskedToTheRegisterForm) {
    struct Case {
        const char *base, *size, *target;
        const char* result;
    } cases[] = {
        // Sizes below 4 KB mask to 0; base and page are still computed.
        {"12345678", "FFF", "0",
         "\r\nWindow Disabled Size == 0"
         "\r\nBase = 00345000H or 345H or 0837 decimal"
         "\r\nPage = 00CBB000H or CBBH or 3259 decimal for Flash Offset = 00000000H\r\n\n"},
        {"DC000", "", "2000",
         "\r\nWindow Disabled Size == 0"
         "\r\nBase = 000DC000H or 0DCH or 0220 decimal"
         "\r\nPage = 00F26000H or F26H or 3878 decimal for Flash Offset = 00002000H\r\n\n"},
        // The largest window; the page wraps modulo 2^24.
        {"1DC000", "FFFFFF", "1F0FFF",
         "\r\nSize = 00FFF000H or FFFH or 4095 decimal for Size = 16384K"
         "\r\nBase = 001DC000H or 1DCH or 0476 decimal"
         "\r\nPage = 00014000H or 014H or 0020 decimal for Flash Offset = 001F0000H\r\n\n"},
        {"0xD0000", "f000", "1c0000",
         "\r\nSize = 0000F000H or 00FH or 0015 decimal for Size = 64K"
         "\r\nBase = 000D0000H or 0D0H or 0208 decimal"
         "\r\nPage = 000F0000H or 0F0H or 0240 decimal for Flash Offset = 001C0000H\r\n\n"},
    };
    std::string keys;
    for (const Case& c : cases) keys += Pass("", c.base, c.size, c.target);
    FlashprogRun board;
    std::vector<std::string> passes = Pieces(board.Run(keys + "Q"), kTitle);
    ASSERT_EQ(passes.size(), std::size(cases));
    for (size_t i = 0; i < passes.size(); i++) {
        SCOPED_TRACE(cases[i].base);
        // The carriage return ties the search to the typed entry: the prompt itself contains 2000
        // as its example, and a match there would start the comparison too early.
        std::string target = std::string(cases[i].target) + "\r";
        EXPECT_EQ(Between(passes[i], target, kPressAnyKey), target + cases[i].result);
    }
}

// The free-block list depends on the chip id, the arithmetic does not.
TEST_P(WindowCalculator, OtherChipLeavesOutTheFreeBlocks) {
    FlashprogRun board;
    board.Set("TORVANE_CHIP_ID", "1235");
    std::string out = board.Run(Pass("8", "DC000", "1000", "2000") + "Q");
    EXPECT_NE(out.find(std::string(kTitle) + "\r\nHelper: Enter Window Size between 8K and 16384K: 8\r"
                                             "\r\n Enter this Value for Size (below) = 001000H\r\n"),
              std::string::npos);
    EXPECT_EQ(out.find("Window OK"), std::string::npos);
    EXPECT_NE(out.find("\r\nPage = 00F26000H or F26H or 3878 decimal for Flash Offset = 00002000H\r\n\n"),
              std::string::npos);
}

FLASHPROG_ON_EACH_BUILD(WindowCalculator);
