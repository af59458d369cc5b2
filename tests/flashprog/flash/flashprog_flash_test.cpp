// The real flashprog on the simulated board: main-menu item 0 (BIOS copy,
// test pattern, advanced prompt, batch mode and its exit status), item 8
// (sector and chip erase) and the image tools, judged by what the program
// prints, its exit status and the bytes left in the flash image file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "flashprog_builds.h"
#include "run_program.h"

namespace {

using testsupport::CountOf;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

// The BIOS takes the top 256 KB of the 2 MB flash, four 64 KB sectors: 1C0000H + 40000H = 200000H,
// so the last BIOS byte is the last flash byte.
constexpr uint32_t kBiosBase = 0x1C0000;
constexpr uint32_t kBiosSize = 0x40000;

// Deterministic bytes; never FFH when notErased is set.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed, bool notErased = false) {
    std::vector<uint8_t> v(n);
    // The 32-bit arithmetic wraps, so a seed gives the same bytes on each run. The bytes come from
    // bits 16 to 23 of x, because the low bits of such a generator repeat after short periods.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
        if (notErased && b == 0xFF) b = 0xFE;
    }
    return v;
}

// One scenario: a temporary directory that is the program's working directory, so BIOS.ROM and the
// patch files are found by bare name. It also holds the flash as a file, which is how a test reads
// it after the program has ended. Without SetFlash the program starts from erased flash.
struct Flashprog {
    TempDir dir;
    std::map<std::string, std::string> env;

    std::string FlashPath() const { return dir.File("flash.bin"); }
    void SetFlash(const std::vector<uint8_t>& bytes) { WriteFile(FlashPath(), bytes); }
    std::vector<uint8_t> Flash() const { return ReadFile(FlashPath()); }
    RunResult Run(const std::vector<std::string>& args, const std::string& input) {
        RunOptions o;
        o.args = args;
        o.input = input;
        o.env = env;
        o.env["TORVANE_FLASH_IMAGE"] = FlashPath();
        o.cwd = dir.path();
        o.timeoutMs = 120000;
        return testsupport::RunFlashprog(o);
    }
};

// The paragraph is the flash address divided by 16, so flash 1C0000H prints as 0001C000 with
// offset 0000H. The pointer must have 16 readable bytes behind it.
std::string DumpLine(uint32_t paragraph, const uint8_t* bytes) {
    char line[128];
    int n = std::snprintf(line, sizeof line, "%08X:0000H ", unsigned(paragraph));
    for (int i = 0; i < 16; i++) n += std::snprintf(line + n, sizeof line - n, " %02XH", bytes[i]);
    return std::string(line) + "\r\n";
}

// What item 0 prints from its own screen on, for a copy of image from
// BIOS.ROM ("Flash BIOS: ") that verifies with the given count.
std::string CopyOutput(const std::vector<uint8_t>& flashAfter, const std::string& errorCount) {
    std::string s = " Copy Torvane BIOS to AMD Flash using MEMCS0 \r\n\r\nRead BIOS:  " + std::string(64, '.') +
                    "\r\nThe BIOS Image was read in from a file -- total size = 00040000H \r\n";
    for (const char* p : {"0001C000", "0001D000", "0001E000", "0001F000"})
        s += std::string("erasing sector ") + p + "H .\r\n";
    s += "Flash BIOS: " + std::string(64, '.') + "\r\nVerify Image:\r\n";
    // The verify step shows the first 16 bytes of each 64 KB quarter as they are in the flash, so
    // these lines are built from the flash after the run and not from the image.
    for (uint32_t q = 0; q < 4; q++) s += DumpLine(0x1C000 + 0x1000 * q, &flashAfter[kBiosBase + 0x10000 * q]);
    return s + "ErrorCount = " + errorCount + "\r\n";
}

// The text after the last screen clear.
std::string LastScreen(const std::string& out) {
    size_t at = out.rfind("\x1b[1;1H");
    return at == std::string::npos ? out : out.substr(at + 6);
}

// Compares the first n of bytes with the flash from at on. A flash file that is too short gives
// false; the caller sees to it that bytes itself holds at least n.
bool SameBytes(const std::vector<uint8_t>& flash, uint32_t at, const std::vector<uint8_t>& bytes, size_t n) {
    return flash.size() >= at + n && std::equal(bytes.begin(), bytes.begin() + long(n), flash.begin() + at);
}

class BiosCopy : public testsupport::OnEachBuild {};

TEST_P(BiosCopy, BatchModeProgramsBiosRomExactlyAndExitsZero) {
    Flashprog fp;
    auto bios = Bytes(kBiosSize, 1);
    WriteFile(fp.dir.File("BIOS.ROM"), bios);
    auto before = testsupport::ErasedFlash();
    // One marker per 32 KB with a value taken from its address: 8000H holds 08H, 10000H holds 10H.
    // No marker is FFH, so a sector erase that strays below the BIOS shows in the comparison.
    for (uint32_t i = 0; i < kBiosBase; i += 0x8000) before[i] = uint8_t(i >> 12);  // content below the BIOS
    fp.SetFlash(before);
    RunResult r = fp.Run({"0"}, "");  // no key is read: standard input is empty
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    auto flash = fp.Flash();
    // ASSERT rather than EXPECT, because CopyOutput indexes the flash and needs its full size.
    ASSERT_TRUE(SameBytes(flash, kBiosBase, bios, kBiosSize));
    EXPECT_TRUE(SameBytes(flash, 0, before, kBiosBase)) << "nothing below 1C0000H changes";
    // The whole screen is compared, so a pause prompt after a successful batch run would fail as
    // well.
    EXPECT_EQ(LastScreen(r.out), CopyOutput(flash, "0"));
}

