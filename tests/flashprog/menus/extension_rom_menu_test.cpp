// The extension ROM menu on the real binary: set-up, adding images,
// validation and the transfer into the flash image.
#include <algorithm>

#include "extrom_fixture.h"

using namespace extrom;
using namespace testsupport;

namespace {

class ExtensionRomMenu : public BoardRun {};

// Main menu item 3, the dialogue keys, then Q out of the menu and Q out of the program.
std::string InRomMenu(const std::string& keys) { return "3" + keys + "qq"; }

TEST_P(ExtensionRomMenu, SetUpClampsEntriesAndKeepsDefaults) {
    struct Case {
        std::string count, address, size;
        char answer;
        int sizeK;
        uint32_t start;
        int images;
    };
    // In order: each declined set-up leaves its count and size as the next defaults.
    const Case cases[] = {
        {"", "", "", 'n', 0, 0x0, 1},                // first set-up: defaults 1 image, 0K
        {"9", "1E2345", "300", 'x', 256, 0xE2000, 5},  // clamped; address rounded, bits 20 up dropped
        {"", "3000", "", 'N', 256, 0x3000, 5},        // the defaults of the last entries; no address default
        {"-1", "FFFFFFFF", "-5", 'n', 256, 0xFF000, 5},  // negative entries are above the bounds
        {"0", "2FFF", "8", 'y', 8, 0x2000, 0},        // 0 images stays 0
    };
    std::string keys, expected;
    for (const Case& c : cases) {
        keys += SetUpKeys(c.count, c.address, c.size, c.answer);
        expected += RomMenu(RomState::Idle) + SetUpText(c.count, c.address, c.size, c.answer, c.sizeK, c.start, c.images);
    }
    expected += RomMenu(RomState::SetUp);
    RunResult r = Run(InRomMenu(keys));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_NE(r.out.find(expected), std::string::npos) << r.out;
    // Keys the state does not allow redraw the menu with no message.
    r = Run(InRomMenu("23z" + SetUpKeys("1", "0", "8", 'y') + "1C3x"));
    std::string idle = RomMenu(RomState::Idle), setUp = RomMenu(RomState::SetUp);
    EXPECT_EQ(r.out.find(idle + idle + idle + idle + "\r\n\n\n1 - Setup"), r.out.find(idle)) << r.out;
    EXPECT_NE(r.out.find(setUp + setUp + setUp + setUp + setUp + kClear + kTitle), std::string::npos) << r.out;
}

TEST_P(ExtensionRomMenu, TwoImagesIntoAFreshBlockThenTransfer) {
    std::vector<uint8_t> first = MakeRom(4, {0xCB}, 1), second = MakeRom(4, {0xCB}, 2);
    WriteRomFile("FIRST.ROM", first);
    WriteRomFile("SECOND.ROM", second);
    RunResult r = Run(InRomMenu(SetUpKeys("2", "2000", "8", 'y') + AddKeys("FIRST.ROM") + AddKeys("SECOND.ROM") +
                                "23 " +  // 2 is not taken when full
                                "3" + SetUpKeys("2", "6000", "8", 'Y') + AddKeys("FIRST.ROM") + AddKeys("SECOND.ROM")),
                      true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::string expected =
        RomMenu(RomState::SetUp) + PlacedText("FIRST.ROM", 0x800, 0x2000) + RomMenu(RomState::Adding) +
        PlacedText("SECOND.ROM", 0x800, 0x2800) + RomMenu(RomState::Full) + RomMenu(RomState::Full) +
        "\r\n\n3 - Transfer eXtension ROMs to Physical Flash\r\n" +
        "." +  // the progress mark of the byte at 2000H, the first of its 4 KB page
        kKeyPrompt + kClear + kTitle;
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    // After a transfer a new set-up starts counting again: two more adds before Full.
    EXPECT_NE(r.out.find(RomMenu(RomState::SetUp) + PlacedText("FIRST.ROM", 0x800, 0x6000) + RomMenu(RomState::Adding) +
                         PlacedText("SECOND.ROM", 0x800, 0x6800) + RomMenu(RomState::Full)),
              std::string::npos);
    std::vector<uint8_t> expectedFlash = ErasedFlash();
    std::copy(first.begin(), first.end(), expectedFlash.begin() + 0x2000);
    std::copy(second.begin(), second.end(), expectedFlash.begin() + 0x2800);
    EXPECT_TRUE(after == expectedFlash);
    // Each byte of the two images that is not FFH differs from the erased
    // flash and is programmed once, with the command sequence through page 0.
    size_t differing = 0;
    for (uint8_t b : first) differing += b != 0xFF;
    for (uint8_t b : second) differing += b != 0xFF;
    EXPECT_GT(differing, 0x1000u - 32);
    EXPECT_EQ(CountOf(Trace(), "wrb 000d0555 a0\n"), differing);
}

TEST_P(ExtensionRomMenu, TransferProgramsOnlyTheDifferingBytes) {
    // The block at 4000H already holds data in its first 2 KB step and a
    // lone byte at 5000H; the set-up copies it, so the image goes to the
    // first erased step, 4800H, and only the image's bytes are programmed.
    for (uint32_t i = 0; i < 0x100; i++) flash[0x4000 + i] = uint8_t(i);
    flash[0x5000] = 0x00;
    std::vector<uint8_t> rom = MakeRom(4, {0xCB}, 7);
    std::fill(rom.begin() + 0x100, rom.begin() + 0x200, 0xFF);  // erased bytes need no programming
    rom[5] = 0;
    uint8_t sum = 0;
    for (uint8_t b : rom) sum = uint8_t(sum + b);
    rom[5] = uint8_t(0 - sum);
    WriteRomFile("VIDEO.ROM", rom);
    RunResult r = Run(InRomMenu(SetUpKeys("1", "4000", "16", 'y') + AddKeys("VIDEO.ROM") + "3 "), true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(PlacedText("VIDEO.ROM", 0x800, 0x4800) + RomMenu(RomState::Full)), std::string::npos) << r.out;
    std::vector<uint8_t> expectedFlash = flash;
    std::copy(rom.begin(), rom.end(), expectedFlash.begin() + 0x4800);
    EXPECT_TRUE(after == expectedFlash);
    size_t differing = 0;
    for (size_t i = 0; i < rom.size(); i++) differing += rom[i] != 0xFF;
    EXPECT_EQ(CountOf(Trace(), "wrb 000d0555 a0\n"), differing);
    // No refusal: the bytes already in the flash were compared, not programmed.
    EXPECT_EQ(r.out.find("Cannot Write to Flash"), std::string::npos);
}

TEST_P(ExtensionRomMenu, PlacementOnTheTwoKilobyteGridWithAStrictBound) {
    std::vector<uint8_t> big = MakeRom(64, {0xCB}, 3);  // 32 KB
    // A 32 KB image whose last 2 KB are erased, balanced early in the image.
    std::vector<uint8_t> tail = MakeRom(64, {0xCB}, 4, 0x10);
    std::fill(tail.begin() + 0x7800, tail.end(), 0xFF);
    tail[0x10] = 0;
    uint8_t sum = 0;
    for (uint8_t b : tail) sum = uint8_t(sum + b);
    tail[0x10] = uint8_t(0 - sum);
    WriteRomFile("BIG.ROM", big);
    WriteRomFile("TAIL.ROM", tail);
    struct Case {
        const char* name;
        std::string keys;
        std::string expected;
    };
    const Case cases[] = {
        {"32K image never fits a 32K block", SetUpKeys("1", "10000", "32", 'y') + AddKeys("BIG.ROM"),
         RomMenu(RomState::SetUp) + NoRoomText("BIG.ROM", 0x8000) + RomMenu(RomState::SetUp)},
        {"second 32K image in a 64K block", SetUpKeys("2", "10000", "64", 'y') + AddKeys("BIG.ROM") + AddKeys("BIG.ROM"),
         PlacedText("BIG.ROM", 0x8000, 0x10000) + RomMenu(RomState::Adding) + NoRoomText("BIG.ROM", 0x8000) +
             RomMenu(RomState::Adding)},
        {"an image may start over the erased end of an earlier one",
         SetUpKeys("2", "10000", "64", 'y') + AddKeys("TAIL.ROM") + AddKeys("TAIL.ROM"),
         PlacedText("TAIL.ROM", 0x8000, 0x10000) + RomMenu(RomState::Adding) + PlacedText("TAIL.ROM", 0x8000, 0x17800) +
             RomMenu(RomState::Full)},
        {"0 images: the first add fills the block", SetUpKeys("0", "0", "256", 'y') + AddKeys("BIG.ROM"),
         PlacedText("BIG.ROM", 0x8000, 0) + RomMenu(RomState::Full)},
        {"a 0K block takes nothing", SetUpKeys("1", "0", "0", 'y') + AddKeys("BIG.ROM"),
         NoRoomText("BIG.ROM", 0x8000) + RomMenu(RomState::SetUp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Run(InRomMenu(c.keys));
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

TEST_P(ExtensionRomMenu, BlockFullOfDataHasNoRoomOnATorvaneOnly) {
    std::fill(flash.begin() + 0x20000, flash.begin() + 0x30000, 0x00);
    WriteRomFile("A.ROM", MakeRom(4));
    RunResult r = Run(InRomMenu(SetUpKeys("1", "20000", "64", 'y') + AddKeys("A.ROM")));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(NoRoomText("A.ROM", 0x800)), std::string::npos) << r.out;
    // On another chip the set-up leaves the buffer erased: the flash is not read.
    options.env["TORVANE_CHIP_ID"] = "5678";
    r = Run(InRomMenu(SetUpKeys("1", "20000", "64", 'y') + AddKeys("A.ROM")), true);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(RomMenu(RomState::SetUp, false) + PlacedText("A.ROM", 0x800, 0x20000) +
                         RomMenu(RomState::Full, false)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Trace().find("rdb 000d"), std::string::npos);
}

TEST_P(ExtensionRomMenu, EachValidationFailureKeepsTheState) {
    std::vector<uint8_t> badSum = MakeRom(4, {0xCB}, 5, SIZE_MAX, 1);
    std::vector<uint8_t> oddSize = MakeRom(4);
    oddSize.push_back(0);  // 2,049 bytes, length field 4
    std::vector<uint8_t> huge = MakeRom(128);
    huge.resize(70000, 0);
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        uint32_t length;  // as read
        const char* message;
    };
    const Case cases[] = {
        {"EMPTY.ROM", {}, 0, "\r\n Image Byte 0-1 Error"},
        {"BYTE1.ROM", {0x55, 0xAB, 0x01}, 3, "\r\n Image Byte 0-1 Error"},
        {"SIGN.ROM", {0x55, 0xAA}, 2, "\r\n File Size and Block Count MisMatch"},
        {"ODD.ROM", oddSize, 2049, "\r\n File Size and Block Count MisMatch"},
        {"HUGE.ROM", huge, 0xFFFF, "\r\n File Size and Block Count MisMatch"},
        {"SUM.ROM", badSum, 0x800, "\r\n Checksum Error"},
    };
    std::string keys = SetUpKeys("1", "0", "64", 'y'), expected = RomMenu(RomState::SetUp);
    for (const Case& c : cases) {
        WriteRomFile(c.file, c.bytes);
        keys += AddKeys(c.file);
        expected += AddHead(c.file, c.length) + c.message + "\r\nValidate Extension ROM Failure" + kKeyPrompt +
                    RomMenu(RomState::SetUp);
    }
    // A file that cannot be opened: its own key prompt, then the menu at once.
    keys += "2NOFILE.ROM\r ";
    expected += "\r\n\n\n2 - Add Extension ROM to RAM Flash Buffer\r\n"
                "\r\nEnter the Name of the Extension ROM File, such as VIDEO.ROM: NOFILE.ROM\r"
                "\r\nThe file 'NOFILE.ROM' could not be opened\n" + std::string(kKeyPrompt) + "\r\nGetImageFailure" +
                RomMenu(RomState::SetUp);
    RunResult r = Run(InRomMenu(keys));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

TEST_P(ExtensionRomMenu, QuitDropsTheUnfinishedBlock) {
    WriteRomFile("A.ROM", MakeRom(4));
    RunResult r = Run("3" + SetUpKeys("2", "0", "8", 'y') + AddKeys("A.ROM") + "q3qq");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(RomMenu(RomState::Adding) + kClear + kTitle), std::string::npos);
    // The next visit starts in Idle again.
    EXPECT_EQ(CountOf(r.out, RomMenu(RomState::Idle)), 2u);
    EXPECT_EQ(CountOf(r.out, RomMenu(RomState::Adding)), 1u);
    EXPECT_TRUE(after == flash);
}

}  // namespace

FLASHPROG_ON_EACH_BUILD(ExtensionRomMenu);
