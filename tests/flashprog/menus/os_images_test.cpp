// Main-menu item 4 of the real flashprog on the simulated board: hole
// searches over prepared flash images and file copies into the flash.
#include <algorithm>
#include <unistd.h>

#include "diag_run.h"

using namespace diag;

namespace {

const char kSearchTitle[] = "\r\n\n\n1 - Find Available Hole in the Flash \r\n\n";
const char kCopyTitle[] = "\r\n\n\n2 - Copy File to Flash \r\n\n";

// Keys of one hole search: size line, alignment and stop answers, the pause.
std::string Search(const std::string& size, char align, char stop) {
    return "1" + size + "\r" + align + stop + " ";
}

// Keys of one copy: target line, file name, the pause.
std::string Copy(const std::string& target, const std::string& name) { return "2" + target + "\r" + name + "\r "; }

// A flash of programmed bytes (00H) with the erased stretch [from, to].
std::vector<uint8_t> FlashErasedOnly(uint32_t from, uint32_t to) {
    std::vector<uint8_t> flash(kFlashSize, 0x00);
    std::fill(flash.begin() + from, flash.begin() + to + 1, 0xFF);
    return flash;
}

std::vector<uint8_t> FileBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t(seed >> 16);
    }
    return bytes;
}

std::string HoleLines(const std::string& search) {
    std::string lines;
    for (const std::string& line : Lines(search))
        if (line.find("Hole at") != std::string::npos) lines += line + "\n";
    return lines;
}

std::string Marks(const std::string& search) {
    std::string marks;
    size_t from = search.find("faster search) (Y/N): ");
    for (char c : search.substr(from)) if (c == '*' || c == '.') marks += c;
    return marks;
}

std::string Repeat(const std::string& text, int n) {
    std::string all;
    while (n-- > 0) all += text;
    return all;
}

}  // namespace

// A search reads the flash byte by byte, and every read points the window
// anew: one full search of the 2 MB costs FLASHPRO.EXE about half a billion
// emulated instructions (over 30 s on dosrun). So the DOS program runs the
// first case (a full search and a stopped one); the cases that search the
// whole flash again and again run on the host build only.
class HoleSearch : public testsupport::OnEachBuild {};

TEST_P(HoleSearch, ErasedFlashWithAndWithoutStop) {
    FlashprogRun board;
    std::string out = board.Run("4" + Search("", 'n', 'n') + Search("32", 'N', 'y') + "qQ");
    std::vector<std::string> searches = Pieces(out, kSearchTitle);
    ASSERT_EQ(searches.size(), 2u);

    const std::string prompts =
        "First we will search for holes - you set the sensitivity (hole size).\r\n"
        "Enter Size of Hole You Need (8-4096K) (8 = 8K, etc): \r"
        "\r\n\nRemoving/Erasing is Easier if You Align on a 64K Boundary\r\n"
        "Do you want to align Image on a 64K Boundary (\"No\" packs Flash Tighter) Y/N: n\r\n"
        "\r\nDo you want to stop as soon as 32K Bytes Found (faster search) (Y/N): n\r\n";
    EXPECT_EQ(Between(searches[0], kSearchTitle, "\x1b[0m"),
              kSearchTitle + prompts + Repeat("*.", 32) + "\r\nHole at 00000000H Size 00200000H or 2048K \r\n" +
                  kPressAnyKey);
    // Stopped: the scan ends inside the first 64 KB, with the stopped form.
    EXPECT_NE(searches[1].find("(faster search) (Y/N): y\r\n*STOPPED FOUND FIRST GOOD HOLE\r\n"
                               "\r\nHole at 00000000H Size 00008000H or (32K)\r\n" +
                               std::string(kPressAnyKey)),
              std::string::npos);
    EXPECT_EQ(Marks(searches[1]), "*");
}