TEST_P(BiosCopy, SizesOfBiosRom) {
    struct Case {
        const char* what;
        long size;  // -1: no file
        const char* shown;  // the total read; null: not read
        bool accepted;
        bool menus = false;  // item 0 from the menus (0, B) instead of batch mode
    };
    // A file of the flash's own size is a whole-flash backup: its first
    // 262,144 bytes are the lowest sectors, not a BIOS.
    const Case cases[] = {
        {"300,000 bytes: the first 262,144 are used", 300000, "00040000H", true},
        {"200,000 bytes", 200000, "00030D40H", false},
        {"262,143 bytes", 262143, "0003FFFFH", false},
        {"empty", 0, "00000000H", false},
        {"missing", -1, nullptr, false},
        {"a whole-flash backup", 2097152, nullptr, false},
        {"a whole-flash backup, from the menus", 2097152, nullptr, false, true},
    };
    const std::string wholeFlash = std::string("BIOS.ROM holds 2097152 bytes: a backup of the whole flash, not a BIOS; put it back with ") +
                                   (OnDos() ? "FLASHSAV" : "flashsave") + " /R BIOS.ROM\r\n";
    for (const Case& c : cases) {
        Flashprog fp;
        auto bytes = Bytes(c.size < 0 ? 0 : size_t(c.size), 2);
        if (c.size >= 0) WriteFile(fp.dir.File("BIOS.ROM"), bytes);
        RunResult r = c.menus ? fp.Run({}, "0bkq") : fp.Run({"0"}, "k");  // the key for a failure's pause
        // Item 0's screen (in the menus, the main menu is drawn again after it).
        size_t at = r.out.find(" Copy Torvane BIOS to AMD Flash using");
        std::string screen = testsupport::StripEscapes(r.out.substr(at, r.out.find("\x1b[0m", at) - at));
        auto flash = fp.Flash();
        if (c.accepted) {
            EXPECT_EQ(r.exitStatus, 0) << c.what;
            EXPECT_TRUE(SameBytes(flash, kBiosBase, bytes, kBiosSize)) << c.what;
            EXPECT_NE(screen.find("total size = 00040000H \r\n"), std::string::npos) << c.what;
            continue;
        }
        std::string expected = " Copy Torvane BIOS to AMD Flash using MEMCS0 \r\n\r\n";
        if (c.menus) expected = " Copy Torvane BIOS to AMD Flash using MEMCS0 \r\n Enter T for Test Pattern, B for BIOS: \r\n";
        if (c.size < 0) expected += "The file 'BIOS.ROM' could not be opened\n";
        else if (!c.shown) expected += wholeFlash;
        else
            expected += "Read BIOS:  " + std::string(64, '.') +
                        "\r\nThe BIOS Image was read in from a file -- total size = " + c.shown + " \r\n";
        expected += "BIOS Image Invalid\r\nPress Any Key to Continue";
        EXPECT_EQ(screen, expected) << c.what;
        EXPECT_EQ(r.exitStatus, c.menus ? 0 : 1) << c.what;
        EXPECT_EQ(flash, testsupport::ErasedFlash()) << c.what << ": no flash operation";
    }
}

