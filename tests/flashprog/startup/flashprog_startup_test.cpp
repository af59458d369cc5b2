// The real flashprog binary on the simulated board: banner, menus, modes,
// batch mode, quitting, Ctrl+C, the end of input and the board settings.
#include <filesystem>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_trace.h"
#include "flashprog_builds.h"
#include "run_program.h"
#include "torvane_version.h"

using namespace testsupport;

namespace {


std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

const char kBannerTitle[] = "\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n";

const std::string kMenuNormal =
    "        0 - Copy Torvane BIOS to AMD Flash set up using MEMCS0 \r\n"
    "        1 - GOTO Display Menu\r\n"
    "        2 - GOTO Random Tests / Experimental Code Menu\r\n"
    "        3 - GOTO Extension ROM Menu\r\n"
    "        4 - GOTO Load OS Image Menu\r\n"
    "        A - Advanced Mode (allows flash erase, verify; enhances item 0)\r\n"
    "        P - Torvane BIOS Memory Window Setup Calculator\r\n"
    "        Q - Quit (and Restore MemCS0 Page Registers)\r\n";

const std::string kMenuAdvanced =
    "        0 - Copy Torvane BIOS to AMD Flash set up using MEMCS0 \r\n"
    "        1 - GOTO Display Menu\r\n"
    "        2 - GOTO Random Tests / Experimental Code Menu\r\n"
    "        3 - GOTO Extension ROM Menu\r\n"
    "        4 - GOTO Load OS Image Menu\r\n"
    "        8 - Erase AMD Sectors\r\n"
    "        E - Exit Advanced Mode\r\n"
    "        P - Torvane BIOS Memory Window Setup Calculator\r\n"
    "        Q - Quit (and Restore MemCS0 Page Registers)\r\n";

const char kClear[] = "\x1b[0m\x1b[2J\x1b[1;1H";

// The banner line with the build date and time, as the program composes it.
std::string BannerLine() {
    return std::string("                  Brenlow ") + __DATE__ + " ";
}

}  // namespace

class FlashprogStartup : public testsupport::OnEachBuild {};

TEST_P(FlashprogStartup, MenuInBothModesThenQuit) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.input = "AzE\rq";
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // Each pass: cleared screen, title, banner, "Main Menu", "Enter Selection", menu lines.
    std::string screen = std::string(kClear) + kBannerTitle + BannerLine();
    EXPECT_EQ(r.out.rfind(screen, 0), 0u) << r.out.substr(0, 200);
    std::string head = "\r\n                                Main Menu\r\n\n\n        Enter Selection\n\r\n";
    EXPECT_EQ(CountOf(r.out, head + kMenuNormal), 3u);  // start, after E, after Enter
    EXPECT_EQ(CountOf(r.out, head + kMenuAdvanced), 2u);  // after A, after z
    EXPECT_EQ(CountOf(r.out, kClear), 6u);  // five menus and the quit
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(kClear).size()), kClear);
    // The build time follows the date: "Mmm dd yyyy hh:mm:ss" and no "**".
    size_t at = r.out.find(BannerLine()) + BannerLine().size();
    std::string time = r.out.substr(at, 8);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    EXPECT_EQ(r.out.substr(at + 8, 2), "\r\n");
}

