// flashsave /R on the simulated board: a saved file put back, writing
// only the sectors that differ; the refusals before the flash is touched;
// a sector the flash refuses; Ctrl+C between sectors; and kills at random
// moments, after each of which a second run finishes the job.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fifo_trace.h"
#include "flash_board.h"
#include "run_program.h"

using namespace testsupport;

namespace {

constexpr uint32_t kSector = 0x10000;

// A saved file of the BIOS area or the whole flash, and a board whose
// flash differs from it in the sectors given (flash sector numbers), each
// of them everywhere (erased and programmed bytes both needed). The flash
// outside the file's region is the board's own.
struct Restore {
    bool whole;
    std::vector<uint8_t> saved;  // the file
    std::vector<uint8_t> before; // the flash at the start
    std::vector<uint8_t> after;  // the flash a finished restore leaves

    Restore(bool wholeFlash, const std::vector<int>& differing) : whole(wholeFlash) {
        before = KnownFlash(0xB105);
        after = before;
        const std::vector<uint8_t> other = KnownFlash(0x5EED);
        const uint32_t start = Start();
        saved = Slice(before, start, whole ? kFlashLength : kBiosLength);
        for (int k : differing) {
            const uint32_t at = uint32_t(k) * kSector;
            std::copy(other.begin() + at, other.begin() + at + kSector, before.begin() + at);
            before[at + 0x100] = 0x00;  // the file's byte there is FFH: only an erase gives it back
            after[at + 0x100] = saved[at - start + 0x100] = 0xFF;
        }
    }
    uint32_t Start() const { return whole ? 0 : kBiosStart; }
    int Sectors() const { return whole ? 32 : 4; }
};

std::string Region(bool whole) {
    return whole ? "flash 000000H-1FFFFFH (2097152 bytes)" : "flash 1C0000H-1FFFFFH (262144 bytes)";
}

std::string SectorList(const std::vector<int>& sectors) {
    std::string list;
    for (int k : sectors) {
        char text[16];
        std::snprintf(text, sizeof text, " %06XH", unsigned(k) * kSector);
        list += text;
    }
    return list;
}

// TORVANE_FLASH_PROTECT for every sector but these: a restore that
// erased or programmed any other would fail there.
std::string AllBut(const std::vector<int>& sectors) {
    std::string list;
    for (int k = 0; k < 32; k++)
        if (std::find(sectors.begin(), sectors.end(), k) == sectors.end()) list += (list.empty() ? "" : ",") + std::to_string(k);
    return list;
}

bool SectorIs(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& expected, int k) {
    return std::equal(flash.begin() + k * kSector, flash.begin() + (k + 1) * kSector, expected.begin() + k * kSector);
}

TEST(FlashsaveRestore, WritesOnlyTheSectorsThatDiffer) {
    const struct {
        bool whole;
        std::vector<int> differing;
    } cases[] = {
        {false, {29}},
        {false, {28, 29, 30, 31}},
        {true, {0, 17, 31}},
        {true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.whole ? "whole" : "bios") + SectorList(c.differing));
        Restore restore(c.whole, c.differing);
        Board board(restore.before);
        WriteFile(board.dir.File("SAVED.ROM"), restore.saved);
        board.traced = c.differing.size() == 1;  // the windows given back, seen once
        RunOptions options = board.Options({"/r", "SAVED.ROM"});
        options.env["TORVANE_FLASH_PROTECT"] = AllBut(c.differing);
        RunResult r = RunProgram(kFlashsave, options);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_TRUE(ReadFile(board.image) == restore.after);
        const std::string marks(size_t(restore.Sectors()), '.');
        std::string expected = "Restoring SAVED.ROM to " + Region(c.whole) + "\r\nComparing " + marks + "\r\n";
        if (c.differing.empty()) {
            expected += "The flash already equals SAVED.ROM: nothing was written.\r\n";
        } else {
            const bool one = c.differing.size() == 1;
            const std::string n = std::to_string(c.differing.size());
            expected += n + " of " + std::to_string(restore.Sectors()) +
                        (one ? " sectors differs: restoring it\r\n" : " sectors differ: restoring them\r\n");
            for (int k : c.differing) {
                char line[48];
                std::snprintf(line, sizeof line, "  flash %06XH-%06XH restored\r\n", k * kSector, (k + 1) * kSector - 1);
                expected += line;
            }
            expected += "Checking " + marks + "\r\nRestored " + n + (one ? " sector" : " sectors") +
                        " of SAVED.ROM: the flash equals it.\r\n";
        }
        EXPECT_EQ(r.out, expected);
        if (board.traced) ExpectWindowsGivenBack(board.Trace());
    }
}

