// The real flashsave on the simulated board: what it saves, flashprog
// putting a saved BIOS back, the compare, its refusals, a full disk, a
// drive without room, a read-back that falls short, the temporary file
// never written through, the replacement of an old file, and Ctrl+C, with
// the memory windows given back as the bus trace shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board_trace.h"
#include "fifo_trace.h"
#include "flash_board.h"
#include "folder_events.h"
#include "run_program.h"
#include "torvane_version.h"

using namespace testsupport;

namespace {

const std::string kFlashprog = FLASHPROG_PATH;

TEST(Flashsave, SavesTheBiosAreaOrTheWholeFlash) {
    const struct {
        std::vector<std::string> args;
        bool whole;
        bool existing;  // the file is there before, with other content
    } cases[] = {
        {{"BIOS.SAV"}, false, false},
        {{"whole.sav", "/ALL"}, true, false},
        {{"-a", "whole.sav"}, true, false},
        {{"whole.sav", "/aLl"}, true, false},
        {{"BIOS.SAV", "/Y"}, false, true},
        {{"-y", "BIOS.SAV", "-A"}, true, true},
        {{"sub/bios.sav"}, false, false},  // the temporary file goes to the same folder
        {{"@/abs.sav", "-a"}, true, false},  // a host path that starts with "/" (@ stands for the folder)
    };
    const std::vector<uint8_t> flash = KnownFlash(0xB105);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
        Board board(flash);
        board.traced = !c.whole;
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a[0] == '@') a = board.dir.path() + a.substr(1);
        const std::string& name = args[0][0] == '-' ? args[1] : args[0];
        const std::string path = name[0] == '/' ? name : board.dir.File(name);
        const std::string folder = path.substr(0, path.rfind('/'));
        mkdir(folder.c_str(), 0755);
        if (c.existing) WriteFile(path, std::string("an older file"));
        RunResult r = board.Run(kFlashsave, args);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        std::vector<uint8_t> saved = ReadFile(path);
        if (c.whole) EXPECT_TRUE(saved == flash) << saved.size();
        else EXPECT_TRUE(saved == Slice(flash, kBiosStart, kBiosLength)) << saved.size();
        EXPECT_FALSE(FileExists(folder + "/FLASHSAV.$$$"));
        EXPECT_FALSE(FileExists(board.dir.File("FLASHSAV.$$$")));
        EXPECT_TRUE(ReadFile(board.image) == flash) << "the flash changed";
        // A mark per 64 KB read, and per 64 KB checked.
        const std::string region = c.whole ? "flash 000000H-1FFFFFH (2097152 bytes)" : "flash 1C0000H-1FFFFFH (262144 bytes)";
        const std::string marks(c.whole ? 32 : 4, '.');
        EXPECT_EQ(r.out, "Saving " + region + " to " + name + "\r\nReading " + marks + "\r\nChecking " + marks +
                             "\r\nSaved " + region + " to " + name + " and read it back: it matches the flash.\r\n" +
                             (c.whole ? "This is the whole flash, not a BIOS.ROM (flashprog 0 refuses it): put it back with flashsave /R " +
                                            name + ".\r\n"
                                      : "To put this BIOS back: flashsave /R " + name + ", or copy " + name +
                                            " to BIOS.ROM and run flashprog 0.\r\n"));
        if (board.traced) ExpectWindowsGivenBack(board.Trace());
    }
}

// Without TORVANE_FLASH_IMAGE nothing runs: a save of a flash in memory
// would be a save of an erased flash that never was the board's.
TEST(Flashsave, NoFlashImageNoRun) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"x.rom"};
    o.unsetEnv = {"TORVANE_FLASH_IMAGE"};
    RunResult r = RunProgram(kFlashsave, o);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "flashsave: TORVANE_FLASH_IMAGE is not set: set it to the flash image file (2097152 bytes, "
                     "created erased when missing), or to :memory: for a flash in memory that is gone at exit\n");
    EXPECT_FALSE(FileExists(dir.File("x.rom")));
}