TEST_P(HoleSearch, HoleSizeEntriesAreClamped) {
    if (OnDos()) GTEST_SKIP() << "searches the whole flash more than once: host build only";
    struct Case {
        const char* entry;
        const char* sizeK;
        const char* report;  // on an erased flash, stopping at the first hole; empty: none listed
    } cases[] = {
        {"", "32", "Size 00008000H or (32K)"},
        {"4", "8", "Size 00002000H or (8K)"},
        {"8", "8", "Size 00002000H or (8K)"},
        // 4 MB: more than the whole erased flash, so nothing is listed.
        {"4096", "4096", ""},
        {"5000", "4096", ""},
        {"-3", "4096", ""},
        {"junk", "8", "Size 00002000H or (8K)"},
    };
    std::string keys = "4";
    for (const Case& c : cases) keys += Search(c.entry, 'n', 'y');
    FlashprogRun board;
    std::vector<std::string> searches = Pieces(board.Run(keys + "qQ"), kSearchTitle);
    ASSERT_EQ(searches.size(), std::size(cases));
    for (size_t i = 0; i < searches.size(); i++) {
        SCOPED_TRACE(cases[i].entry);
        EXPECT_NE(searches[i].find(std::string("stop as soon as ") + cases[i].sizeK + "K Bytes Found"),
                  std::string::npos);
        EXPECT_EQ(HoleLines(searches[i]), *cases[i].report ? std::string("Hole at 00000000H ") + cases[i].report + "\r\n" : "");
    }
}

TEST_P(HoleSearch, StretchWithAndWithoutAlignment) {
    if (OnDos()) GTEST_SKIP() << "searches the whole flash more than once: host build only";
    FlashprogRun board;
    board.SetFlash(FlashErasedOnly(0x1234, 0x2FFFF));
    std::string out = board.Run("4" + Search("32", 'n', 'n') + Search("32", 'y', 'n') + Search("32", 'Y', 'y') + "qQ");
    std::vector<std::string> searches = Pieces(out, kSearchTitle);
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_EQ(HoleLines(searches[0]), "Hole at 00001234H Size 0002EDCCH or 187K \r\n");
    // The hole is listed when it ends, at the programmed byte 30000H.
    EXPECT_NE(searches[0].find("*.*.*.*\r\nHole at 00001234H"), std::string::npos);
    EXPECT_EQ(Marks(searches[0]), Repeat("*.", 32));
    EXPECT_EQ(HoleLines(searches[1]), "Hole at 00010000H Size 00020000H or 128K \r\n");
    // Aligned and stopped: 32 KB counted from the boundary at 10000H.
    EXPECT_EQ(HoleLines(searches[2]), "Hole at 00010000H Size 00008000H or (32K)\r\n");
    EXPECT_EQ(Marks(searches[2]), "*.*");
}

// An erased run of exactly the hole size is listed, one byte shorter is
// not; in the middle of the flash (listed at the programmed byte after it)
// and running to its last byte 1FFFFFH (listed once the scan has passed
// the end). Either way the run's start becomes the copy's default.
TEST_P(HoleSearch, RunOfExactlyTheHoleSizeIsListedOneByteLessIsNot) {
    if (OnDos()) GTEST_SKIP() << "searches the whole flash more than once: host build only";
    const struct {
        const char* where;
        uint32_t from, to;   // the erased stretch; 8 KB is 2000H bytes
        const char* listed;  // the report line, or "" for none; the run's start is the copy's default
    } cases[] = {
        {"middle, exact", 0x5000, 0x6FFF, "Hole at 00005000H Size 00002000H or 08K \r\n"},
        {"middle, one byte short", 0x5000, 0x6FFE, ""},
        {"end of the flash, exact", 0x1FE000, 0x1FFFFF, "Hole at 001FE000H Size 00002000H or 08K \r\n"},
        {"end of the flash, one byte short", 0x1FE001, 0x1FFFFF, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        FlashprogRun board;
        board.SetFlash(FlashErasedOnly(c.from, c.to));
        std::string out = board.Run("4" + Search("8", 'n', 'n') + Copy("", "none.bin") + "qQ");
        EXPECT_EQ(HoleLines(out), c.listed);
        char target[96];
        std::snprintf(target, sizeof target, "CR for %XH: \r\r\nTarget Address = %08XH\r\n", c.from, c.from);
        EXPECT_NE(out.find(target + std::string("Enter Name of File Containing Image: none.bin\r"
                                                "\r\nThe file 'none.bin' could not be opened\n") +
                           kPressAnyKey),
                  std::string::npos)
            << out;
    }
}

TEST_P(HoleSearch, FoundHoleIsTheDefaultTargetUntilTheMenuIsLeft) {
    if (OnDos()) GTEST_SKIP() << "searches the whole flash more than once: host build only";
    FlashprogRun board;
    board.SetFlash(FlashErasedOnly(0x1234, 0x2FFFF));
    std::vector<uint8_t> file = FileBytes(16, 7);
    testsupport::WriteFile(board.File("small.bin"), file);
    std::string out = board.Run("4" + Search("32", 'n', 'n') + Copy("", "small.bin") + "q" + "4" +
                                Copy("", "none.bin") + "qQ");
    std::vector<std::string> copies = Pieces(out, kCopyTitle);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(copies[0].find("CR for 1234H: \r\r\nTarget Address = 00001234H\r\n"), std::string::npos);
    EXPECT_NE(copies[0].find("\r\n 00000010H (0K) Bytes Read\r\n"), std::string::npos);
    EXPECT_NE(copies[1].find("CR for 0H: \r\r\nTarget Address = 00000000H\r\n"), std::string::npos);
    std::vector<uint8_t> flash = board.Flash();
    EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin() + 0x1234));
    EXPECT_EQ(flash[0x1244], 0xFF);
}