// Nothing is written through the flash window before the file has been
// found to be a saved file and the chip a Torvane.
TEST(FlashsaveRestore, RefusesBeforeTheFlashIsTouched) {
    const struct {
        std::vector<std::string> args;
        size_t fileSize;  // of SAVED.ROM; 0: none
        const char* chip;
        int status;
        const char* message;
    } cases[] = {
        {{"/R", "SAVED.ROM"}, kBiosLength + 1, "1234", 6,
         "flashsave: SAVED.ROM holds 262145 bytes; a restore takes 262144 (the BIOS area) or 2097152 (the whole flash)\r\n"},
        {{"/R", "SAVED.ROM"}, 0, "1234", 6, "flashsave: SAVED.ROM could not be opened (No such file or directory)\r\n"},
        {{"/R", "SAVED.ROM", "/ALL"}, kFlashLength, "1234", 2, "/R takes neither /ALL nor /Y"},
        {{"-r", "SAVED.ROM", "-y"}, kBiosLength, "1234", 2, "/R takes neither /ALL nor /Y"},
        {{"/R", "/C", "SAVED.ROM"}, kBiosLength, "1234", 2, "/C and /R do not go together"},
        {{"/R", "SAVED.ROM"}, kBiosLength, "5678", 4, "the chip's register 2 reads 5678H"},
    };
    const std::vector<uint8_t> flash = KnownFlash(0xB105);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Board board(flash);
        if (c.fileSize) WriteFile(board.dir.File("SAVED.ROM"), std::vector<uint8_t>(c.fileSize, 0x5A));
        board.traced = true;
        RunOptions options = board.Options(c.args);
        options.env["TORVANE_CHIP_ID"] = c.chip;
        RunResult r = RunProgram(kFlashsave, options);
        EXPECT_EQ(r.exitStatus, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_TRUE(ReadFile(board.image) == flash);
        EXPECT_EQ(CountOf(board.Trace(), "wrb 000d"), 0u);
    }
}

// A sector the flash refuses stops the restore there with status 8: the
// sectors before it are restored, those after it untouched, and the
// message names the sector and the byte. Without the fault, the next run
// finishes the job.
TEST(FlashsaveRestore, ASectorThatFailsStopsTheRestore) {
    Restore restore(false, {28, 29, 30, 31});
    char notProgrammed[96], notErased[96];
    std::snprintf(notProgrammed, sizeof notProgrammed, "sector 29 (flash 1D0000H) did not program (1D1234H took no %02XH)",
                  restore.after[0x1D1234]);
    std::snprintf(notErased, sizeof notErased, "sector 30 (flash 1E0000H) did not erase (1E0000H reads %02XH)",
                  restore.before[0x1E0000]);
    const struct {
        const char* setting;
        const char* value;
        int failing;  // the sector that fails
        std::string reason;
    } cases[] = {
        {"TORVANE_FLASH_STUCK_BYTE", "1D1234", 29, notProgrammed},
        {"TORVANE_FLASH_STUCK_SECTOR", "30", 30, notErased},  // the erase never ends: the device's time limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Board board(restore.before);
        WriteFile(board.dir.File("SAVED.ROM"), restore.saved);
        board.traced = c.failing == 29;  // the windows given back, seen once
        RunOptions options = board.Options({"/R", "SAVED.ROM"});
        options.env[c.setting] = c.value;
        RunResult r = RunProgram(kFlashsave, options);
        EXPECT_EQ(r.exitStatus, 8) << r.out;
        const int done = c.failing - 28;
        EXPECT_NE(r.out.find("\r\nflashsave: SAVED.ROM not restored: " + c.reason + ".\r\nThe flash is partly restored: " +
                             std::to_string(done) + " of the 4 sectors that differed are written.\r\n"
                             "Run flashsave /R SAVED.ROM again: it compares first and writes only what still differs.\r\n"),
                  std::string::npos)
            << r.out;
        const std::vector<uint8_t> flash = ReadFile(board.image);
        for (int k = 28; k < 32; k++) {
            if (k < c.failing) {
                EXPECT_TRUE(SectorIs(flash, restore.after, k)) << "sector " << k << " not restored";
            } else if (k > c.failing) {
                EXPECT_TRUE(SectorIs(flash, restore.before, k)) << "sector " << k << " touched";
            }
        }
        if (board.traced) ExpectWindowsGivenBack(board.Trace());
        board.traced = false;
        RunResult again = board.Run(kFlashsave, {"/R", "SAVED.ROM"});
        EXPECT_EQ(again.exitStatus, 0) << again.out;
        EXPECT_NE(again.out.find(std::to_string(4 - done) + " of 4 sectors differ"), std::string::npos) << again.out;  // and no more
        EXPECT_TRUE(ReadFile(board.image) == restore.after);
    }
}