// A flash that fails ends the copy, in batch mode at once with status 1
// (it runs unattended), in the menus at the pause: a sector that never
// erases (the device's DQ5) stops it before anything is programmed, a
// flash that is not on the chip select flashprog uses stops it after a
// 4 KB run of bytes that did not program.
TEST_P(BiosCopy, AFlashThatFailsEndsTheCopy) {
    struct Case {
        const char* what;
        const char* setting;
        const char* value;
        bool menus;
    };
    const Case cases[] = {
        {"stuck sector, batch", "TORVANE_FLASH_STUCK_SECTOR", "28", false},
        {"stuck sector, menus", "TORVANE_FLASH_STUCK_SECTOR", "28", true},
        {"flash on another chip select, batch", "TORVANE_FLASH_CS", "1", false},
        {"flash on another chip select, menus", "TORVANE_FLASH_CS", "1", true},
    };
    const std::string erasedNot = "erasing sector 0001C000H ";
    const std::string stuckEnd = "\r\nSector 0001C000H not erased -- the flash reports the erase failed\r\n"
                                 "BIOS Copy Stopped -- flash sector not erased, nothing programmed\r\n";
    const std::string noAnswer = "Flash Programming Timeout\r\n\r\nBIOS Copy Stopped -- the flash does not answer: "
                                 "4096 bytes in a row timed out, the last at ";
    for (const Case& c : cases) {
        Flashprog fp;
        auto bios = Bytes(kBiosSize, 7);
        WriteFile(fp.dir.File("BIOS.ROM"), bios);
        auto before = Bytes(0x200000, 8);
        fp.SetFlash(before);
        fp.env[c.setting] = c.value;
        // Batch mode reads no key: standard input is empty.
        RunResult r = c.menus ? fp.Run({}, "0bkq") : fp.Run({"0"}, "");
        ASSERT_FALSE(r.timedOut) << c.what;
        EXPECT_EQ(r.exitStatus, c.menus ? 0 : 1) << c.what << r.err;
        std::string out = testsupport::StripEscapes(r.out);
        const std::string pause = c.menus ? "Press Any Key to Continue" : "";
        size_t end;
        if (std::string(c.value) == "28") {
            size_t at = out.find(erasedNot);
            ASSERT_NE(at, std::string::npos) << c.what;
            size_t dots = out.find_first_not_of('.', at + erasedNot.size()) - (at + erasedNot.size());
            EXPECT_GE(dots, 7u) << c.what << ": a mark a second until the device gives up after 7.2 s";
            EXPECT_LE(dots, 8u) << c.what;
            end = at + erasedNot.size() + dots;
            EXPECT_EQ(out.substr(end, stuckEnd.size() + pause.size()), stuckEnd + pause) << c.what;
            EXPECT_EQ(CountOf(out, "Flash BIOS"), 0u) << c.what;
            auto flash = fp.Flash();
            EXPECT_TRUE(SameBytes(flash, kBiosBase + 0x10000, std::vector<uint8_t>(before.begin() + kBiosBase + 0x10000, before.end()), 0x30000))
                << c.what << ": the sectors after the failed one are left alone";
        } else {
            // Every erase "ends" at once (nothing toggles), every byte reads FFH.
            EXPECT_EQ(CountOf(out, "erasing sector"), 4u) << c.what;
            EXPECT_EQ(CountOf(out, "Flash Programming Timeout\r\n"), 4096u) << c.what;
            size_t at = out.find(noAnswer);
            ASSERT_NE(at, std::string::npos) << c.what;
            EXPECT_EQ(out.substr(at + noAnswer.size() + 6, 3 + pause.size()), "H\r\n" + pause) << c.what;
            EXPECT_EQ(CountOf(out, "ErrorCount"), 0u) << c.what;
            EXPECT_EQ(fp.Flash(), before) << c.what << ": the flash is on chip select 1, whose window is closed";
        }
    }
}

TEST_P(BiosCopy, TestPatternInteractivelyAndTheChoiceOfSource) {
    Flashprog fp;
    fp.SetFlash(Bytes(0x200000, 3));  // not erased anywhere: the four sectors are erased first
    // Three visits to item 0, each ended by k at its pause: t programs the pattern, x is no valid
    // choice, B finds no BIOS.ROM. Then q quits.
    RunResult r = fp.Run({}, "0tk0xk0Bkq");
    EXPECT_EQ(r.exitStatus, 0);
    auto flash = fp.Flash();
    // The pattern is one value per 64 KB quarter, 04H in the first to 07H in the last, so a
    // quarter programmed from the wrong part of the buffer is noticed.
    for (uint32_t q = 0; q < 4; q++)
        for (uint32_t i = 0; i < 0x10000; i++)
            ASSERT_EQ(flash[kBiosBase + 0x10000 * q + i], 4 + q) << std::hex << i;
    std::string out = testsupport::StripEscapes(r.out);
    EXPECT_NE(out.find(" Enter T for Test Pattern, B for BIOS: \r\nerasing sector 0001C000H .\r\n"), std::string::npos);
    EXPECT_NE(out.find("Flash Pattern: " + std::string(64, '.') + "\r\nVerify Image:\r\n"), std::string::npos);
    EXPECT_NE(out.find("0001F000:0000H  07H 07H 07H"), std::string::npos);
    EXPECT_NE(out.find("ErrorCount = 0\r\nPress Any Key to Continue"), std::string::npos);
    // x: refused; B without BIOS.ROM: the missing file.
    EXPECT_NE(out.find(" Enter T for Test Pattern, B for BIOS: \r\nYou must enter T or B\r\nPress Any Key to Continue"),
              std::string::npos);
    EXPECT_NE(out.find("The file 'BIOS.ROM' could not be opened\nBIOS Image Invalid\r\nPress Any Key to Continue"),
              std::string::npos);
    EXPECT_EQ(CountOf(out, "erasing sector"), 4u);
}

TEST_P(BiosCopy, VerifyOnlyAtTheAdvancedPromptCountsTheDifferingBytes) {
    Flashprog fp;
    auto bios = Bytes(kBiosSize, 4);
    WriteFile(fp.dir.File("BIOS.ROM"), bios);
    auto flash = testsupport::ErasedFlash();
    std::copy(bios.begin(), bios.end(), flash.begin() + kBiosBase);
    // The first and last byte of the image, both sides of the first 64 KB border and one byte
    // inside a quarter. Flipping a bit makes each of them differ for certain, which gives the
    // ErrorCount of 5 below.
    const uint32_t changed[] = {0, 0xFFFF, 0x10000, 0x23456, 0x3FFFF};
    for (uint32_t i : changed) flash[kBiosBase + i] ^= 0x01;
    fp.SetFlash(flash);
    // A (advanced), 0, B, an unknown key (asks again), V, the pause's key, Q.
    RunResult r = fp.Run({}, "a0bzvkq");
    EXPECT_EQ(r.exitStatus, 0);
    std::string out = testsupport::StripEscapes(r.out);
    const std::string prompt = "Advanced: A=Add File, E=Edit Image, D=Display Image, V=Verify Flash, C=Continue:\r\n ";
    EXPECT_EQ(CountOf(out, prompt), 2u);
    EXPECT_NE(out.find(prompt + "\r\nVerify Image:\r\n"), std::string::npos);
    EXPECT_NE(out.find("ErrorCount = 5\r\n"), std::string::npos);
    EXPECT_EQ(CountOf(out, "erasing"), 0u);
    EXPECT_EQ(CountOf(out, "Flash BIOS"), 0u);
    EXPECT_EQ(fp.Flash(), flash) << "verify only: the flash is untouched";
}

