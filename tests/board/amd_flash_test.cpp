// The AMD flash model on its own: command sequences, status bits, modelled
// times and the fault settings, driven cycle by cycle with explicit times.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "amd_flash.h"
#include "torvane_board.h"

namespace {

using board::AmdFlash;
using board::AmdFlashFaults;
using board::AmdFlashTiming;

// Status bits of a read while an operation runs, as the tests check them: DQ7 is the complement of
// the data's bit 7 during a program and 0 during an erase, DQ6 changes with every read, DQ5 rises
// when the operation has passed its time limit, and DQ3 tells an erase that has begun from one
// still in its time-out window.
constexpr uint8_t kDq7 = 0x80, kDq6 = 0x40, kDq5 = 0x20, kDq3 = 0x08;

// A device over 2 MB of erased bytes, with a clock the test moves.
struct Device {
    // Erased flash reads FFH, so a test that needs something to erase or to keep first puts other
    // values straight into bytes, without going through a command.
    explicit Device(const AmdFlashFaults& faults = AmdFlashFaults()) : bytes(board::kFlashSize, 0xFF), flash(bytes.data(), faults) {}
    // The clock moves before the cycle goes out, so after a write now is the time of that very
    // cycle. The tests rely on this when they take d.now as the start of the operation the last
    // write began.
    void Write(uint32_t a, uint8_t v) { flash.Write(a, v, now += 250); }
    uint8_t Read(uint32_t a) { return flash.Read(a, now += 250); }
    void Unlock(uint32_t page = 0) {
        Write(page + 0x555, 0xAA);
        Write(page + 0x2AA, 0x55);
    }
    // Four cycles, the last being the data cycle that starts the operation; page moves the three
    // command cycles, not the target address.
    void Program(uint32_t a, uint8_t v, uint32_t page = 0) {
        Unlock(page);
        Write(page + 0x555, 0xA0);
        Write(a, v);
    }
    // Leaves the device waiting for the sixth cycle, which the caller sends: 30H at an address of
    // the sector to erase, or 10H at 555H for the whole chip.
    void EraseSetup(uint32_t page = 0) {
        Unlock(page);
        Write(page + 0x555, 0x80);
        Unlock(page);
    }
    // Moves the clock on until the device is idle (or the limit passes).
    uint64_t RunUntilIdle(uint64_t limitNs) {
        // The clock goes in steps of 1 us, so the time returned can exceed the true one by just
        // under 1 us. Reaching the limit is not reported: the caller has to look at the bytes or
        // at Busy to tell a finished operation from one still running.
        uint64_t start = now;
        while (flash.Busy(now) && now - start < limitNs) now += 1000;
        return now - start;
    }
    // Must stay declared before flash: members are built in the order of declaration, and flash is
    // given a pointer into this buffer.
    std::vector<uint8_t> bytes;
    AmdFlash flash;
    uint64_t now = 1'000'000;
};

// The command addresses count by their low 11 bits alone. For the page 1C3800H the first cycle
// goes to 1C3D55H, and 1C3D55H & 7FFH is 555H, so it unlocks like page 0.
TEST(AmdFlashModel, ProgramsThroughUnlockCyclesOfAnyPageDecodingA10ToA0) {
    struct Case {
        const char* what;
        uint32_t commandPage;  // where the three command cycles go
        bool programs;
    };
    const Case cases[] = {
        {"page 0", 0x000000, true},
        {"the target's own 64 KB page", 0x1C0000, true},
        {"a 2 KB block inside a page", 0x1C3800, true},
        {"A11 set (a don't-care bit)", 0x000800, true},
    };
    for (const Case& c : cases) {
        Device d;
        d.Program(0x1C1234, 0x5A, c.commandPage);
        d.RunUntilIdle(1'000'000);
        EXPECT_EQ(d.bytes[0x1C1234], c.programs ? 0x5A : 0xFF) << c.what;
    }
    // Cycles whose low 11 bits are not 555H / 2AAH do not unlock.
    const uint32_t misses[][2] = {{0x155, 0x2AA}, {0x555, 0x6AA}, {0x554, 0x2AA}, {0x555, 0x2AB}};
    // Each pair has one wrong address that differs in a single bit at an end of the decoded range:
    // 155H and 6AAH in A10, 554H and 2ABH in A0. The data 00H would clear every bit, so a program
    // that was taken by mistake would show.
    for (const auto& m : misses) {
        Device d;
        d.Write(m[0], 0xAA);
        d.Write(m[1], 0x55);
        d.Write(0x555, 0xA0);
        d.Write(0x1234, 0x00);
        EXPECT_FALSE(d.flash.Busy(d.now));
        EXPECT_EQ(d.bytes[0x1234], 0xFF) << std::hex << m[0] << " " << m[1];
    }
}

TEST(AmdFlashModel, ProgramStatusDataPollingAndToggleForSevenMicroseconds) {
    Device d;
    d.Program(0x40000, 0x3C);
    // The reads below give their own times counted from the data cycle and do not move d.now, so
    // the status can be checked to the nanosecond on both sides of the end.
    const uint64_t start = d.now;
    uint8_t first = d.flash.Read(0x40000, start + 10);
    uint8_t second = d.flash.Read(0x40000, start + 20);
    EXPECT_EQ(first & kDq7, 0x80) << "DQ7 is the complement of bit 7 of 3CH";
    EXPECT_NE(first & kDq6, second & kDq6) << "DQ6 toggles on every read";
    EXPECT_EQ(first & kDq5, 0);
    EXPECT_NE(first, 0x3C);
    // Status at any address while busy, data from the programmed time on.
    EXPECT_NE(d.flash.Read(0x12345, start + AmdFlashTiming::kByteProgramNs - 1), 0xFF);
    // The end is exact: one nanosecond earlier a read still gives status, at this time it gives
    // the data.
    EXPECT_EQ(d.flash.Read(0x40000, start + AmdFlashTiming::kByteProgramNs), 0x3C);
    EXPECT_EQ(d.flash.Read(0x40000, start + AmdFlashTiming::kByteProgramNs + 1), 0x3C);

    // Data with bit 7 set: DQ7 reads 0 while busy.
    d.Program(0x40001, 0x80);
    // 80H has bit 7 set, so its complement is 0, the opposite of the 3CH case above. Both are
    // needed to tell a complement from a fixed bit.
    EXPECT_EQ(d.Read(0x40001) & kDq7, 0);
    d.RunUntilIdle(1'000'000);
    EXPECT_EQ(d.Read(0x40001), 0x80);
}

TEST(AmdFlashModel, ProgrammingOnlyClearsBitsAndAOneOverAZeroNeverEnds) {
    Device d;
    d.bytes[0x100] = 0xF0;
    d.Program(0x100, 0xC0);  // clears bits only: takes
    d.RunUntilIdle(1'000'000);
    EXPECT_EQ(d.bytes[0x100], 0xC0);

    // C0H & 3FH is 00H: the two set bits are cleared, but the six 1s asked for cannot come back
    // without an erase, so the byte never matches its data.
    d.Program(0x100, 0x3F);  // asks 1s over 0s: the clearable bits clear, the operation fails
    const uint64_t start = d.now;
    EXPECT_TRUE(d.flash.Busy(start + AmdFlashTiming::kProgramLimitNs - 1));
    EXPECT_EQ(d.flash.Read(0x100, start + AmdFlashTiming::kProgramLimitNs - 1) & kDq5, 0);
    EXPECT_EQ(d.flash.Read(0x100, start + AmdFlashTiming::kProgramLimitNs) & kDq5, kDq5);
    // Even ten times the limit does not end it: passing the limit raises DQ5 and lets a reset
    // through, and it is the reset that makes the device idle.
    d.now = start + 10 * AmdFlashTiming::kProgramLimitNs;
    EXPECT_TRUE(d.flash.Busy(d.now));
    d.Write(0x100, 0xF0);  // reset
    EXPECT_FALSE(d.flash.Busy(d.now));
    EXPECT_EQ(d.Read(0x100), 0x00);
}

// A fading byte programs and polls as written, then reads with its lowest
// 1 bit lost once a second has passed; its neighbour keeps its value.
TEST(AmdFlashModel, FadingByteLosesABitASecondAfterItWasProgrammed) {
    AmdFlashFaults faults;
    faults.fadingBytes[0] = 0x1C0010;
    faults.fadingByteCount = 1;
    Device d(faults);
    d.Program(0x1C0010, 0x36);
    d.RunUntilIdle(1'000'000);
    EXPECT_EQ(d.Read(0x1C0010), 0x36) << "data polling sees the byte as written";
    d.Program(0x1C0011, 0x36);
    d.RunUntilIdle(1'000'000);
    d.now += AmdFlashTiming::kFadeNs;
    // 36H is 0011 0110B; without its lowest 1 bit (02H) it is 34H. A second loss would give 30H,
    // which the last read rules out.
    EXPECT_EQ(d.Read(0x1C0010), 0x34);
    EXPECT_EQ(d.Read(0x1C0011), 0x36);
    d.now += AmdFlashTiming::kFadeNs;
    EXPECT_EQ(d.Read(0x1C0010), 0x34) << "it fades once";
}

TEST(AmdFlashModel, SectorEraseTimeOutWindowThenOneSectorInPointNineSeconds) {
    Device d;
    // The last byte of the sector below, the first, a middle and the last byte of the 64 KB sector
    // 1C0000H, and the first byte of the one above, so an erase off by one byte at either edge is
    // noticed.
    for (uint32_t a : {0x1BFFFFu, 0x1C0000u, 0x1C8000u, 0x1CFFFFu, 0x1D0000u}) d.bytes[a] = 0x00;
    d.EraseSetup();
    d.Write(0x1C8000, 0x30);  // any address of the sector names it
    const uint64_t start = d.now;
    uint8_t inWindow = d.flash.Read(0, start + 10);
    EXPECT_EQ(inWindow & (kDq7 | kDq3), 0) << "DQ7 0 and DQ3 0 during the time-out";
    // The erase proper is counted from the end of the time-out, so the device is busy for the sum
    // of both times after the 30H cycle.
    uint64_t begun = start + AmdFlashTiming::kSectorEraseTimeoutNs;
    uint8_t a = d.flash.Read(0, begun + 10), b = d.flash.Read(0, begun + 20);
    EXPECT_EQ(a & (kDq7 | kDq3), kDq3) << "DQ3 1 once erasing";
    EXPECT_NE(a & kDq6, b & kDq6);
    EXPECT_TRUE(d.flash.Busy(begun + AmdFlashTiming::kSectorEraseNs - 1));
    EXPECT_FALSE(d.flash.Busy(begun + AmdFlashTiming::kSectorEraseNs));
    EXPECT_EQ(d.bytes[0x1C0000], 0xFF);
    EXPECT_EQ(d.bytes[0x1C8000], 0xFF);
    EXPECT_EQ(d.bytes[0x1CFFFF], 0xFF);
    EXPECT_EQ(d.bytes[0x1BFFFF], 0x00) << "the sector below is untouched";
    EXPECT_EQ(d.bytes[0x1D0000], 0x00) << "the sector above is untouched";
    // After the erase the toggle bit stands still: reads are data.
    d.now = begun + AmdFlashTiming::kSectorEraseNs;
    EXPECT_EQ(d.Read(0x1C0000), d.Read(0x1C0000));
}

TEST(AmdFlashModel, MoreSectorsWithinTheTimeOutAndOtherCyclesCancel) {
    Device d;
    d.bytes[0x000000] = d.bytes[0x050000] = d.bytes[0x1F0000] = 0;
    d.EraseSetup();
    d.Write(0x000000, 0x30);
    d.Write(0x1F0000, 0x30);  // within 50 us: added, and the time-out starts again
    // Counted from the second 30H, which came 250 ns after the first. Had the time-out not started
    // again, the device would be idle 250 ns sooner and the check at done - 1 would fail. The two
    // sectors are erased one after the other, so their times add up.
    const uint64_t done = d.now + AmdFlashTiming::kSectorEraseTimeoutNs + 2 * AmdFlashTiming::kSectorEraseNs;
    EXPECT_TRUE(d.flash.Busy(done - 1));
    EXPECT_FALSE(d.flash.Busy(done));
    EXPECT_EQ(d.bytes[0x000000], 0xFF);
    EXPECT_EQ(d.bytes[0x1F0000], 0xFF);
    EXPECT_EQ(d.bytes[0x050000], 0x00);

    Device c;
    c.bytes[0x050000] = 0;
    c.EraseSetup();
    c.Write(0x050000, 0x30);
    c.Write(0x050000, 0x00);  // another cycle in the time-out cancels the erase
    EXPECT_FALSE(c.flash.Busy(c.now));
    // Goes well past the time an erase would have needed, to show that the cancelled one does not
    // run later either.
    c.now += AmdFlashTiming::kSectorEraseNs * 2;
    EXPECT_EQ(c.Read(0x050000), 0x00);
}

TEST(AmdFlashModel, ChipEraseTakesTwentyFiveSeconds) {
    Device d;
    // One byte in each of the 32 sectors of 64 KB that make up the 2 MB.
    for (uint32_t k = 0; k < 32; k++) d.bytes[k * 0x10000 + 0x1234] = 0x12;
    d.EraseSetup();
    d.Write(0x555, 0x10);
    const uint64_t start = d.now;
    // DQ3 is already 1 after 1 ns: a chip erase has no time-out window in which sectors could be
    // added.
    EXPECT_EQ(d.flash.Read(0, start + 1) & kDq3, kDq3);
    EXPECT_TRUE(d.flash.Busy(start + AmdFlashTiming::kChipEraseNs - 1));
    EXPECT_FALSE(d.flash.Busy(start + AmdFlashTiming::kChipEraseNs));
    for (uint32_t k = 0; k < 32; k++) EXPECT_EQ(d.bytes[k * 0x10000 + 0x1234], 0xFF) << k;
}

TEST(AmdFlashModel, ResetAndOutOfSequenceCyclesReturnToReading) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint8_t>> cycles;
    };
    const Case cases[] = {
        {"F0H after the unlock", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xF0}}},
        {"F0H after the first unlock cycle", {{0x555, 0xAA}, {0x555, 0xF0}}},
        {"a wrong third cycle", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x77}}},
        {"the third cycle at the wrong address", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x556, 0xA0}}},
        {"a broken second unlock of an erase", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xAA}, {0x2AB, 0x55}}},
        {"F0H in the erase set-up", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xF0}}},
    };
    for (const Case& c : cases) {
        Device d;
        for (auto [a, v] : c.cycles) d.Write(a, v);
        // The data cycle that follows must not program, nor erase.
        d.Write(0x1234, 0x30);
        d.Write(0x1234, 0x00);
        // A data cycle taken as a program would keep the device busy for far longer than the 250
        // ns between two cycles.
        EXPECT_FALSE(d.flash.Busy(d.now)) << c.what;
        EXPECT_EQ(d.Read(0x1234), 0xFF) << c.what;
        // And the device takes a fresh command at once.
        d.Program(0x1234, 0x42);
        d.RunUntilIdle(1'000'000);
        EXPECT_EQ(d.Read(0x1234), 0x42) << c.what;
    }
}