TEST_P(FlashprogStartup, PostCodesChipReadAndSavedWindowsAtStart) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"a"};
    o.env["TORVANE_TRACE"] = dir.File("trace");
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> t = TraceLines(ReadText(dir.File("trace")));
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(t[0], "outb 0083 12");
    EXPECT_EQ(t[1], "outb 0082 34");
    EXPECT_EQ(t[2], "outb 0081 56");
    EXPECT_EQ(t[3], "outb 0080 78");
    EXPECT_EQ(t[4], "outb 0218 02");
    EXPECT_EQ(t[5], "inw 021a 1234");
    // Window 0 is read base, page, size after the control and event registers.
    std::string all = ReadText(dir.File("trace"));
    EXPECT_NE(all.find("outb 0218 26\ninl 021a 000e0000\noutb 0218 2e\ninl 021a 00110000\noutb 0218 2a\ninl 021a 0000f000\n"),
              std::string::npos);
    // Batch mode with "a": advanced mode on, then the end; nothing is restored.
    EXPECT_TRUE(WindowWrites(all).empty());
    // Batch mode prints the banner without "Enter Selection" and no menu lines.
    std::string head = std::string(kClear) + kBannerTitle + BannerLine();
    EXPECT_EQ(r.out.rfind(head, 0), 0u);
    EXPECT_EQ(r.out.size(), head.size() + 8 + std::string("\r\n                                Main Menu\r\n\n\n\r\n").size());
    EXPECT_EQ(r.out.find("Enter Selection"), std::string::npos);
    EXPECT_NE(r.out.find("\r\n                                Main Menu\r\n\n\n\r\n"), std::string::npos);
}

// A batch argument whose first character selects no main-menu item (O
// for 0, a DOS-style /?) is not a completed item: one line names the
// selections, one gives the version (FLASHPRO /? is how DOS shows it), and
// the status is 5, with no window touched.
TEST_P(FlashprogStartup, ABatchArgumentThatSelectsNoItemEndsWithStatusFive) {
    for (const char* argument : {"O", "/?"}) {
        SCOPED_TRACE(argument);
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        o.args = {argument};
        o.env["TORVANE_TRACE"] = dir.File("trace");
        RunResult r = testsupport::RunFlashprog(o);
        EXPECT_EQ(r.exitStatus, 5) << r.err;
        const std::string line = "\r\n                                Main Menu\r\n\n\n\r\nflashprog: '" + std::string(argument) +
                                 "' is no main-menu selection: the selections are 0, 1, 2, 3, 4, 8, A, E, P and Q\r\n"
                                 "flashprog " TORVANE_VERSION "\r\n";
        ASSERT_GE(r.out.size(), line.size());
        EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
        EXPECT_TRUE(WindowWrites(ReadText(dir.File("trace"))).empty());
    }
}

TEST_P(FlashprogStartup, QuitRestoresTheSavedWindows) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"q"};
    o.env["TORVANE_TRACE"] = dir.File("trace");
    o.env["TORVANE_MEMCS2"] = "D8000:11000:7000";
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> expected = {
        "26=000e0000", "2e=00110000", "2a=0000f000", "32=000c8000", "3a=00f38000", "36=00003000",
        "3e=000d8000", "46=00011000", "42=00007000", "4a=00000000", "52=00000000", "4e=00000000",
    };
    EXPECT_EQ(WindowWrites(ReadText(dir.File("trace"))), expected);
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(kClear).size()), kClear);
}

TEST_P(FlashprogStartup, TwoArgumentsAreInteractive) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"q", "x"};
    o.input = "Q";
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find(kMenuNormal), std::string::npos);
}

TEST_P(FlashprogStartup, QuitOnAnotherChipTouchesNoRegister) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.input = "Q";
    o.env["TORVANE_CHIP_ID"] = "5678";
    o.env["TORVANE_TRACE"] = dir.File("trace");
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(ReadText(dir.File("trace")),
              "outb 0083 12\noutb 0082 34\noutb 0081 56\noutb 0080 78\noutb 0218 02\ninw 021a 5678\n");
}

TEST_P(FlashprogStartup, EndOfInputRestoresAndEndsWithStatusFour) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.input = "A";
    o.env["TORVANE_TRACE"] = dir.File("trace");
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_NE(r.err.find("standard input ended"), std::string::npos);
    // On DOS, redirected input that has ended is not something the program
    // can notice: dosrun ends the run, and the windows stay as they were.
    EXPECT_EQ(WindowWrites(ReadText(dir.File("trace"))).size(), OnDos() ? 0u : 12u);
}