TEST_P(BiosCopy, ProgrammingOverDataThatIsNotErasedIsRefusedAndCounted) {
    Flashprog fp;
    auto bios = Bytes(kBiosSize, 5, true);
    // The protected sector holds 00H throughout, so an image byte of 00H would compare equal. With
    // 01H in its place all 65,536 bytes of the quarter differ, which the exact ErrorCount below
    // relies on.
    for (uint32_t i = 0; i < 0x10000; i++)
        if (bios[i] == 0) bios[i] = 1;
    WriteFile(fp.dir.File("BIOS.ROM"), bios);
    auto flash = testsupport::ErasedFlash();
    std::fill(flash.begin() + kBiosBase, flash.begin() + kBiosBase + 0x10000, 0x00);
    fp.SetFlash(flash);
    // The setting is a decimal sector number: 1C0000H / 10000H = 1CH = 28.
    fp.env["TORVANE_FLASH_PROTECT"] = "28";  // 1C0000H-1CFFFFH: its erase does nothing
    RunResult r = fp.Run({"0"}, "");
    EXPECT_EQ(r.exitStatus, 1) << "ErrorCount is not 0";
    std::string out = LastScreen(r.out);
    EXPECT_EQ(CountOf(out, " -- target not erased (data= 00H)\r\n"), 0x10000u);
    EXPECT_NE(out.find("Flash BIOS: \r\nCannot Write to Flash at 0001C000H:0000H -- target not erased (data= 00H)\r\n"
                       "\r\nCannot Write to Flash at 0001C000H:0001H -- target not erased (data= 00H)\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("0001C000H:FFFFH -- target not erased (data= 00H)\r\n................................................"
                       "\r\nVerify Image:"),
              std::string::npos)
        << "no progress marks in the refused quarter, 48 for the other three";
    EXPECT_NE(out.find("ErrorCount = 65536\r\n"), std::string::npos);
    auto after = fp.Flash();
    EXPECT_TRUE(SameBytes(after, kBiosBase, std::vector<uint8_t>(0x10000, 0x00), 0x10000)) << "the protected sector keeps its data";
    EXPECT_TRUE(std::equal(bios.begin() + 0x10000, bios.end(), after.begin() + kBiosBase + 0x10000));
}

TEST_P(BiosCopy, ATimedOutByteIsReportedCountedAndTheCopyGoesOn) {
    Flashprog fp;
    auto bios = Bytes(kBiosSize, 6, true);
    // Image offset 11234H goes to flash 1C0000H + 11234H = 1D1234H, the stuck byte. That cell
    // stays FFH, so the image needs another value there for the verification to count exactly one
    // difference.
    bios[0x11234] = 0x00;
    WriteFile(fp.dir.File("BIOS.ROM"), bios);
    fp.env["TORVANE_FLASH_STUCK_BYTE"] = "1D1234";
    RunResult r = fp.Run({"0"}, "");
    EXPECT_EQ(r.exitStatus, 1);
    std::string out = LastScreen(r.out);
    EXPECT_EQ(CountOf(out, "Flash Programming Timeout\r\n"), 1u);
    EXPECT_EQ(CountOf(out, "Cannot Write"), 0u) << "the device was reset: later bytes are not refused";
    EXPECT_NE(out.find("ErrorCount = 1\r\n"), std::string::npos);
    auto flash = fp.Flash();
    EXPECT_EQ(flash[0x1D1234], 0xFF);
    // Puts the one missing byte into the local copy, so that a single comparison covers all the
    // others.
    flash[0x1D1234] = 0x00;
    EXPECT_TRUE(SameBytes(flash, kBiosBase, bios, kBiosSize));
}

TEST_P(BiosCopy, BatchModeOnAnotherChipIsRefusedWithStatusOne) {
    Flashprog fp;
    WriteFile(fp.dir.File("BIOS.ROM"), Bytes(kBiosSize, 7));
    fp.env["TORVANE_CHIP_ID"] = "5678";
    // This refusal pauses for a key even in batch mode, so one is supplied.
    RunResult r = fp.Run({"0"}, "k");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(testsupport::StripEscapes(LastScreen(r.out)),
              " Copy Torvane BIOS to AMD Flash using MEMCS0 \r\nExecution Chip not Torvane - Operation Not Performed"
              "\r\nPress Any Key to Continue");
    EXPECT_EQ(fp.Flash(), testsupport::ErasedFlash());
}

class FlashSettings : public testsupport::OnEachBuild {};