TEST(Flashsave, FlashprogPutsTheSavedBiosBack) {
    const std::vector<uint8_t> original = KnownFlash(0xB105);
    Board board(original);
    ASSERT_EQ(board.Run(kFlashsave, {"GOOD.SAV"}).exitStatus, 0);

    // Another BIOS is flashed...
    const std::vector<uint8_t> other = Slice(KnownFlash(0x0BAD), kBiosStart, kBiosLength);
    WriteFile(board.dir.File("BIOS.ROM"), other);
    RunResult r = board.Run(kFlashprog, {"0"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_TRUE(Slice(ReadFile(board.image), kBiosStart, kBiosLength) == other);

    // ...and the saved one, copied to BIOS.ROM, put back.
    WriteFile(board.dir.File("BIOS.ROM"), ReadFile(board.dir.File("GOOD.SAV")));
    r = board.Run(kFlashprog, {"0"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("ErrorCount = 0\r\n"), std::string::npos);
    EXPECT_TRUE(ReadFile(board.image) == original);
}

TEST(Flashsave, CompareCountsTheDifferingBytes) {
    std::vector<uint8_t> flash = KnownFlash(0xB105);
    Board board(flash);
    ASSERT_EQ(board.Run(kFlashsave, {"bios.sav"}).exitStatus, 0);
    ASSERT_EQ(board.Run(kFlashsave, {"whole.sav", "/all"}).exitStatus, 0);

    board.traced = true;
    RunResult r = board.Run(kFlashsave, {"/C", "bios.sav"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, "Comparing bios.sav with flash 1C0000H-1FFFFFH (262144 bytes)\r\nReading ....\r\n"
                     "bios.sav equals the flash: 0 bytes differ.\r\n");
    ExpectWindowsGivenBack(board.Trace());
    board.traced = false;
    r = board.Run(kFlashsave, {"whole.sav", "-c"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("whole.sav equals the flash: 0 bytes differ.\r\n"), std::string::npos) << r.out;

    // One byte of the BIOS area changes in the flash.
    flash[0x1D1234] ^= 0x5A;
    WriteFile(board.image, flash);
    r = board.Run(kFlashsave, {"/C", "bios.sav"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_NE(r.out.find("1 byte differs between bios.sav and the flash:\r\n  1D1234H: flash "), std::string::npos)
        << r.out;
    flash[0x1D1234] ^= 0x5A;

    // Two bytes below the BIOS area and three in it change in the flash.
    for (uint32_t a : {0x000010u, 0x0ABCDEu, 0x1C0000u, 0x1D1234u, 0x1FFFFFu}) flash[a] ^= 0x5A;
    WriteFile(board.image, flash);
    board.traced = true;
    r = board.Run(kFlashsave, {"-C", "bios.sav"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    std::vector<uint8_t> saved = ReadFile(board.dir.File("bios.sav"));
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "3 bytes differ between bios.sav and the flash; the first:\r\n"
                  "  1C0000H: flash %02XH, file %02XH\r\n  1D1234H: flash %02XH, file %02XH\r\n"
                  "  1FFFFFH: flash %02XH, file %02XH\r\n",
                  flash[0x1C0000], saved[0], flash[0x1D1234], saved[0x11234], flash[0x1FFFFF], saved[0x3FFFF]);
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    ExpectWindowsGivenBack(board.Trace());
    board.traced = false;
    r = board.Run(kFlashsave, {"/c", "whole.sav"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_NE(r.out.find("5 bytes differ between whole.sav and the flash; the first:\r\n  000010H: flash "),
              std::string::npos)
        << r.out;

    // Of many differences the first eight are shown.
    for (uint32_t a = 0x100000; a < 0x100000 + 20; a++) flash[a] ^= 0xFF;
    WriteFile(board.image, flash);
    r = board.Run(kFlashsave, {"/c", "whole.sav"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_NE(r.out.find("25 bytes differ"), std::string::npos) << r.out;
    EXPECT_EQ(CountOf(r.out, "H: flash "), 8u) << r.out;
    EXPECT_NE(r.out.find("  100005H: flash "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  100006H: flash "), std::string::npos) << r.out;
}

TEST(Flashsave, RefusesBeforeTouchingTheWindows) {
    const struct {
        std::vector<std::string> args;
        const char* chipId;   // TORVANE_CHIP_ID, or null for a Torvane
        int status;
        const char* message;
    } cases[] = {
        {{"bios.sav"}, "5678", 4,
         "Execution Chip not Torvane - Operation Not Performed\r\n"
         "flashsave: the chip's register 2 reads 5678H, a Torvane's 1234H; the flash was not read\r\n"},
        {{"/c", "old.sav"}, "ffff", 4, "register 2 reads FFFFH"},
        {{"old.sav"}, nullptr, 5, "flashsave: old.sav exists; give /Y to replace it\r\n"},
        {{"/C", "small.sav"}, nullptr, 6,
         "flashsave: small.sav holds 1000 bytes; a compare takes 262144 (the BIOS area) or 2097152 (the whole flash)\r\n"},
        {{"/C", "missing.sav"}, nullptr, 6, "flashsave: missing.sav could not be opened (No such file or directory)\r\n"},
        // Sizes past 31 and 32 bits.
        {{"/C", "big.sav"}, nullptr, 6, "flashsave: big.sav holds 3221225472 bytes; a compare takes 262144"},
        {{"/C", "huge.sav"}, nullptr, 6, "flashsave: huge.sav holds 4294967295 or more bytes; a compare takes 262144"},
        // The user's file and the system's reason.
        {{"nosuch/bios.sav"}, nullptr, 6,
         "flashsave: nosuch/bios.sav not saved: nosuch/FLASHSAV.$$$ could not be created (No such file or directory)\r\n"},
        {{"old.sav/bios.sav", "/ALL"}, nullptr, 6,
         "flashsave: old.sav/bios.sav not saved: old.sav/FLASHSAV.$$$ could not be created (Not a directory)\r\n"},
        // A target that no save can replace, found before the flash is read.
        {{"folder", "/Y"}, nullptr, 6, "flashsave: folder not saved: it is there, but not a file a save can replace (Is a directory)\r\n"},
        {{"fifo"}, nullptr, 6, "flashsave: fifo not saved: it is there, but not a file a save can replace (not a regular file)\r\n"},
        {{}, nullptr, 2, "flashsave: no file name was given\r\nUsage: flashsave FILE [/ALL] [/Y]"},
        {{"a.sav", "b.sav"}, nullptr, 2, "flashsave: one file name only (a.sav and b.sav were given)\r\n"},
        {{"/Q", "a.sav"}, nullptr, 2, "flashsave: unknown switch /Q\r\n"},
        {{"/C", "/ALL", "old.sav"}, nullptr, 2, "flashsave: /C takes neither /ALL nor /Y"},
        {{""}, nullptr, 2, "flashsave: an empty file name was given\r\nUsage: flashsave FILE [/ALL] [/Y]"},
        {{"/Y", "", "bios.sav"}, nullptr, 2, "flashsave: an empty file name was given\r\n"},
        {{"\"\"", "/ALL"}, nullptr, 2, "flashsave: an empty file name was given\r\n"},  // as a DOS user types it
        {{"flashsav.$$$"}, nullptr, 2, "flashsave: FLASHSAV.$$$ is the name of flashsave's temporary file; choose another\r\n"},
        {{"sub/Flashsav.Old"}, nullptr, 2, "flashsave: FLASHSAV.OLD is the name of flashsave's temporary file; choose another\r\n"},
        {{std::string(130, 'd') + "/bios.sav"}, nullptr, 2, "is too long a name\r\n"},
        {{"/?"}, nullptr, 0, "flashsave " TORVANE_VERSION "\r\nUsage: flashsave FILE [/ALL] [/Y]"},
        // A Linux tool's two long options, on standard output with Linux line ends.
        {{"bios.sav", "--help"}, nullptr, 0, "Usage: flashsave FILE [/ALL] [/Y]   save the flash to FILE\n"},
        {{"--help"}, nullptr, 0, "\n             8 restore stopped: the flash is partly restored,\n"},
        {{"/R", "fifo"}, nullptr, 6, "flashsave: fifo could not be opened (not a regular file)\r\n"},
        {{"--version", "/Q"}, nullptr, 0, "flashsave " TORVANE_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Board board(KnownFlash(1));
        board.traced = true;
        const std::string old = "an older file";
        WriteFile(board.dir.File("old.sav"), old);
        WriteFile(board.dir.File("small.sav"), std::vector<uint8_t>(1000, 0xFF));
        ASSERT_EQ(mkdir(board.dir.File("folder").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(board.dir.File("fifo").c_str(), 0644), 0);
        for (const auto& [name, size] : {std::pair{"big.sav", 3ll << 30}, std::pair{"huge.sav", 5ll << 30}}) {
            WriteFile(board.dir.File(name), std::string());
            ASSERT_EQ(truncate(board.dir.File(name).c_str(), size), 0);  // sparse: no disk space taken
        }
        RunOptions o = board.Options(c.args);
        if (c.chipId) o.env["TORVANE_CHIP_ID"] = c.chipId;
        RunResult r = RunProgram(kFlashsave, o);
        EXPECT_EQ(r.exitStatus, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(Text(ReadFile(board.dir.File("old.sav"))), old);
        for (const char* name : {"bios.sav", "a.sav", "FLASHSAV.$$$", "flashsav.$$$"})
            EXPECT_FALSE(FileExists(board.dir.File(name))) << name;
        // Registers were only read: the chip's identification and, on a
        // Torvane, the windows; no window was touched.
        std::string trace = board.Trace();
        for (const std::string& line : TraceLines(trace))
            EXPECT_TRUE(line.rfind("in", 0) == 0 || line.rfind("outb 0218 ", 0) == 0) << line;
        if (c.status == 2 || c.status == 0) {
            EXPECT_EQ(trace, "");  // the command line is read before the chip
        } else {
            EXPECT_EQ(trace.rfind("outb 0218 02\ninw 021a " + std::string(c.chipId ? c.chipId : "1234") + "\n", 0), 0u);
        }
    }
}

TEST(Flashsave, AFullDiskLeavesNoFile) {
    // The write fails part way (a file-size limit stands for the full disk:
    // flashsave ignores SIGXFSZ, which would end it at once); an existing
    // file of the name, replaced with /Y, stays as it was.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing file" : "new file");
        Board board(KnownFlash(0xB105));
        const std::string old = "an older file";
        if (existing) WriteFile(board.dir.File("BIOS.SAV"), old);
        board.traced = true;
        FifoTrace trace(board.trace);
        RunOptions o = board.Options({"BIOS.SAV", "/Y"});
        o.fileSizeLimit = 100000;
        RunResult r = RunProgram(kFlashsave, o);
        EXPECT_EQ(r.exitStatus, 6) << r.out;
        EXPECT_NE(r.out.find("flashsave: BIOS.SAV not saved: writing FLASHSAV.$$$ stopped after 100000 of 262144 bytes"
                             " (File too large)\r\n"),
                  std::string::npos)
            << r.out;
        if (existing) {
            EXPECT_EQ(Text(ReadFile(board.dir.File("BIOS.SAV"))), old);
        } else {
            EXPECT_FALSE(FileExists(board.dir.File("BIOS.SAV")));
        }
        EXPECT_FALSE(FileExists(board.dir.File("FLASHSAV.$$$")));
        ExpectWindowsGivenBack(trace.Text());
    }
}

// The temporary file is changed behind flashsave's back while the program
// stands still (the trace FIFO holds it): cut short while it is read back
// (in the middle of a 32 KB piece, or at the end of the first piece),
// removed while it is written, so that reading it back cannot open it, or
// one byte of it not yet read back changed. A save is done only when the
// whole region was read back equal: each is refused, and neither FILE nor
// the temporary file is left (an existing FILE stays as it was).
TEST(Flashsave, AReadBackThatEndsEarlyOrFailsLeavesNoFile) {
    enum Change { Cut, Remove, Alter };
    const struct {
        const char* what;
        size_t holdAfter;  // flash reads: the first 262144 are the save's, the next the check's
        Change change;
        long long at;      // Cut: the new length; Alter: the byte changed
        bool existing;
        const char* message;
    } cases[] = {
        {"cut in a piece", kBiosLength + 0x1000, Cut, 0x9000, false,
         "flashsave: BIOS.SAV not saved: FLASHSAV.$$$ gave back 36864 of the 262144 bytes written\r\n"},
        {"cut at a piece's end", kBiosLength + 0x1000, Cut, 0x8000, true,
         "flashsave: BIOS.SAV not saved: FLASHSAV.$$$ gave back 32768 of the 262144 bytes written\r\n"},
        {"removed", 0x1000, Remove, 0, false,
         "flashsave: BIOS.SAV not saved: FLASHSAV.$$$ could not be opened to read it back (No such file or directory)\r\n"},
        {"one byte changed", kBiosLength + 0x1000, Alter, 0x23456, false,
         "flashsave: BIOS.SAV not saved: FLASHSAV.$$$ reads back unlike the flash in 1 of its bytes\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(KnownFlash(0xB105));
        const std::string old = "an older file", temporary = board.dir.File("FLASHSAV.$$$");
        if (c.existing) WriteFile(board.dir.File("BIOS.SAV"), old);
        board.traced = true;
        FifoTrace trace(board.trace, c.holdAfter);
        RunResult r;
        std::thread run([&] { r = board.Run(kFlashsave, {"BIOS.SAV", "/Y"}); });
        bool held = trace.WaitUntilHeld();
        EXPECT_TRUE(held) << "the program did not get that far";
        if (held && c.change == Alter) {
            FlipBit(temporary, c.at);  // in place: the program has the file open
        } else if (held) {
            EXPECT_EQ(c.change == Cut ? truncate(temporary.c_str(), c.at) : unlink(temporary.c_str()), 0);
        }
        trace.Release();
        run.join();
        EXPECT_EQ(r.exitStatus, 6) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Saved "), std::string::npos) << r.out;
        const std::vector<uint8_t> file = ReadFile(board.dir.File("BIOS.SAV"));
        EXPECT_TRUE(Text(file) == (c.existing ? old : "")) << "BIOS.SAV holds " << file.size() << " bytes";
        EXPECT_EQ(FileExists(board.dir.File("BIOS.SAV")), c.existing);
        EXPECT_FALSE(FileExists(temporary));
        ExpectWindowsGivenBack(trace.Text());
    }
}

// FLASHSAV.$$$ is created new: whatever has that name already (an earlier
// run's file, which may hold the only copy of a flash; a link to another
// file; a link to nowhere; a folder) is left as it is and the run refused
// (status 7), the message saying what each leftover holds. Only a
// leftover of a saved file's size is compared with the flash; for the
// others the windows are never touched. Last, what a /Y stopped between
// DOS's two renames leaves: FILE gone, the old one in FLASHSAV.OLD, the
// new one complete in FLASHSAV.$$$.
TEST(Flashsave, NeverWritesThroughTheTemporaryName) {
    enum Kind { File, Link, DanglingLink, Folder, StoppedReplace, OlderSave };
    const std::string kept = "an earlier run's saved flash";
    const std::string notASave = "  FLASHSAV.$$$: 28 bytes, not a complete save equal to the flash now:\r\n"
                                 "    delete it, unless you know it holds something you need\r\n";
    const struct {
        Kind kind;
        std::string description;
    } cases[] = {
        {File, notASave},
        {Link, notASave},
        {DanglingLink, "  FLASHSAV.$$$: not a file flashsave can read (No such file or directory): remove it\r\n"},
        {Folder, "  FLASHSAV.$$$: not a file flashsave can read (Is a directory): remove it\r\n"},
        {OlderSave,  // a save of the BIOS area, made before the flash changed
         "  Comparing FLASHSAV.$$$ with the flash ....\r\n"
         "  FLASHSAV.$$$: 262144 bytes, not a complete save equal to the flash now:\r\n"
         "    delete it, unless you know it holds something you need\r\n"},
        {StoppedReplace,
         "  Comparing FLASHSAV.$$$ with the flash ....\r\n"
         "  FLASHSAV.$$$: a complete save of flash 1C0000H-1FFFFFH (262144 bytes), equal to the flash now:\r\n"
         "    keep it (rename it to BIOS.SAV if that is missing) or delete it\r\n"
         "  FLASHSAV.OLD: the earlier BIOS.SAV, moved aside by a /Y that did not finish:\r\n"
         "    if BIOS.SAV is missing, rename it back to BIOS.SAV; else keep it under another name or delete it\r\n"},
    };
    const std::vector<uint8_t> flash = KnownFlash(0xB105);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Board board(flash);
        const std::string temporary = board.dir.File("FLASHSAV.$$$"), victim = board.dir.File("victim");
        if (c.kind == File) WriteFile(temporary, kept);
        if (c.kind == Link) WriteFile(victim, kept);
        if (c.kind == StoppedReplace) {
            WriteFile(temporary, Slice(flash, kBiosStart, kBiosLength));
            WriteFile(board.dir.File("FLASHSAV.OLD"), kept);
        }
        if (c.kind == OlderSave) WriteFile(temporary, Slice(KnownFlash(0x01D), kBiosStart, kBiosLength));
        int made = c.kind == Folder ? mkdir(temporary.c_str(), 0755)
                   : c.kind == File || c.kind == StoppedReplace || c.kind == OlderSave ? 0
                                                                 : symlink("victim", temporary.c_str());
        ASSERT_EQ(made, 0);
        board.traced = true;
        RunResult r = board.Run(kFlashsave, {"BIOS.SAV", "/Y"});
        EXPECT_EQ(r.exitStatus, 7) << r.out;
        EXPECT_EQ(r.out, "Saving flash 1C0000H-1FFFFFH (262144 bytes) to BIOS.SAV\r\n"
                         "flashsave: BIOS.SAV not saved: an earlier run left files in its folder, kept as they are:\r\n" +
                             c.description + "Then save again.\r\n");
        EXPECT_FALSE(FileExists(board.dir.File("BIOS.SAV")));
        if (c.kind == File || c.kind == Link) {
            EXPECT_EQ(Text(ReadFile(c.kind == File ? temporary : victim)), kept);
        }
        EXPECT_EQ(FileExists(victim), c.kind == Link);  // a link to nowhere still leads nowhere
        struct stat st;
        ASSERT_EQ(lstat(temporary.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.kind == Link || c.kind == DanglingLink);
        if (c.kind == StoppedReplace || c.kind == OlderSave) {
            EXPECT_TRUE(ReadFile(temporary) == Slice(c.kind == OlderSave ? KnownFlash(0x01D) : flash, kBiosStart, kBiosLength));
            EXPECT_EQ(Text(ReadFile(board.dir.File("FLASHSAV.OLD"))), c.kind == StoppedReplace ? kept : "");
            ExpectWindowsGivenBack(board.Trace());
            continue;
        }
        for (const std::string& line : TraceLines(board.Trace()))
            EXPECT_TRUE(line.rfind("in", 0) == 0 || line.rfind("outb 0218 ", 0) == 0) << line;
    }
}

// The drive's free space is checked before the flash is read: a 200 KB
// drive has no room for the 256 KB of the BIOS area (refused with both
// figures, nothing left, no window touched); a 256 KB one has just room.
// A read-only drive gives its reason. The trace goes outside the drive.
TEST(Flashsave, ADriveWithoutRoomIsRefusedBeforeTheFlashIsRead) {
    if (!DrivesOfTheirOwnWork()) GTEST_SKIP() << "unshare -rm with a tmpfs does not work here";
    const struct {
        const char* drive;  // tmpfs options
        int status;
        const char* message;
        const char* left;  // what the drive holds afterwards
    } cases[] = {
        {"size=200k", 6, "flashsave: BIOS.SAV not saved: its drive has 204800 bytes free, the save needs 262144\r\n", ""},
        {"size=256k", 0, "Saved flash 1C0000H-1FFFFFH (262144 bytes) to BIOS.SAV and read it back", "BIOS.SAV\n"},
        {"size=1m,ro", 6,
         "flashsave: BIOS.SAV not saved: FLASHSAV.$$$ could not be created (Read-only file system)\r\n", ""},
    };
    const std::vector<uint8_t> flash = KnownFlash(0xB105);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive);
        Board board(flash);
        board.traced = c.status != 0;
        RunOptions o = board.Options({"BIOS.SAV"});
        o.cwd = board.dir.File("drive");
        ASSERT_EQ(mkdir(o.cwd.c_str(), 0755), 0);
        std::string left;
        RunResult r = RunOnDriveOfItsOwn(kFlashsave, o, c.drive, left);
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(left, c.left);
        if (!board.traced) continue;
        std::string trace = board.Trace();
        EXPECT_NE(trace, "");
        for (const std::string& line : TraceLines(trace))
            EXPECT_TRUE(line.rfind("in", 0) == 0 || line.rfind("outb 0218 ", 0) == 0) << line;
    }
}

// With /Y the old file keeps its name until the new one takes it: one
// rename over it, never a delete of FILE's name first.
TEST(Flashsave, ReplacingKeepsTheNameUntilTheNewFileTakesIt) {
    Board board(KnownFlash(0xB105));
    WriteFile(board.dir.File("BIOS.SAV"), std::string("an older file"));
    FolderEvents events(board.dir.path());
    RunResult r = board.Run(kFlashsave, {"BIOS.SAV", "/Y"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(ReadFile(board.dir.File("BIOS.SAV")) == Slice(KnownFlash(0xB105), kBiosStart, kBiosLength));
    EXPECT_EQ(events.Events(),
              (std::vector<std::string>{"CREATE FLASHSAV.$$$", "MOVED_FROM FLASHSAV.$$$", "MOVED_TO BIOS.SAV"}));
}

// Ctrl+C in the middle of reading the flash. The trace goes through a FIFO
// that the test stops reading once the flash reads are well under way, so
// the program stands still in its run until the Ctrl+C has been typed.
TEST(Flashsave, CtrlCGivesTheWindowsBack) {
    for (bool compare : {false, true}) {
        SCOPED_TRACE(compare ? "compare" : "save");
        Board board(KnownFlash(0xB105));
        const std::string old = "an older file";
        if (compare) WriteFile(board.dir.File("BIOS.SAV"), Slice(KnownFlash(0xB105), kBiosStart, kBiosLength));
        else WriteFile(board.dir.File("BIOS.SAV"), old);
        std::vector<uint8_t> before = ReadFile(board.dir.File("BIOS.SAV"));
        board.traced = true;
        FifoTrace trace(board.trace, 0x14000);  // past the first progress mark
        PtySession s(kFlashsave, board.Options(compare ? std::vector<std::string>{"/C", "BIOS.SAV"}
                                                       : std::vector<std::string>{"BIOS.SAV", "/Y"}));
        EXPECT_TRUE(trace.WaitUntilHeld()) << "the flash reads did not begin";
        s.Send("\x03");
        trace.Release();
        EXPECT_EQ(s.Wait(), 3) << s.output();
        std::string out = s.output();
        EXPECT_NE(out.find("flashsave: stopped by Ctrl+C, the memory windows restored"), std::string::npos) << out;
        EXPECT_EQ(out.find("; nothing was saved") != std::string::npos, !compare) << out;
        EXPECT_NE(out.find("\r\nabnormal program termination\r\n"), std::string::npos) << out;
        EXPECT_TRUE(ReadFile(board.dir.File("BIOS.SAV")) == before);
        EXPECT_FALSE(FileExists(board.dir.File("FLASHSAV.$$$")));
        ExpectWindowsGivenBack(trace.Text());
    }
}

}  // namespace