TEST_P(FlashprogStartup, CtrlCAtAKeyReadRestoresAndAborts) {
    for (const char* how : {"byte", "signal"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        o.env["TORVANE_TRACE"] = dir.File("trace");
        PtySession s(testsupport::FlashprogProgram(), testsupport::ForFlashprog(o));
        ASSERT_TRUE(s.WaitFor("Q - Quit (and Restore MemCS0 Page Registers)\r\n"));
        s.Send("A");
        ASSERT_TRUE(s.WaitFor("E - Exit Advanced Mode"));
        if (std::string(how) == "byte") s.Send("\x03");
        else s.Signal(SIGINT);
        EXPECT_EQ(s.Wait(), 3);
        std::string out = s.output();
        EXPECT_NE(out.find("Exiting after CTRL+C\r\nabnormal program termination\r\n"), std::string::npos) << out;
        EXPECT_EQ(WindowWrites(ReadText(dir.File("trace"))).size(), 12u);
    }
}

TEST_P(FlashprogStartup, CtrlCWaitingAsTheNextKeyIsNoticedAtOutput) {
    // The Ctrl+C arrives with other keys; DOS notices it at the next console
    // output, before the program reads it as a key.
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.input = std::string("A\x03") + "E";
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_NE(r.out.find("Exiting after CTRL+C"), std::string::npos);
    // The BIOS video calls of the screen clear before it do not look for
    // the break: the first text written after them does.
    EXPECT_NE(r.out.find("\x1b[0m\x1b[2J\x1b[1;1H^C\r\n"), std::string::npos) << r.out;
}

TEST_P(FlashprogStartup, BoardSettingsAreChecked) {
    const struct {
        const char* name;
        const char* value;
        const char* message;
    } cases[] = {
        {"TORVANE_CHIP_ID", "12x4", "TORVANE_CHIP_ID=12x4"},
        {"TORVANE_CHIP_ID", "", "TORVANE_CHIP_ID="},
        {"TORVANE_FLASH_CS", "4", "TORVANE_FLASH_CS=4"},
        {"TORVANE_SHADOW_READ", "10000", "TORVANE_SHADOW_READ=10000"},
        {"TORVANE_MEMCS1", "C8000:3000", "TORVANE_MEMCS1=C8000:3000"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        o.input = "Q";
        o.env[c.name] = c.value;
        RunResult r = testsupport::RunFlashprog(o);
        EXPECT_EQ(r.exitStatus, 2) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_P(FlashprogStartup, FlashImageFileIsCheckedAndHeld) {
    TempDir dir;
    std::string image = dir.File("flash.bin");

    // Missing: created erased.
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"a"};
    o.env["TORVANE_FLASH_IMAGE"] = image;
    EXPECT_EQ(testsupport::RunFlashprog(o).exitStatus, 0);
    EXPECT_EQ(ReadFile(image), ErasedFlash());

    // Another size: refused, untouched.
    std::vector<uint8_t> small(1000, 0x11);
    WriteFile(image, small);
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("2097152"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(image), small);

    // Held by a running program: a second run is refused.
    WriteFile(image, ErasedFlash());
    RunOptions held = o;
    held.args = {};
    PtySession first(testsupport::FlashprogProgram(), testsupport::ForFlashprog(held));
    ASSERT_TRUE(first.WaitFor("Q - Quit"));
    r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    first.Send("Q");
    EXPECT_EQ(first.Wait(), 0);
}

TEST_P(FlashprogStartup, TerminalIsRawAndRestored) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    PtySession s(testsupport::FlashprogProgram(), testsupport::ForFlashprog(o));
    ASSERT_TRUE(s.WaitFor("Q - Quit"));
    s.Send("A");  // a key without Enter is taken at once and not echoed
    ASSERT_TRUE(s.WaitFor("E - Exit Advanced Mode"));
    EXPECT_EQ(s.output().find("A\x1b"), std::string::npos);
    s.Signal(SIGTERM);
    EXPECT_EQ(s.Wait(), -1);
}

TEST_P(FlashprogStartup, OnlyRegularFilesAreOpened) {
    // A FIFO would block the open for ever, a folder is no file: both are
    // refused at once, as DOS refuses what is not a file.
    for (const char* kind : {"fifo", "folder"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        if (std::string(kind) == "fifo") {
            ASSERT_EQ(mkfifo(dir.File("BIOS.ROM").c_str(), 0644), 0);
            ASSERT_EQ(mkfifo(dir.File("crcBIOS").c_str(), 0644), 0);
        } else {
            ASSERT_EQ(mkdir(dir.File("BIOS.ROM").c_str(), 0755), 0);
            ASSERT_EQ(mkdir(dir.File("crcBIOS").c_str(), 0755), 0);
        }
        RunOptions o;
        o.cwd = dir.path();
        o.timeoutMs = 10000;
        o.input = "0Bx" "A22xQQ";  // BIOS copy from the file; advanced item 2 2 (crcBIOS); quit
        RunResult r = testsupport::RunFlashprog(o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.out.find("The file 'BIOS.ROM' could not be opened\n"), std::string::npos);
        EXPECT_NE(r.out.find("BIOS Image Invalid\r\n"), std::string::npos);
        EXPECT_NE(r.out.find("The file 'crcBIOS' was not created\n"), std::string::npos);
    }
}

// Without TORVANE_FLASH_IMAGE the host build refuses to start: a copy
// into a flash that is gone at exit would report success. A flash in
// memory is there when asked for. dosrun, which runs any DOS program,
// runs on one and says so.
TEST_P(FlashprogStartup, AFlashInMemoryOnlyWhenAskedFor) {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.input = "A0T v q";  // one verify, so the run reads the flash
    o.unsetEnv = {"TORVANE_FLASH_IMAGE"};
    RunResult r = testsupport::RunFlashprog(o);
    if (OnDos()) {
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "dosrun: TORVANE_FLASH_IMAGE is not set: the flash lives in memory, erased at start, "
                         "and is gone at exit\n");
    } else {
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.err, "flashprog: TORVANE_FLASH_IMAGE is not set: set it to the flash image file (2097152 bytes, "
                         "created erased when missing), or to :memory: for a flash in memory that is gone at exit\n");
        EXPECT_EQ(r.out, "") << "nothing of the program ran";
    }
    o.unsetEnv.clear();
    for (const char* value : {":memory:", "flash.bin"}) {
        o.env["TORVANE_FLASH_IMAGE"] = value;
        r = testsupport::RunFlashprog(o);
        EXPECT_EQ(r.exitStatus, 0) << value;
        EXPECT_EQ(r.err, "") << value;
        EXPECT_NE(r.out.find("ErrorCount = "), std::string::npos) << value;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("flash.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.File(":memory:")));
    o.env["TORVANE_FLASH_IMAGE"] = "";
    r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("TORVANE_FLASH_IMAGE=: must name the flash image file, or be :memory: for a flash in memory"),
              std::string::npos) << r.err;
}

FLASHPROG_ON_EACH_BUILD(FlashprogStartup);

// The host build answers a Linux tool's --help and --version, as its one
// argument only, before the board or the console is set up: nothing on
// standard error, no screen control, status 0. As one of two arguments
// they are none (interactive).
class FlashprogHostOptions : public testsupport::OnEachBuild {};

TEST_P(FlashprogHostOptions, HelpAndVersionAsTheOneArgument) {
    RunOptions o;
    o.args = {"--version"};
    RunResult r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "flashprog " TORVANE_VERSION "\n");
    EXPECT_EQ(r.err, "");

    o.args = {"--help"};
    r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.rfind("Usage: flashprog [ITEM]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nExit status: 0 a normal end"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    // Beside a second argument it is no option: the menus, Q quits.
    o.args = {"--version", "x"};
    o.input = "Q";
    r = testsupport::RunFlashprog(o);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("Enter Selection"), std::string::npos);
}

FLASHPROG_ON_HOST_BUILD(FlashprogHostOptions);