TEST_P(FlashSettings, MalformedFaultSettingsStopTheProgramAtStart) {
    // One bad value of each kind: no number at all, one past the last sector (2 MB / 64 KB = 32
    // sectors, 0 to 31), and a list written with a semicolon.
    const std::pair<const char*, const char*> cases[] = {
        {"TORVANE_FLASH_STUCK_BYTE", "xyz"}, {"TORVANE_FLASH_STUCK_SECTOR", "32"}, {"TORVANE_FLASH_PROTECT", "1;2"}};
    for (auto [name, value] : cases) {
        Flashprog fp;
        fp.env[name] = value;
        RunResult r = fp.Run({}, "q");
        EXPECT_EQ(r.exitStatus, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        // On dosrun the board's settings are the runner's, and so is the message.
        const std::string program = OnDos() ? "dosrun: " : "flashprog: ";
        EXPECT_NE(r.err.find(program + name + "=" + value + ": expected"), std::string::npos) << r.err;
    }
}

// Item 8.
std::vector<uint8_t> FlashWithDataInEverySector() {
    auto flash = testsupport::ErasedFlash();
    // Sector k holds the value k at the start of each of its 4 KB pages and FFH elsewhere, so a
    // dump line of sector k begins with k and shows which sector was read. Sector 0 holds 00H,
    // which still differs from erased.
    for (uint32_t k = 0; k < 32; k++)
        for (uint32_t i = 0; i < 16; i++) flash[k * 0x10000 + i * 0x1000] = uint8_t(k);
    return flash;
}

class EraseSectors : public testsupport::OnEachBuild {};

TEST_P(EraseSectors, AllSectorsWithDumpLinesAroundEachErase) {
    Flashprog fp;
    auto flash = FlashWithDataInEverySector();
    fp.SetFlash(flash);
    RunResult r = fp.Run({}, "8akq");  // item 8 outside advanced mode still works
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(fp.Flash(), testsupport::ErasedFlash());
    std::string out = testsupport::StripEscapes(r.out);
    std::string expected =
        "\r\n\n\n8: Erase AMD Sectors\r\nEnter A for All Sectors, C for Chip Erase, or CR for specific sector: "
        "\r\n\n\n Erase All Sectors \r\n";
    const std::vector<uint8_t> erased(16, 0xFF);
    // Sectors come in rising order, each as a line of its old bytes, the erase message and a line
    // of FFH. Sector k has paragraph k * 1000H, so sector 31 prints as 0001F000.
    for (uint32_t k = 0; k < 32; k++) {
        char p[16];
        std::snprintf(p, sizeof p, "%08X", k * 0x1000);
        expected += DumpLine(k * 0x1000, &flash[k * 0x10000]) + "erasing sector " + p + "H .\r\n" +
                    DumpLine(k * 0x1000, erased.data());
    }
    expected += "Press Any Key to Continue";
    EXPECT_NE(out.find(expected), std::string::npos) << out.substr(0, 2000);
}

TEST_P(EraseSectors, ChipErase) {
    Flashprog fp;
    fp.SetFlash(FlashWithDataInEverySector());
    RunResult r = fp.Run({}, "8Ckq");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(fp.Flash(), testsupport::ErasedFlash());
    std::string out = testsupport::StripEscapes(r.out);
    // The text searched for is 48 characters long: 27 of the prompt, 2 for the line end and 19 for
    // the message. The dots are therefore counted from at + 48.
    size_t at = out.find("or CR for specific sector: \r\nErasing entire chip");
    ASSERT_NE(at, std::string::npos);
    size_t dots = out.find_first_not_of('.', at + 48) - (at + 48);
    // At 1.044 s a wait, 23 polls reach 24.0 s and 24 reach 25.06 s. On the other builds a wait is
    // closer to one second, so two or three more marks fit in.
    if (OnDos()) {
        // The BIOS clock's ticks are 55 ms: each one-second wait lasts 19
        // ticks (1.044 s), so the 24th poll is past the 25 s.
        EXPECT_EQ(dots, 24u);
    } else {
        EXPECT_GE(dots, 26u) << "one mark a second for the 25 s of the erase";
        EXPECT_LE(dots, 27u);
    }
    EXPECT_EQ(out.substr(at + 48 + dots, 27), "\r\nPress Any Key to Continue");
}

TEST_P(EraseSectors, TypedSectorsUntilAaaa) {
    Flashprog fp;
    auto flash = FlashWithDataInEverySector();
    fp.SetFlash(flash);
    // Enter at the menu key, then: an empty line, an unparsable one, a
    // paragraph beyond the flash (21000 would wrap to sector 1), C000, 0,
    // 1C800 (inside sector 1CH), and aaaa.
    RunResult r = fp.Run({}, "8\r\rzz\r21000\rC000\r0\r1C800\raaaa\rkq");
    EXPECT_EQ(r.exitStatus, 0);
    std::string out = testsupport::StripEscapes(r.out);
    const std::string prompt = "\r\nEnter Sector to Clear (1C000, C000 as an example) or AAAA to quit  ";
    EXPECT_EQ(CountOf(out, prompt), 7u);
    // Each entry that is not taken says why, on a line of its own, before the prompt comes again.
    const std::string refusal = "\r\nNothing Erased - Sectors are 0 to 1F000 in Steps of 1000";
    // An entry is a paragraph, so 21000 means flash address 210000H, which is 10000H past the end
    // of the 2 MB.
    EXPECT_EQ(CountOf(out, refusal), 3u);
    for (const char* entry : {"", "zz", "21000"})
        EXPECT_NE(out.find(prompt + entry + "\r" + refusal + prompt), std::string::npos) << entry;
    EXPECT_EQ(CountOf(out, "erasing sector"), 3u);
    EXPECT_NE(out.find("C000\r" + DumpLine(0xC000, &flash[0xC0000]) + "erasing sector 0000C000H .\r\n"), std::string::npos);
    EXPECT_NE(out.find("0\r" + DumpLine(0, &flash[0]) + "erasing sector 00000000H .\r\n"), std::string::npos);
    // 1C800 is taken although it is no multiple of 1000: flash 1C8000H lies within
    // 1C0000H-1CFFFFH, so sector 1CH is erased, and the message shows the paragraph as typed.
    EXPECT_NE(out.find("erasing sector 0001C800H .\r\n"), std::string::npos);
    EXPECT_NE(out.find("aaaa\rPress Any Key to Continue"), std::string::npos);
    auto after = fp.Flash();
    for (uint32_t k = 0; k < 32; k++) {
        bool erased = k == 0 || k == 0xC || k == 0x1C;
        EXPECT_EQ(after[k * 0x10000], erased ? 0xFF : k) << "sector " << k;
    }
}

// A sector that never erases: the device raises DQ5 after its time limit
// (8 times the 0.9 s of an erase), the driver resets it and says so.
TEST_P(EraseSectors, AStuckSectorEraseEndsWithALineNamingIt) {
    Flashprog fp;
    fp.env["TORVANE_FLASH_STUCK_SECTOR"] = "3";
    auto flash = FlashWithDataInEverySector();
    fp.SetFlash(flash);
    RunResult r = fp.Run({}, "8\r3000\rC000\raaaa\rkq");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    std::string out = testsupport::StripEscapes(r.out);
    const std::string start = "3000\r" + DumpLine(0x3000, &flash[0x30000]) + "erasing sector 00003000H ";
    size_t at = out.find(start);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
    at += start.size();
    size_t dots = out.find_first_not_of('.', at) - at;
    EXPECT_GE(dots, 7u) << "a mark a second until the device gives up";
    EXPECT_LE(dots, 8u);
    EXPECT_EQ(out.substr(at + dots, 67 + 40),
              "\r\nSector 00003000H not erased -- the flash reports the erase failed\r\n" +
                  DumpLine(0x3000, &flash[0x30000]).substr(0, 38));
    EXPECT_NE(out.find("erasing sector 0000C000H .\r\n"), std::string::npos) << "the device takes the next erase";
    // The screen clear that ends the item would wipe the line: the failure
    // is named again on the screen of the pause.
    EXPECT_NE(out.find("aaaa\rSectors not erased: 00003000H\r\nPress Any Key to Continue"), std::string::npos);
    auto after = fp.Flash();
    EXPECT_EQ(after[0x30000], 3);
    EXPECT_EQ(after[0xC0000], 0xFF);
    // In batch mode the failure is the exit status.
    r = fp.Run({"8"}, "\r3000\raaaa\rk");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find("Sectors not erased: 00003000H"), std::string::npos);
    r = fp.Run({"8"}, "\rC000\raaaa\rk");
    EXPECT_EQ(r.exitStatus, 0) << "a sector that erases";
}