class CopyFile : public testsupport::OnEachBuild {};

TEST_P(CopyFile, EmptyFileBeforeAnySearchGoesToAddressZeroAndProgramsNothing) {
    FlashprogRun board;
    testsupport::WriteFile(board.File("empty.bin"), std::vector<uint8_t>{});
    std::string out = board.Run("4" + Copy("", "empty.bin") + "qQ");
    EXPECT_EQ(Between(out, kCopyTitle, "\x1b[0m"),
              std::string(kCopyTitle) +
                  "Enter Hex Flash Target Address or CR for 0H: \r"
                  "\r\nTarget Address = 00000000H\r\n"
                  "Enter Name of File Containing Image: empty.bin\r"
                  "\r\nReading The File\r\n"
                  "\r\n 00000000H (0K) Bytes Read\r\n" +
                  kPressAnyKey);
    EXPECT_EQ(board.Flash(), testsupport::ErasedFlash());
}

TEST_P(CopyFile, SeventyThousandBytesInTwoChunks) {
    FlashprogRun board;
    std::vector<uint8_t> file = FileBytes(70000, 1);
    testsupport::WriteFile(board.File("os.img"), file);
    std::string out = board.Run("4" + Copy("100000", "os.img") + "qQ");
    std::string copy = Between(out, "Reading The File\r\n", kPressAnyKey);
    // One progress mark for each 4 KB boundary programmed: 100000H to 111000H.
    EXPECT_EQ(copy, "Reading The File\r\n" + std::string(18, '.') + "\r\n 00011170H (68K) Bytes Read\r\n");
    std::vector<uint8_t> expected = testsupport::ErasedFlash();
    std::copy(file.begin(), file.end(), expected.begin() + 0x100000);
    EXPECT_TRUE(board.Flash() == expected);
}

TEST_P(CopyFile, NotErasedTargetAbortsBeforeProgrammingTheChunk) {
    FlashprogRun board;
    std::vector<uint8_t> flash = testsupport::ErasedFlash();
    flash[0x1000 + 99] = 0x00;
    // The second case's first chunk is clean; its second chunk is not.
    flash[0x40000 + 65535 + 10] = 0x5A;
    board.SetFlash(flash);
    std::vector<uint8_t> small = FileBytes(200, 2), big = FileBytes(70000, 3);
    testsupport::WriteFile(board.File("a.bin"), small);
    testsupport::WriteFile(board.File("b.bin"), big);
    std::string out = board.Run("4" + Copy("1000", "a.bin") + Copy("40000", "b.bin") + "qQ");
    std::vector<std::string> copies = Pieces(out, kCopyTitle);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(copies[0].find("Reading The File\r\nABORT: Target Flash Not Erased at 1063H\r\n"
                             "\r\n 000000C8H (0K) Bytes Read\r\n"),
              std::string::npos);
    EXPECT_NE(copies[1].find("ABORT: Target Flash Not Erased at 50009H\r\n\r\n 00011170H (68K) Bytes Read\r\n"),
              std::string::npos);

    std::vector<uint8_t> expected = flash;
    std::copy(big.begin(), big.begin() + 65535, expected.begin() + 0x40000);
    EXPECT_TRUE(board.Flash() == expected);
}