TEST(AmdFlashModel, WritesWhileBusyAreIgnored) {
    Device d;
    d.Program(0x2000, 0x11);
    // These four cycles and the reset after them take 5 * 250 = 1250 ns, so all of them fall
    // within the first byte's program time.
    d.Program(0x2001, 0x22);  // a whole command while the first runs
    d.Write(0x2000, 0xF0);    // and a reset, before any time limit
    d.RunUntilIdle(1'000'000);
    EXPECT_EQ(d.bytes[0x2000], 0x11);
    EXPECT_EQ(d.bytes[0x2001], 0xFF);
}

TEST(AmdFlashModel, AutoselectShowsMakerDeviceAndProtection) {
    AmdFlashFaults faults;
    // Bit n stands for sector n, the address divided by 10000H: bit 28 is 1C0000H to 1CFFFFH. So
    // 1C0002H shows protection as 1, while 000002H, in sector 0, shows 0.
    faults.protectedSectors = 1u << 28;
    Device d(faults);
    d.Unlock();
    d.Write(0x555, 0x90);
    EXPECT_EQ(d.Read(0x000000), board::kAmdMakerCode);
    EXPECT_EQ(d.Read(0x000001), board::kAmdDeviceCode);
    EXPECT_EQ(d.Read(0x000002), 0);
    EXPECT_EQ(d.Read(0x1C0002), 1);
    d.Write(0, 0xF0);
    EXPECT_EQ(d.Read(0x000001), 0xFF);
}