// The image tools, reached from the advanced prompt; each scenario ends by
// programming the ImageBuffer (C), so the flash shows what the buffer held.
struct ToolRun {
    RunResult result;
    std::string out;
    std::vector<uint8_t> buffer;  // the flash's 1C0000H..1FFFFFH after the copy
};

ToolRun RunTools(Flashprog& fp, const std::string& keysAtPrompt) {
    ToolRun t;
    // a turns on the advanced mode, 0 and t fill the buffer with the test pattern, and c programs
    // it; k answers the pause and q quits. The keys in between have to end at the advanced prompt,
    // otherwise a tool would take the c as its input.
    t.result = fp.Run({}, "a0t" + keysAtPrompt + "ckq");
    t.out = testsupport::StripEscapes(t.result.out);
    auto flash = fp.Flash();
    t.buffer.assign(flash.begin() + kBiosBase, flash.end());
    return t;
}

// What the buffer holds before a tool changes it, by buffer offset: 04H for 0-FFFFH up to 07H for
// 30000H-3FFFFH.
uint8_t Pattern(uint32_t i) { return uint8_t(4 + (i >> 16)); }

class ImageTools : public testsupport::OnEachBuild {};

TEST_P(ImageTools, EditorStepsStoresEndsAndStaysInsideTheBuffer) {
    Flashprog fp;
    ToolRun t = RunTools(fp,
                         "e800\r\r100\r"             // Enter keeps 800H and shows 801H; 100 ends, 801H unchanged
                         "e1000\rab\rZZ\r\r1ff\r"    // AB, an unparsable 00, Enter, then 1FF ends
                         "e50000\r\r"                // clamped to 3FFFFH; after storing it the editing ends
                         "eaaaa\r42\rffff\r"         // AAAA is an ordinary offset here
                         "e3fffe\r11\r22\r");        // the last two bytes; the end of the buffer ends it
    EXPECT_EQ(t.result.exitStatus, 0);
    // The lone \r before each line end is the echo of Enter. A value above FFH, such as 100, 1ff
    // or ffff, ends the editing and leaves the byte shown as it was; Enter alone keeps the byte
    // and goes on to the next offset.
    for (const char* shown : {"\r\n 00000800H - 04 - \r\r\n 00000801H - 04 - 100\r",
                              "\r\n 00001000H - 04 - ab\r\r\n 00001001H - 04 - ZZ\r\r\n 00001002H - 04 - \r\r\n 00001003H - 04 - 1ff\r",
                              "Enter Base Address between 0 and 0x3FFFF: 50000\r\r\n 0003FFFFH - 07 - \r",
                              "\r\n 0000AAAAH - 04 - 42\r\r\n 0000AAABH - 04 - ffff\r",
                              "\r\n 0003FFFEH - 07 - 11\r\r\n 0003FFFFH - 07 - 22\rAdvanced: "})
        EXPECT_NE(t.out.find(shown), std::string::npos) << shown;
    EXPECT_EQ(CountOf(t.out, "0004000"), 0u) << "no offset past the buffer is shown";
    ASSERT_EQ(t.buffer.size(), kBiosSize);
    std::vector<uint8_t> expected(kBiosSize);
    for (uint32_t i = 0; i < kBiosSize; i++) expected[i] = Pattern(i);
    expected[0x1000] = 0xAB;
    // The unparsable ZZ is stored as 00H; it does not keep the old 04H.
    expected[0x1001] = 0x00;
    expected[0xAAAA] = 0x42;
    expected[0x3FFFE] = 0x11;
    expected[0x3FFFF] = 0x22;
    EXPECT_EQ(t.buffer, expected);
    EXPECT_NE(t.out.find("ErrorCount = 0\r\n"), std::string::npos);
}