TEST_P(CopyFile, TargetsAtTheEndOfTheFlash) {
    FlashprogRun board;
    testsupport::WriteFile(board.File("one.bin"), std::vector<uint8_t>{0x42});
    testsupport::WriteFile(board.File("two.bin"), std::vector<uint8_t>{0x42, 0x43});
    testsupport::WriteFile(board.File("page.bin"), FileBytes(4097, 4));
    std::string out = board.Run("4" + Copy("200000", "") + Copy("FFFFFFFF", "") + Copy("1FFFFF", "two.bin") +
                                Copy("1FF000", "page.bin") + Copy("1FFFFF", "one.bin") + "qQ");
    std::vector<std::string> copies = Pieces(out, kCopyTitle);
    ASSERT_EQ(copies.size(), 5u);
    EXPECT_NE(copies[0].find("\r\nTarget Address = 00200000H\r\nInvalid Target Address" + std::string(kPressAnyKey)),
              std::string::npos);
    EXPECT_NE(copies[1].find("\r\nTarget Address = FFFFFFFFH\r\nInvalid Target Address" + std::string(kPressAnyKey)),
              std::string::npos);
    // A file whose end would pass 1FFFFFH is refused before anything is programmed.
    EXPECT_NE(copies[2].find("Reading The File\r\n"
                             "ABORT: Image of 00000002H Bytes at 001FFFFFH Would End Past Flash End 1FFFFFH\r\n"
                             "\r\n 00000002H (0K) Bytes Read\r\n"),
              std::string::npos);
    EXPECT_NE(copies[3].find("Reading The File\r\n"
                             "ABORT: Image of 00001001H Bytes at 001FF000H Would End Past Flash End 1FFFFFH\r\n"
                             "\r\n 00001001H (4K) Bytes Read\r\n"),
              std::string::npos);
    EXPECT_NE(copies[4].find("Target Address = 001FFFFFH\r\nEnter Name of File Containing Image: one.bin\r"
                             "\r\nReading The File\r\n\r\n 00000001H (0K) Bytes Read\r\n"),
              std::string::npos);
    std::vector<uint8_t> expected = testsupport::ErasedFlash();
    expected[0x1FFFFF] = 0x42;
    EXPECT_TRUE(board.Flash() == expected);
}

TEST_P(CopyFile, FileEndingOnTheLastFlashByteIsProgrammedWhole) {
    FlashprogRun board;
    std::vector<uint8_t> file = FileBytes(4096, 5);
    testsupport::WriteFile(board.File("page.bin"), file);
    std::string out = board.Run("4" + Copy("1ff000", "page.bin") + "qQ");
    EXPECT_NE(out.find("Reading The File\r\n.\r\n 00001000H (4K) Bytes Read\r\n"), std::string::npos);
    std::vector<uint8_t> expected = testsupport::ErasedFlash();
    std::copy(file.begin(), file.end(), expected.begin() + 0x1FF000);
    EXPECT_TRUE(board.Flash() == expected);
}

TEST_P(CopyFile, FileLargerThanTheFlashIsRefusedHoweverLarge) {
    // 4 GB + 100 bytes, sparse: a 32-bit count of its length would be 100.
    // No FAT file is that large: dosrun's DOS refuses to open it.
    FlashprogRun board;
    testsupport::WriteFile(board.File("big.bin"), std::string());
    ASSERT_EQ(truncate(board.File("big.bin").c_str(), 0x100000064ll), 0);
    testsupport::WriteFile(board.File("two.mb"), FileBytes(kFlashSize + 1, 6));
    std::string out = board.Run("4" + Copy("1FFF00", "big.bin") + Copy("1", "two.mb") + "qQ");
    std::vector<std::string> copies = Pieces(out, kCopyTitle);
    ASSERT_EQ(copies.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const char* target = i == 0 ? "001FFF00" : "00000001";
        if (i == 0 && OnDos()) {
            EXPECT_NE(copies[i].find("The file 'big.bin' could not be opened"), std::string::npos) << copies[i];
            continue;
        }
        EXPECT_NE(copies[i].find(std::string("Reading The File\r\n"
                                             "ABORT: Image of More Than 00200000H Bytes at ") +
                                 target + "H Would End Past Flash End 1FFFFFH\r\n"
                                          "\r\n 00200001H (2048K) Bytes Read\r\n"),
                  std::string::npos)
            << copies[i];
    }
    EXPECT_TRUE(board.Flash() == testsupport::ErasedFlash());
}

FLASHPROG_ON_EACH_BUILD(HoleSearch);
FLASHPROG_ON_EACH_BUILD(CopyFile);