TEST(AmdFlashModel, StuckByteNeverFinishesAndRaisesDq5) {
    AmdFlashFaults faults;
    faults.stuckBytes[0] = 0x1C1234;
    faults.stuckByteCount = 1;
    Device d(faults);
    d.Program(0x1C1234, 0x00);
    const uint64_t start = d.now;
    uint8_t late = d.flash.Read(0x1C1234, start + 1'000'000'000);
    EXPECT_NE(late, 0x00);
    EXPECT_EQ(late & (kDq7 | kDq5), kDq7 | kDq5);
    // The clock has to pass the time limit first, since a reset sent before it is ignored and the
    // device would stay busy.
    d.now = start + 1'000'000'000;
    d.Write(0, 0xF0);
    EXPECT_EQ(d.Read(0x1C1234), 0xFF) << "the stuck byte keeps its value";
    // Its neighbour programs as usual.
    d.Program(0x1C1235, 0x00);
    d.RunUntilIdle(1'000'000);
    EXPECT_EQ(d.Read(0x1C1235), 0x00);
}

TEST(AmdFlashModel, StuckSectorEraseNeverEnds) {
    AmdFlashFaults faults;
    faults.stuckSectors = 1u << 29;
    Device d(faults);
    d.bytes[0x1D0000] = 0;
    d.EraseSetup();
    d.Write(0x1D0000, 0x30);
    const uint64_t late = d.now + 100'000'000'000ull;  // 100 s on
    // Two reads 1 ns apart are enough, as DQ6 changes with the reads and not with time.
    uint8_t a = d.flash.Read(0, late), b = d.flash.Read(0, late + 1);
    EXPECT_NE(a & kDq6, b & kDq6) << "still toggling";
    EXPECT_EQ(a & kDq5, kDq5);
    EXPECT_EQ(d.bytes[0x1D0000], 0);
    // DQ5 rises after 8 times the erase's 0.9 s, not before; the reset
    // command is ignored until then and ends the failed erase after it.
    Device f(faults);
    f.EraseSetup();
    f.Write(0x1D0000, 0x30);
    const uint64_t start = f.now;
    // The time-out window comes on top of the 8 * 0.9 s = 7.2 s. The checks lie 1 ms before this
    // point and a few microseconds after it.
    const uint64_t limit = AmdFlashTiming::kSectorEraseTimeoutNs + 8 * AmdFlashTiming::kSectorEraseNs;
    EXPECT_EQ(f.flash.Read(0, start + limit - 1'000'000) & kDq5, 0);
    f.flash.Write(0, 0xF0, start + limit - 1'000'000);
    EXPECT_TRUE(f.flash.Busy(start + limit - 999'000)) << "a reset before the time limit is ignored";
    EXPECT_EQ(f.flash.Read(0, start + limit + 1'000) & kDq5, kDq5);
    f.flash.Write(0, 0xF0, start + limit + 2'000);
    EXPECT_FALSE(f.flash.Busy(start + limit + 3'000));
    EXPECT_EQ(f.flash.Read(0x1D0000, start + limit + 4'000), 0xFF) << "reading the array again";
    // Other sectors erase normally.
    Device e(faults);
    e.bytes[0x1E0000] = 0;
    e.EraseSetup();
    e.Write(0x1E0000, 0x30);
    e.RunUntilIdle(2'000'000'000);
    EXPECT_EQ(e.bytes[0x1E0000], 0xFF);
}

TEST(AmdFlashModel, ProtectedSectorsRefuseProgramAndErase) {
    AmdFlashFaults faults;
    faults.protectedSectors = (1u << 28) | (1u << 0);
    Device d(faults);
    d.bytes[0x1C0010] = 0x00;
    d.bytes[0x010000] = 0x00;
    d.Program(0x1C0000, 0x12);
    // The device is busy for a short while and then returns to reading with the byte unchanged;
    // neither DQ5 nor a reset is involved, unlike with a stuck byte.
    EXPECT_LE(d.RunUntilIdle(1'000'000), AmdFlashTiming::kProtectedProgramNs);
    EXPECT_EQ(d.Read(0x1C0000), 0xFF);

    d.EraseSetup();
    d.Write(0x1C0000, 0x30);
    uint64_t took = d.RunUntilIdle(10'000'000'000);
    // The extra 1000 ns allow for the 1 us steps of RunUntilIdle.
    EXPECT_LE(took, AmdFlashTiming::kSectorEraseTimeoutNs + AmdFlashTiming::kProtectedEraseNs + 1000);
    EXPECT_EQ(d.bytes[0x1C0010], 0x00);

    d.EraseSetup();
    d.Write(0x555, 0x10);  // chip erase: every sector but the protected ones
    d.RunUntilIdle(100'000'000'000ull);
    EXPECT_EQ(d.bytes[0x1C0010], 0x00);
    EXPECT_EQ(d.bytes[0x010000], 0xFF);
}

// The fault settings, given as text the way the environment gives them.
struct SettingCase {
    const char* name;
    const char* value;
    bool accepted;
};

TEST(AmdFlashSettings, FaultListsAreParsedAndMalformedValuesRefused) {
    // Byte addresses are hexadecimal, with or without 0x and in either case, and must lie in the 2
    // MB: 200000 is one past the last, 1FFFFF. Sector numbers are decimal from 0 to 31, which is
    // why 1C is refused. The list of seventeen addresses is refused for its length, as each of
    // them alone would be in range.
    const SettingCase cases[] = {
        {"TORVANE_FLASH_STUCK_BYTE", "1C1234", true},
        {"TORVANE_FLASH_STUCK_BYTE", "0x1c1234,0,1FFFFF", true},
        {"TORVANE_FLASH_STUCK_BYTE", "200000", false},
        {"TORVANE_FLASH_STUCK_BYTE", "1C12G4", false},
        {"TORVANE_FLASH_STUCK_BYTE", "1,,2", false},
        {"TORVANE_FLASH_STUCK_BYTE", "1,2,3,4,5,6,7,8,9,A,B,C,D,E,F,10,11", false},
        {"TORVANE_FLASH_STUCK_SECTOR", "29", true},
        {"TORVANE_FLASH_STUCK_SECTOR", "32", false},
        {"TORVANE_FLASH_STUCK_SECTOR", "1C", false},
        {"TORVANE_FLASH_PROTECT", "0,31", true},
        {"TORVANE_FLASH_PROTECT", "-1", false},
        {"TORVANE_FLASH_PROTECT", "28,", false},
        {"TORVANE_FLASH_PROTECT", "", true},
    };
    for (const SettingCase& c : cases) {
        board::BoardSettings settings;
        std::string error;
        EXPECT_EQ(board::ApplyBoardSetting(settings, c.name, c.value, error), c.accepted) << c.name << "=" << c.value;
        if (!c.accepted) {
            // The message must begin its complaint with the setting as given, for example
            // "TORVANE_FLASH_STUCK_SECTOR=32: expected".
            EXPECT_NE(error.find(std::string(c.name) + "=" + c.value + ": expected"), std::string::npos) << error;
        }
    }
    // What the accepted lists set.
    board::BoardSettings settings;
    std::string error;
    ASSERT_TRUE(board::ApplyBoardSetting(settings, "TORVANE_FLASH_STUCK_BYTE", "0x1c1234,0,1FFFFF", error));
    ASSERT_TRUE(board::ApplyBoardSetting(settings, "TORVANE_FLASH_PROTECT", "0,31", error));
    ASSERT_EQ(settings.flashFaults.stuckByteCount, 3);
    EXPECT_EQ(settings.flashFaults.stuckBytes[0], 0x1C1234u);
    EXPECT_EQ(settings.flashFaults.stuckBytes[2], 0x1FFFFFu);
    // Sectors 0 and 31 are the lowest and the highest bit of the mask.
    EXPECT_EQ(settings.flashFaults.protectedSectors, 0x80000001u);
}

TEST(AmdFlashSettings, BoardWithAProtectedSectorReadsItsSettings) {
    board::Board b;
    board::BoardSettings settings;
    std::string error;
    // The settings are collected first and handed over by Start. The stuck byte is in sector 29,
    // which neither of the programs below touches.
    ASSERT_TRUE(board::ApplyBoardSetting(settings, "TORVANE_FLASH_PROTECT", "28", error));
    ASSERT_TRUE(board::ApplyBoardSetting(settings, "TORVANE_FLASH_STUCK_BYTE", "1D0000", error));
    ASSERT_TRUE(b.Start(settings, error)) << error;
    // The flash on MEMCS1's power-on window (C8000H shows flash 0): program
    // through a writable window at D0000H pointed at flash 1C0000H.
    b.OutByte(0x218, 0x5A);
    b.OutWord(0x21A, 0x0000);  // every window writable
    // Each value takes two writes, the number at port 218H and then the value at 21AH, so the
    // order within a pair matters.
    auto setWindow = [&](uint32_t page) {
        b.OutByte(0x218, 0x26), b.OutDword(0x21A, 0xD0000);
        b.OutByte(0x218, 0x2E), b.OutDword(0x21A, page);
        b.OutByte(0x218, 0x2A), b.OutDword(0x21A, 0xF000);
    };
    // Sends the command through the window, where D0555H and D02AAH keep the low 11 bits the
    // device looks at. While it is busy, DQ7 differs from bit 7 of v, so status is not mistaken
    // for the data; the count of 1000 ends the loop for a protected sector, where v never appears.
    auto program = [&](uint16_t offset, uint8_t v) {
        b.WriteMemory(0xD0555, 0xAA);
        b.WriteMemory(0xD02AA, 0x55);
        b.WriteMemory(0xD0555, 0xA0);
        b.WriteMemory(0xD0000 + offset, v);
        for (int i = 0; i < 1000 && b.ReadMemory(0xD0000 + offset) != v; i++) {
        }
    };
    // F3000H * 16 + D0000H is 1000000H, so the argument and the window's address add up to
    // 1000000H plus the flash address, here 11C0000H for 1C0000H. To reach another sector, change
    // just the first term.
    setWindow((0x1C000 + 0xF3000) * 16);
    program(0x10, 0x00);
    EXPECT_EQ(b.FlashBytes()[0x1C0010], 0xFF) << "sector 28 is protected";
    // Sector 30 is not protected, so the same cycles must succeed here; this shows that the
    // refusal above came from the setting and not from a window that does not work.
    setWindow((0x1E000 + 0xF3000) * 16);
    program(0x10, 0x00);
    EXPECT_EQ(b.FlashBytes()[0x1E0010], 0x00);
}

}  // namespace