TEST_P(ImageTools, ViewerPagesClampAndQuit) {
    Flashprog fp;
    // A start above 3FF00H is lowered to it, so that the 256 bytes of a page end at 3FFFFH. 12345
    // is not rounded, and its last line starts at 12345H + F0H = 12435H. aaab is an ordinary
    // address, unlike aaaa.
    ToolRun t = RunTools(fp, "d3ffff\r12345\raaab\raaaa\r");
    EXPECT_EQ(t.result.exitStatus, 0);
    const std::string prompt = "\r\nDisplay ROM Image - Enter Base Address between 0 - 0x3FF00 or aaaa to quit: ";
    EXPECT_EQ(CountOf(t.out, prompt), 4u);
    auto lines = [](uint32_t start) {
        std::string s;
        for (uint32_t k = 0; k < 16; k++) {
            char line[128];
            int n = std::snprintf(line, sizeof line, "  %08X:  ", unsigned(start + 16 * k));
            for (uint32_t i = 0; i < 16; i++) n += std::snprintf(line + n, sizeof line - n, " %02XH", Pattern(start + 16 * k + i));
            s += std::string(line) + "\r\n";
        }
        return s;
    };
    EXPECT_NE(t.out.find(prompt + "3ffff\r" + lines(0x3FF00) + prompt), std::string::npos);
    EXPECT_NE(t.out.find("12345\r" + lines(0x12345) + prompt), std::string::npos);
    EXPECT_NE(t.out.find("  00012435:  "), std::string::npos);
    EXPECT_NE(t.out.find("aaab\r" + lines(0xAAAB) + prompt + "aaaa\rAdvanced: "), std::string::npos);
}

TEST_P(ImageTools, PatchLoaderClampsChecksTheFitAndReadsAtMost65535Bytes) {
    Flashprog fp;
    auto p256 = Bytes(256, 10), p257 = Bytes(257, 11), p70000 = Bytes(70000, 12), p65536 = Bytes(65536, 13);
    WriteFile(fp.dir.File("P256.BIN"), p256);
    WriteFile(fp.dir.File("P257.BIN"), p257);
    WriteFile(fp.dir.File("P70000.BIN"), p70000);
    WriteFile(fp.dir.File("P65536.BIN"), p65536);
    WriteFile(fp.dir.File("EMPTY.BIN"), std::vector<uint8_t>{});
    ToolRun t = RunTools(fp,
                         "a3ff00\rP256.BIN\r"     // fits exactly, last byte at 3FFFFH
                         "a50000\rP257.BIN\rk"    // clamped to 3FF00H: 257 bytes overflow, a pause
                         "a10000\rP70000.BIN\r"   // 65,535 bytes laid
                         "a30000\rP65536.BIN\r"   // loses its last byte
                         "a100\rEMPTY.BIN\r"      // size 0, nothing laid, no pause
                         "a0\rMISSING.BIN\rk"     // cannot be opened, a pause
                         "aaaaa\r");              // quits at once
    EXPECT_EQ(t.result.exitStatus, 0);
    const std::string prompt = "\r\n\nEnter Patch Address (example 800) or aaaa to quit: ";
    // Each load returns to the advanced prompt, so each of the seven key groups opens the loader
    // anew with a; in the last group aaaa follows it.
    EXPECT_EQ(CountOf(t.out, prompt), 7u);
    for (const char* shown :
         {"3ff00\r\r\nEnter the Name of the Image File, such as VIDEO.ROM: P256.BIN\r\r\nReading Patch File\r\n"
          "The PATCH Image was read in from file P256.BIN -- total size = 00000100H \r\nAdvanced: ",
          "The PATCH Image was read in from file P257.BIN -- total size = 00000101H \r\n"
          "Patch Size + Patch Start Overflows 256K\r\nPress Any Key to Continue",
          "The PATCH Image was read in from file P70000.BIN -- total size = 0000FFFFH \r\nAdvanced: ",
          "The PATCH Image was read in from file P65536.BIN -- total size = 0000FFFFH \r\nAdvanced: ",
          "The PATCH Image was read in from file EMPTY.BIN -- total size = 00000000H \r\nAdvanced: ",
          "MISSING.BIN\r\r\nThe file 'MISSING.BIN' could not be opened\nPress Any Key to Continue",
          "aaaa\rAdvanced: "})
        EXPECT_NE(t.out.find(shown), std::string::npos) << shown;
    ASSERT_EQ(t.buffer.size(), kBiosSize);
    std::vector<uint8_t> expected(kBiosSize);
    for (uint32_t i = 0; i < kBiosSize; i++) expected[i] = Pattern(i);
    // The copies keep the order of the run: the patch at 30000H is FFFFH bytes long, ends at
    // 3FFFEH and overwrites all of P256.BIN but its last byte, at 3FFFFH. In the same way 1FFFFH
    // keeps the pattern. P257.BIN leaves nothing behind, since 3FF00H + 101H = 40001H exceeds
    // 40000H.
    std::copy(p256.begin(), p256.end(), expected.begin() + 0x3FF00);
    std::copy(p70000.begin(), p70000.begin() + 0xFFFF, expected.begin() + 0x10000);
    std::copy(p65536.begin(), p65536.begin() + 0xFFFF, expected.begin() + 0x30000);
    EXPECT_EQ(t.buffer, expected);
}

