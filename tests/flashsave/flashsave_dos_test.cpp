// FLASHSAV.EXE, the DOS build, on dosrun against the simulated board: the
// save gives the file, the output and the bus trace of the host build; an
// existing file is refused, then replaced with /Y (the old file moved
// aside by DOS's rename, deleted last); the compare counts changed bytes;
// a full disk, a drive without room and a read-back cut short leave no
// file; the temporary name is never written through; /R restores as the
// host build does, also after kills.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board_trace.h"
#include "fifo_trace.h"
#include "folder_events.h"
#include "run_program.h"

using namespace testsupport;

namespace {

constexpr uint32_t kBiosStart = 0x1C0000;
constexpr uint32_t kBiosLength = 0x40000;

std::vector<uint8_t> KnownFlash() {
    std::vector<uint8_t> flash(0x200000);
    uint32_t x = 0xB105;
    for (auto& b : flash) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return flash;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One folder with a flash image, for runs of either build in it.
struct Board {
    TempDir dir;
    explicit Board(const std::vector<uint8_t>& flash) { WriteFile(dir.File("flash.bin"), flash); }

    RunOptions Options(bool dos, std::vector<std::string> args, const std::string& trace = "") const {
        RunOptions o;
        o.cwd = dir.path();
        o.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.bin");
        if (!trace.empty()) o.env["TORVANE_TRACE"] = dir.File(trace);
        o.timeoutMs = 300000;
        if (dos) args.insert(args.begin(), FLASHSAV_EXE_PATH);
        o.args = args;
        return o;
    }
    RunResult Run(bool dos, std::vector<std::string> args, const std::string& trace = "", long long limit = -1) const {
        RunOptions o = Options(dos, std::move(args), trace);
        o.fileSizeLimit = limit;
        return RunProgram(Program(dos), o);
    }
    static const char* Program(bool dos) { return dos ? DOSRUN_PATH : FLASHSAVE_PATH; }
};

// The host build's output as the DOS build gives it: its advice names
// FLASHSAV and FLASHPRO, the DOS programs.
std::string OnDos(std::string out) {
    const std::pair<std::string, std::string> names[] = {{"run flashprog 0.", "run FLASHPRO 0."},
                                                         {"flashsave /R ", "FLASHSAV /R "}};
    for (const auto& [host, dos] : names)
        for (size_t at; (at = out.find(host)) != std::string::npos;) out.replace(at, host.size(), dos);
    return out;
}

TEST(FlashsaveOnDos, SaveAsTheHostBuildThenReplaceAndCompare) {
    const std::vector<uint8_t> flash = KnownFlash();
    Board host(flash), dos(flash);
    RunResult h = host.Run(false, {"BIOS.SAV"}, "trace");
    RunResult d = dos.Run(true, {"BIOS.SAV"}, "trace");
    ASSERT_EQ(h.exitStatus, 0) << h.out;
    ASSERT_EQ(d.exitStatus, 0) << d.out << d.err;
    EXPECT_EQ(d.out, OnDos(h.out));
    EXPECT_NE(d.out.find("To put this BIOS back: FLASHSAV /R BIOS.SAV, or copy BIOS.SAV to BIOS.ROM and run FLASHPRO 0.\r\n"),
              std::string::npos);
    EXPECT_EQ(d.err, "");
    const std::vector<uint8_t> bios(flash.begin() + kBiosStart, flash.end());
    EXPECT_TRUE(ReadFile(dos.dir.File("BIOS.SAV")) == bios);
    EXPECT_FALSE(FileExists(dos.dir.File("FLASHSAV.$$$")));
    // The same bus accesses in the same order, the windows given back last.
    const std::string dosTrace = Text(ReadFile(dos.dir.File("trace")));
    EXPECT_TRUE(dosTrace == Text(ReadFile(host.dir.File("trace")))) << "the bus traces differ";
    std::vector<std::string> writes = WindowWrites(dosTrace);
    ASSERT_GE(writes.size(), 12u);
    EXPECT_EQ(writes.back(), "4e=00000000");

    // An existing file: refused, then replaced with /Y. DOS's rename
    // replaces nothing: the old file is renamed aside, the new one takes
    // the name, and only then is the old one deleted.
    WriteFile(dos.dir.File("OLD.SAV"), std::string("an older file"));
    d = dos.Run(true, {"old.sav"});
    EXPECT_EQ(d.exitStatus, 5) << d.out << d.err;
    EXPECT_NE(d.out.find("flashsave: old.sav exists; give /Y to replace it\r\n"), std::string::npos) << d.out;
    EXPECT_EQ(Text(ReadFile(dos.dir.File("OLD.SAV"))), "an older file");
    {
        FolderEvents events(dos.dir.path());
        d = dos.Run(true, {"old.sav", "/y"});
        EXPECT_EQ(events.Events(),
                  (std::vector<std::string>{"CREATE FLASHSAV.$$$", "MOVED_FROM OLD.SAV", "MOVED_TO FLASHSAV.OLD",
                                            "MOVED_FROM FLASHSAV.$$$", "MOVED_TO OLD.SAV", "DELETE FLASHSAV.OLD"}));
    }
    EXPECT_EQ(d.exitStatus, 0) << d.out << d.err;
    EXPECT_TRUE(ReadFile(dos.dir.File("OLD.SAV")) == bios);
    EXPECT_FALSE(FileExists(dos.dir.File("FLASHSAV.OLD")));
    // A FLASHSAV.OLD left by an earlier run (it may hold an old file that
    // run could not delete) is never written over: /Y is refused before the
    // flash is read, and both files stay as they are.
    WriteFile(dos.dir.File("FLASHSAV.OLD"), std::string("kept by an earlier run"));
    d = dos.Run(true, {"old.sav", "/y"});
    EXPECT_EQ(d.exitStatus, 7) << d.out << d.err;
    EXPECT_NE(d.out.find("flashsave: old.sav not saved: an earlier run left files in its folder, kept as they are:\r\n"
                         "  FLASHSAV.OLD: the earlier old.sav, moved aside by a /Y that did not finish:\r\n"),
              std::string::npos)
        << d.out;
    EXPECT_EQ(Text(ReadFile(dos.dir.File("FLASHSAV.OLD"))), "kept by an earlier run");
    EXPECT_TRUE(ReadFile(dos.dir.File("OLD.SAV")) == bios);
    EXPECT_FALSE(FileExists(dos.dir.File("FLASHSAV.$$$")));
    std::remove(dos.dir.File("FLASHSAV.OLD").c_str());

    // Three bytes of the BIOS change in the flash; the compare finds them.
    std::vector<uint8_t> changed = flash;
    for (uint32_t a : {0x1C0000u, 0x1D1234u, 0x1FFFFFu}) changed[a] ^= 0x5A;
    WriteFile(dos.dir.File("flash.bin"), changed);
    WriteFile(host.dir.File("flash.bin"), changed);
    d = dos.Run(true, {"/C", "BIOS.SAV"});
    h = host.Run(false, {"/C", "BIOS.SAV"});
    EXPECT_EQ(d.exitStatus, 1) << d.out << d.err;
    EXPECT_EQ(d.out, OnDos(h.out));
    EXPECT_NE(d.out.find("3 bytes differ between BIOS.SAV and the flash; the first:\r\n  1C0000H: flash "),
              std::string::npos)
        << d.out;

    // A file of another size is refused (its size through DOS's seek).
    WriteFile(dos.dir.File("SMALL.SAV"), std::string(1000, 'x'));
    d = dos.Run(true, {"-c", "small.sav"});
    EXPECT_EQ(d.exitStatus, 6) << d.out << d.err;
    EXPECT_NE(d.out.find("flashsave: small.sav holds 1000 bytes;"), std::string::npos) << d.out;
    WriteFile(dos.dir.File("BIG.SAV"), std::string());
    ASSERT_EQ(truncate(dos.dir.File("BIG.SAV").c_str(), 3ll << 30), 0);  // sparse: no disk space taken
    d = dos.Run(true, {"/c", "big.sav"});
    EXPECT_EQ(d.exitStatus, 6) << d.out << d.err;
    EXPECT_NE(d.out.find("flashsave: big.sav holds 3221225472 bytes;"), std::string::npos) << d.out;
}

TEST(FlashsaveOnDos, AFullDiskLeavesNoFile) {
    Board board(KnownFlash());
    RunResult d = board.Run(true, {"BIOS.SAV"}, "", 100000);
    EXPECT_EQ(d.exitStatus, 6) << d.out << d.err;
    // The write that falls short is DOS's full disk.
    EXPECT_NE(d.out.find("flashsave: BIOS.SAV not saved: writing FLASHSAV.$$$ stopped after 100000 of 262144 bytes"
                         " (Insufficient disk space)\r\n"),
              std::string::npos)
        << d.out;
    EXPECT_FALSE(FileExists(board.dir.File("BIOS.SAV")));
    EXPECT_FALSE(FileExists(board.dir.File("FLASHSAV.$$$")));
}

// The temporary file cut short while it is read back (the trace FIFO
// holds the program still in the check's first piece): refused, nothing left.
TEST(FlashsaveOnDos, AReadBackThatEndsEarlyLeavesNoFile) {
    Board board(KnownFlash());
    FifoTrace trace(board.dir.File("trace"), kBiosLength + 0x1000);
    RunResult d;
    std::thread run([&] { d = board.Run(true, {"BIOS.SAV"}, "trace"); });
    bool held = trace.WaitUntilHeld();
    EXPECT_TRUE(held) << "the program did not get that far";
    if (held) {
        EXPECT_EQ(truncate(board.dir.File("FLASHSAV.$$$").c_str(), 0x9000), 0);
    }
    trace.Release();
    run.join();
    EXPECT_EQ(d.exitStatus, 6) << d.out << d.err;
    EXPECT_NE(d.out.find("flashsave: BIOS.SAV not saved: FLASHSAV.$$$ gave back 36864 of the 262144 bytes written\r\n"),
              std::string::npos)
        << d.out;
    EXPECT_FALSE(FileExists(board.dir.File("BIOS.SAV")));
    EXPECT_FALSE(FileExists(board.dir.File("FLASHSAV.$$$")));
}

// Refusals of a save, as the host build gives them (the system's reason
// in DOS's words): an empty name; FLASHSAV.$$$ there already, a file or a link to one
// (created new with function 5BH: neither is written); a folder under
// FILE's name; a missing folder; a drive without room and a drive mostly
// full (function 36H), both figures as the host build has them.
TEST(FlashsaveOnDos, RefusesASaveAsTheHostBuildDoes) {
    enum There { Nothing, File, Link, Folder };  // under the temporary name before the run (Folder: under FILE's)
    const struct {
        const char* what;
        There there;
        const char* file;
        int status;
        const char* message;
    } cases[] = {
        {"temporary file there", File, "BIOS.SAV", 7, "  FLASHSAV.$$$: 28 bytes, not a complete save equal to the flash now"},
        {"temporary name a link", Link, "BIOS.SAV", 7, "  FLASHSAV.$$$: 28 bytes, not a complete save equal to the flash now"},
        {"missing folder", Nothing, "nosuch\\bios.sav", 6,
         "flashsave: nosuch\\bios.sav not saved: nosuch\\FLASHSAV.$$$ could not be created (Path not found)\r\n"},
        {"a folder of the name", Folder, "BIOS.SAV", 6,
         "flashsave: BIOS.SAV not saved: it is there, but not a file a save can replace (Access denied)\r\n"},
    };
    // An empty name, as DOS passes "" on: a usage error before anything is read.
    {
        Board board(KnownFlash());
        RunResult d = board.Run(true, {"\"\""});
        EXPECT_EQ(d.exitStatus, 2) << d.out << d.err;
        EXPECT_EQ(d.out.rfind("flashsave: an empty file name was given\r\nUsage: flashsave FILE", 0), 0u) << d.out;
        EXPECT_FALSE(FileExists(board.dir.File("FLASHSAV.$$$")));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(KnownFlash());
        const std::string kept = "an earlier run's saved flash";
        if (c.there == File) WriteFile(board.dir.File("FLASHSAV.$$$"), kept);
        if (c.there == Link) {
            WriteFile(board.dir.File("victim"), kept);
            ASSERT_EQ(symlink("victim", board.dir.File("FLASHSAV.$$$").c_str()), 0);
        }
        if (c.there == Folder) {
            ASSERT_EQ(mkdir(board.dir.File(c.file).c_str(), 0755), 0);
        }
        RunResult d = board.Run(true, {c.file});
        EXPECT_EQ(d.exitStatus, c.status) << d.out << d.err;
        EXPECT_NE(d.out.find(c.message), std::string::npos) << d.out;
        if (c.there == File || c.there == Link) {
            EXPECT_EQ(d.out, board.Run(false, {c.file}).out);
            EXPECT_EQ(Text(ReadFile(board.dir.File("FLASHSAV.$$$"))), kept);
        }
        struct stat st;
        EXPECT_EQ(stat(board.dir.File("BIOS.SAV").c_str(), &st) == 0, c.there == Folder);
        if (c.there == Folder) {
            EXPECT_FALSE(FileExists(board.dir.File("FLASHSAV.$$$")));
        }
    }

    // A drive without room: a small one, and a larger one that is mostly
    // full, where the free space and the drive's size differ.
    if (!DrivesOfTheirOwnWork()) GTEST_SKIP() << "unshare -rm with a tmpfs does not work here";
    for (const auto& [drive, filler] : {std::pair{"size=200k", 0}, std::pair{"size=1200k", 1000}}) {
        SCOPED_TRACE(drive);
        Board board(KnownFlash());
        std::string out[2];
        for (bool dos : {false, true}) {
            SCOPED_TRACE(dos ? "dos" : "host");
            RunOptions o = board.Options(dos, {"BIOS.SAV"});
            o.cwd = board.dir.File(dos ? "dos" : "host");
            ASSERT_EQ(mkdir(o.cwd.c_str(), 0755), 0);
            // The filler is written on the drive, then the program runs.
            o.args.insert(o.args.begin(), {"-c", "head -c " + std::to_string(filler) + "k /dev/zero > FILLER && exec \"$0\" \"$@\"",
                                           Board::Program(dos)});
            std::string left;
            RunResult r = RunOnDriveOfItsOwn("/bin/sh", o, drive, left);
            EXPECT_EQ(r.exitStatus, 6) << r.out << r.err;
            EXPECT_EQ(left, "FILLER\n");
            out[dos] = r.out;
        }
        EXPECT_NE(out[1].find("flashsave: BIOS.SAV not saved: its drive has 204800 bytes free, the save needs 262144\r\n"),
                  std::string::npos)
            << out[1];
        EXPECT_EQ(out[1], out[0]);
    }
}

// /R on FLASHSAV.EXE: the host build's output and flash. Then a few kills
// at random moments of the run (dosrun ended with SIGKILL, the flash image
// keeping what the device held), each followed by a run that must finish.
TEST(FlashsaveOnDos, RestoreAsTheHostBuildAndAfterKills) {
    const std::vector<uint8_t> flash = KnownFlash();
    const std::vector<uint8_t> saved(flash.begin() + kBiosStart, flash.end());
    std::vector<uint8_t> changed = flash;
    for (uint32_t a = 0x1D0000; a < 0x1E0000; a += 0x100) changed[a] = uint8_t(~changed[a]);  // sector 29
    Board host(changed), dos(changed);
    WriteFile(host.dir.File("SAVED.ROM"), saved);
    WriteFile(dos.dir.File("SAVED.ROM"), saved);
    RunResult h = host.Run(false, {"/R", "SAVED.ROM"});
    const auto start = std::chrono::steady_clock::now();
    RunResult d = dos.Run(true, {"/R", "SAVED.ROM"});
    const int lengthMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(h.exitStatus, 0) << h.out;
    EXPECT_EQ(d.exitStatus, 0) << d.out << d.err;
    EXPECT_EQ(d.out, h.out);
    EXPECT_NE(d.out.find("1 of 4 sectors differs: restoring it\r\n"), std::string::npos) << d.out;
    EXPECT_TRUE(ReadFile(dos.dir.File("flash.bin")) == flash);
    EXPECT_TRUE(ReadFile(host.dir.File("flash.bin")) == flash);

    std::mt19937 random(34);
    int killed = 0;
    for (int kill = 0; kill < 3; kill++) {
        WriteFile(dos.dir.File("flash.bin"), changed);
        RunOptions o = dos.Options(true, {"/R", "SAVED.ROM"});
        o.timeoutMs = 1 + int(random() % unsigned(lengthMs));
        SCOPED_TRACE("killed after " + std::to_string(o.timeoutMs) + " ms");
        killed += RunProgram(DOSRUN_PATH, o).timedOut;
        RunResult again = dos.Run(true, {"/R", "SAVED.ROM"});
        EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
        EXPECT_TRUE(ReadFile(dos.dir.File("flash.bin")) == flash);
    }
    EXPECT_GE(killed, 1) << "no run was cut before its end (a run takes " << lengthMs << " ms)";
}

}  // namespace