// A protected sector among those that differ: the restore could not
// finish, so it does not start. Every differing sector is checked (the
// chip's sector-protect read) before the first erase, and the message
// names each protected one; nothing is written, status 9. A protected
// sector that does not differ is no obstacle (the tests above protect
// every sector they do not write).
TEST(FlashsaveRestore, AProtectedSectorThatDiffersIsRefusedBeforeTheFirstErase) {
    Restore restore(false, {28, 29, 30, 31});
    for (const char* protect : {"30", "31,29"}) {
        SCOPED_TRACE(protect);
        Board board(restore.before);
        WriteFile(board.dir.File("SAVED.ROM"), restore.saved);
        board.traced = true;
        RunOptions options = board.Options({"/R", "SAVED.ROM"});
        options.env["TORVANE_FLASH_PROTECT"] = protect;
        RunResult r = RunProgram(kFlashsave, options);
        EXPECT_EQ(r.exitStatus, 9) << r.out;
        const std::string named = std::string(protect) == "30" ? " 1E0000H" : " 1D0000H 1F0000H";
        EXPECT_NE(r.out.find("Comparing ....\r\nflashsave: SAVED.ROM not restored: the flash protects sectors that "
                             "differ from it, so the restore could not finish; nothing was written.\r\nProtected:" +
                             named + "\r\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(ReadFile(board.image) == restore.before);
        const std::string trace = board.Trace();
        // The only writes through the window: the autoselect cycles and
        // the reset after each read, never an erase (80H) or a program (A0H).
        EXPECT_EQ(trace.find("wrb 000d0555 80"), std::string::npos);
        EXPECT_EQ(trace.find("wrb 000d0555 a0"), std::string::npos);
        EXPECT_EQ(CountOf(trace, "wrb 000d0555 90"), 4u) << "each of the 4 differing sectors asked";
        ExpectWindowsGivenBack(trace);
    }
}

// What the restore writes is read back, and all of it compared once more
// at the end: a byte of the flash that changes behind the program's back
// after it was programmed, or a sector of the file that changes after it
// was found equal, is found and stops the run with status 8. A file cut
// short says where it ended: before anything is written status 6, after
// it (while a sector is written or the flash checked) status 8; a file deleted while the sectors are written leaves them
// written, and the final check that could not be made is said to be
// missing. The program is held still at a count of flash reads (the bus
// trace through a FIFO) while the test changes the byte or the file.
TEST(FlashsaveRestore, WhatItWroteIsReadBackAndComparedAgain) {
    Restore restore(false, {29});
    char readsWrong[96];
    std::snprintf(readsWrong, sizeof readsWrong, "sector 29 (flash 1D0000H) reads back wrong (1D0005H: %02XH, file %02XH)",
                  restore.after[0x1D0005] ^ 0x01, restore.after[0x1D0005]);
    const std::string written = "The 1 sector that differed is written; the check of the flash against the file did not pass.\r\n";
    const std::string partly = "The flash is partly restored: 0 of the 1 sectors that differed are written.\r\n";
    enum Change { FlipFlashBit, FlipFileBit, CutFile, DeleteFile };
    const size_t compared = kSector + 100, programming = kBiosLength + kSector + 1000000;
    // 64 KB into the final check: its reads are the run's last 262,144.
    size_t checking = 0;
    {
        Board board(restore.before);
        WriteFile(board.dir.File("SAVED.ROM"), restore.saved);
        board.traced = true;
        FifoTrace trace(board.trace);
        EXPECT_EQ(board.Run(kFlashsave, {"/R", "SAVED.ROM"}).exitStatus, 0);
        checking = CountOf(trace.Text(), "rdb 000d") - kBiosLength + kSector;
    }
    const struct {
        const char* what;
        size_t holdAfter;  // flash reads: 262,144 compared, then sector 29's erase, blank check and programming
        Change change;
        long at;           // the bit flipped, or the file's new length
        int status;
        std::string message;
    } cases[] = {
        {"a programmed byte changes", programming, FlipFlashBit, 0x1D0005, 8,
         "flashsave: SAVED.ROM not restored: " + std::string(readsWrong) + ".\r\n" + partly},
        {"the file changes after the compare", compared, FlipFileBit, 0x10, 8,
         "flashsave: SAVED.ROM not restored: after the restore 1 byte still differs, the first at 1C0010H.\r\n" + written},
        {"the file is cut short while it is compared", 100, CutFile, 0x18000, 6,
         "flashsave: SAVED.ROM not restored: it ends early, at its byte 018000H (it holds 98304 bytes now); "
         "the flash was not written\r\n"},
        {"the file is cut short while a sector is written", programming, CutFile, 0x28000, 8,
         "flashsave: SAVED.ROM not restored: it ends early, at its byte 028000H (it holds 163840 bytes now).\r\n" + written},
        {"the file is cut short while it is checked", checking, CutFile, 0x28000, 8,
         "Checking ..\r\n\r\nflashsave: SAVED.ROM not restored: it ends early, at its byte 028000H (it holds 163840 "
         "bytes now).\r\n" + written},
        {"the file is deleted while a sector is written", programming, DeleteFile, 0, 8,
         "flashsave: SAVED.ROM not restored: it could not be opened again for the final check (No such file or "
         "directory).\r\n" + written},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(restore.before);
        const std::string file = board.dir.File("SAVED.ROM");
        WriteFile(file, restore.saved);
        board.traced = true;
        FifoTrace trace(board.trace, c.holdAfter);
        RunResult r;
        std::thread run([&] { r = board.Run(kFlashsave, {"/R", "SAVED.ROM"}); });
        bool held = trace.WaitUntilHeld();
        EXPECT_TRUE(held) << "the program did not get that far";
        if (held) {
            switch (c.change) {
            case FlipFlashBit: FlipBit(board.image, c.at); break;
            case FlipFileBit: FlipBit(file, c.at); break;
            case CutFile: EXPECT_EQ(truncate(file.c_str(), c.at), 0); break;
            case DeleteFile: EXPECT_EQ(unlink(file.c_str()), 0); break;
            }
        }
        trace.Release();
        run.join();
        EXPECT_EQ(r.exitStatus, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.status == 6) {
            EXPECT_TRUE(ReadFile(board.image) == restore.before);
        } else if (c.change != FlipFlashBit) {
            EXPECT_TRUE(SectorIs(ReadFile(board.image), restore.after, 29));
        }
        ExpectWindowsGivenBack(trace.Text());
    }
}

// Ctrl+C is taken between sectors only, and so are SIGTERM and SIGHUP:
// every sector the note calls restored equals the file, every one it
// calls left is as it was, and none is half written. Typed while the
// flash is still compared, nothing is written at all. The next run
// finishes either way. The program is held still at a count of flash
// reads (the bus trace through a FIFO) until the break has been typed or
// the signal sent, so the break lands in the stage the case names
// however loaded the machine is.
TEST(FlashsaveRestore, CtrlCIsTakenBetweenSectors) {
    const size_t whileComparing = 0x14000, whileWriting = kFlashLength + 100000;  // in sector 1's programming
    const struct {
        const char* what;
        int sig;  // 0: Ctrl+C typed
        size_t holdAfter;
        bool written;
    } cases[] = {
        {"Ctrl+C while comparing", 0, whileComparing, false},
        {"Ctrl+C while writing", 0, whileWriting, true},
        {"SIGTERM while writing", SIGTERM, whileWriting, true},
        {"SIGHUP while writing", SIGHUP, whileWriting, true},
    };
    const std::vector<int> differing = {1, 2, 3, 4, 5};
    Restore restore(true, differing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(restore.before);
        WriteFile(board.dir.File("SAVED.ROM"), restore.saved);
        board.traced = true;
        std::string out;
        int status;
        {
            FifoTrace trace(board.trace, c.holdAfter);
            PtySession s(kFlashsave, board.Options({"/R", "SAVED.ROM"}));
            EXPECT_TRUE(trace.WaitUntilHeld()) << "the program did not get that far";
            if (c.sig) s.Signal(c.sig);
            else s.Send("\x03");
            trace.Release();
            status = s.Wait(60000);
            out = s.output();
        }
        EXPECT_EQ(status, 3) << out;
        const std::vector<uint8_t> flash = ReadFile(board.image);
        if (!c.written) {
            EXPECT_NE(out.find("flashsave: stopped by Ctrl+C, the memory windows restored; nothing was written to the flash"),
                      std::string::npos)
                << out;
            EXPECT_TRUE(flash == restore.before);
        } else {
            std::vector<int> restored, left;
            for (int k : differing) (SectorIs(flash, restore.after, k) ? restored : left).push_back(k);
            for (int k : left) EXPECT_TRUE(SectorIs(flash, restore.before, k)) << "sector " << k << " half written";
            EXPECT_EQ(restored, std::vector<int>{1}) << "the sector in hand is finished, the break taken after it";
            EXPECT_NE(out.find("; the flash is partly restored.\r\nSectors restored:" + SectorList(restored) +
                               "\r\nSectors left:" + SectorList(left) +
                               "\r\nRun flashsave /R SAVED.ROM again: it compares first and writes only what still differs.\r\n"),
                      std::string::npos)
                << out;
        }
        board.traced = false;
        RunResult again = board.Run(kFlashsave, {"/R", "SAVED.ROM"});
        EXPECT_EQ(again.exitStatus, 0) << again.out;
        EXPECT_TRUE(ReadFile(board.image) == restore.after);
    }
}

// A power loss at any moment: the run is killed (SIGKILL) at a random
// moment of its length, the flash image keeping what the device held; a
// second run, uninterrupted, must end with the flash equal to the file.
TEST(FlashsaveRestore, AfterAKillAtAnyMomentTheNextRunFinishes) {
    Restore restore(false, {28, 29, 30, 31});
    Board board(restore.before);
    WriteFile(board.dir.File("SAVED.ROM"), restore.saved);
    // The run's length: the shortest of three, so that a moment of load on
    // the machine does not put most kills after the end.
    int lengthMs = 1 << 30;
    for (int run = 0; run < 3; run++) {
        WriteFile(board.image, restore.before);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(board.Run(kFlashsave, {"/R", "SAVED.ROM"}).exitStatus, 0);
        lengthMs = std::min(lengthMs, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start).count()));
    }
    std::mt19937 random(31);
    int killed = 0;
    for (int kill = 0; kill < 30; kill++) {
        WriteFile(board.image, restore.before);
        RunOptions options = board.Options({"/R", "SAVED.ROM"});
        options.timeoutMs = 1 + int(random() % unsigned(lengthMs + 1));
        SCOPED_TRACE("killed after " + std::to_string(options.timeoutMs) + " ms");
        RunResult cut = RunProgram(kFlashsave, options);
        killed += cut.timedOut;
        RunResult again = board.Run(kFlashsave, {"/R", "SAVED.ROM"});
        EXPECT_EQ(again.exitStatus, 0) << again.out;
        ASSERT_TRUE(ReadFile(board.image) == restore.after);
    }
    EXPECT_GE(killed, 10) << "most runs must be cut before their end (a run takes " << lengthMs << " ms)";
}

}  // namespace