class BiosCopyBus : public testsupport::OnEachBuild {};

// The bus cycles of a batch-mode copy, read from the board's trace as it
// is written (a FIFO: the trace of 262,144 programmed bytes is large).
TEST_P(BiosCopyBus, FastModeChangesPagesOnlyBetweenQuartersWithOneCacheFlushEach) {
    Flashprog fp;
    WriteFile(fp.dir.File("BIOS.ROM"), Bytes(kBiosSize, 14));
    std::string fifo = fp.dir.File("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fp.env["TORVANE_TRACE"] = fifo;
    // Events: W<reg>=<value> for window register writes, F for WBINVD, and
    // runs of program commands as A<count>.
    std::vector<std::string> events;
    // Opening a FIFO for reading blocks until a writer opens it, and a writer blocks when the pipe
    // is full, so a second thread has to drain the trace while Run waits for the program.
    std::thread reader([&] {
        FILE* f = std::fopen(fifo.c_str(), "r");
        if (!f) return;
        char line[128];
        unsigned index = 0;
        uint64_t run = 0;
        // Turns the commands counted so far into one event. It runs before each other event and
        // once at the end, so that the events keep the order of the trace.
        auto flushRun = [&] {
            if (run) events.push_back("A" + std::to_string(run));
            run = 0;
        };
        while (std::fgets(line, sizeof line, f)) {
            unsigned v;
            // Port 218 selects a register and port 21a writes it, so the last index seen names the
            // register of the next value. Values for indexes outside 26H-55H are ignored.
            if (std::sscanf(line, "outb 0218 %x", &v) == 1) {
                index = v;
            } else if (std::sscanf(line, "outl 021a %x", &v) == 1 && index >= 0x26 && index < 0x56) {
                flushRun();
                char e[32];
                std::snprintf(e, sizeof e, "W%02x=%08x", index, v);
                events.push_back(e);
            } else if (std::strncmp(line, "wbinvd", 6) == 0) {
                flushRun();
                events.push_back("F");
            } else if (std::strncmp(line, "wrb 000d0555 a0", 15) == 0) {
                // The third cycle of the program command stands for the whole command, so a
                // programmed byte counts once.
                run++;
            }
        }
        flushRun();
        std::fclose(f);
    });
    RunResult r = fp.Run({"0"}, "");
    // Should the program have ended before opening its trace, the reader
    // still waits in its open: a writer that comes and goes lets it end.
    int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    // The reader fills events without a lock, so the join has to come before they are used here.
    reader.join();
    EXPECT_EQ(r.exitStatus, 0);
    // From the page change before the first program command to the last run.
    size_t first = 0, last = 0;
    // A first of 0 can mean none yet, because a valid run of commands has the four page-change
    // events before it. The ASSERT below insists on them; without them first - 4 would lie before
    // the start of the vector.
    for (size_t i = 0; i < events.size(); i++)
        if (events[i][0] == 'A') {
            if (!first) first = i;
            last = i;
        }
    ASSERT_GE(first, 4u);
    std::vector<std::string> programming(events.begin() + long(first) - 4, events.begin() + long(last) + 1);
    std::vector<std::string> expected;
    // The page values are 00F30000H plus the flash address: 1C0000H gives 010F0000H, and each next
    // quarter adds 10000H. A whole 64 KB quarter lies in the window, so one page change and one
    // flush serve 65,536 bytes; a further window register write or flush within a quarter would
    // split its run and fail the comparison.
    for (const char* page : {"010f0000", "01100000", "01110000", "01120000"}) {
        expected.push_back("W26=000d0000");
        expected.push_back(std::string("W2e=") + page);
        expected.push_back("W2a=0000f000");
        expected.push_back("F");
        expected.push_back("A65536");
    }
    EXPECT_EQ(programming, expected);
}

}  // namespace

// GoogleTest runs a TEST_P suite only when it is instantiated, so a new suite needs its own line
// here.
FLASHPROG_ON_EACH_BUILD(BiosCopy);
FLASHPROG_ON_EACH_BUILD(FlashSettings);
FLASHPROG_ON_EACH_BUILD(EraseSectors);
FLASHPROG_ON_EACH_BUILD(ImageTools);
FLASHPROG_ON_EACH_BUILD(BiosCopyBus);
