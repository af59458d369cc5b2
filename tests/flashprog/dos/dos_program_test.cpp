// The DOS program FLASHPRO.EXE, run headless under DOSBox with typed keys
// from files. DOSBox has no Torvane chip: its ports read FFH, so the
// program sees another chip (ChipId FFFFH), and the chip's items refuse.
// Output is what the program writes to standard output (the BIOS video
// calls are not captured); each run's ERRORLEVEL is written to a file by
// the batch file. Key files must hold every key a run asks for and end
// with Q: DOSBox 0.74 hangs when redirected input ends during a line read
// (and when a line read gets more keys than the line holds), and past the
// end a key read returns the last byte again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "run_program.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const char kDosboxConf[] =
    "[sdl]\noutput=surface\n"
    "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
    "[cpu]\ncore=normal\ncycles=max\n"
    "[mixer]\nnosound=true\n"
    "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    "[joystick]\njoysticktype=none\n"
    "[serial]\nserial1=disabled\nserial2=disabled\n"
    "[dos]\nxms=false\nems=false\numb=false\n";

std::string FindDosbox() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/dosbox";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One program run of a session: the command line after the program's
// name, the keys (standard input from a file) and the program's name as
// typed (DOS cuts a 9-letter name to 8).
struct DosRun {
    std::string args;
    std::string keys;
    std::string command = "FLASHPRO.EXE";
};

struct DosResult {
    std::string out;
    int errorLevel = -1;  // 0..9, 10 for 10 or more, -1 when not recorded
};

// Runs the program once per entry in one DOSBox session, in dir (as drive
// C:, the current directory).
std::vector<DosResult> RunUnderDosbox(const TempDir& dir, const std::vector<DosRun>& runs) {
    for (const char* path : {DOS_PROGRAM_PATH, DOS_CHECK_PATH, DOS_FLASHSAVE_PATH}) {
        std::vector<uint8_t> exe = ReadFile(path);
        EXPECT_FALSE(exe.empty()) << "no DOS program at " << path;
        std::string name(path);
        WriteFile(dir.File(name.substr(name.rfind('/') + 1)), exe);
    }
    WriteFile(dir.File("DOSBOX.CNF"), std::string(kDosboxConf));

    std::string batch = "@echo off\r\n";
    for (size_t i = 0; i < runs.size(); i++) {
        std::string n = std::to_string(i);
        WriteFile(dir.File("K" + n + ".TXT"), runs[i].keys);
        batch += runs[i].command + (runs[i].args.empty() ? "" : " " + runs[i].args) + " < K" + n + ".TXT > O" + n +
                 ".TXT\r\n";
        // IF ERRORLEVEL n is true for n and above: test from the top.
        for (int level = 10; level >= 0; level--)
            batch += "if errorlevel " + std::to_string(level) + " goto L" + n + "_" + std::to_string(level) + "\r\n";
        for (int level = 10; level >= 0; level--)
            batch += ":L" + n + "_" + std::to_string(level) + "\r\necho " + std::to_string(level) + " >E" + n +
                     ".TXT\r\ngoto N" + n + "\r\n";
        batch += ":N" + n + "\r\n";
    }
    batch += "echo done >DONE.TXT\r\n";
    WriteFile(dir.File("RUN.BAT"), batch);

    RunOptions options;
    options.args = {"-conf", dir.File("DOSBOX.CNF"), "-noautoexec", "-c", "mount c " + dir.path(), "-c", "c:",
                    "-c", "CALL RUN.BAT", "-c", "exit"};
    options.env = {{"HOME", dir.path()}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    options.cwd = dir.path();
    options.timeoutMs = 30000;
    testsupport::RunResult r = RunProgram(FindDosbox(), options);
    EXPECT_FALSE(r.timedOut) << "DOSBox did not finish (a key file ran out during a line read?)";
    EXPECT_TRUE(FileExists(dir.File("DONE.TXT"))) << "the batch file did not finish\n" << r.out << r.err;

    std::vector<DosResult> results(runs.size());
    for (size_t i = 0; i < runs.size(); i++) {
        std::string n = std::to_string(i);
        results[i].out = Text(ReadFile(dir.File("O" + n + ".TXT")));
        std::string level = Text(ReadFile(dir.File("E" + n + ".TXT")));
        if (!level.empty()) results[i].errorLevel = std::atoi(level.c_str());
    }
    return results;
}

const std::string kTitle = "\r\n        Torvane Integrated Development System AMD Flash Programmer\r\n";
const std::string kMenuTitle = "\r\n                                Main Menu\r\n\n\n";

std::string MenuLines(bool advanced) {
    std::string lines =
        "        0 - Copy Torvane BIOS to AMD Flash set up using MEMCS0 \r\n"
        "        1 - GOTO Display Menu\r\n"
        "        2 - GOTO Random Tests / Experimental Code Menu\r\n"
        "        3 - GOTO Extension ROM Menu\r\n"
        "        4 - GOTO Load OS Image Menu\r\n";
    lines += advanced ? "        8 - Erase AMD Sectors\r\n        E - Exit Advanced Mode\r\n"
                      : "        A - Advanced Mode (allows flash erase, verify; enhances item 0)\r\n";
    lines += "        P - Torvane BIOS Memory Window Setup Calculator\r\n"
             "        Q - Quit (and Restore MemCS0 Page Registers)\r\n";
    return lines;
}

// The build date and time in the banner, replaced by DATE TIME after a
// check of their form (Mmm dd yyyy hh:mm:ss, the day padded with a blank).
std::string NormalizeBanner(const std::string& text) {
    // Character classes of "Mmm dd yyyy hh:mm:ss": A upper, a lower, d digit,
    // D day's tens (blank or 1-3), anything else itself.
    static const char kShape[] = "Aaa Dd dddd dd:dd:dd";
    auto fits = [](const std::string& t, size_t at) {
        if (at + sizeof kShape - 1 > t.size()) return false;
        for (size_t i = 0; i < sizeof kShape - 1; i++) {
            char c = t[at + i], k = kShape[i];
            bool ok = k == 'A' ? (c >= 'A' && c <= 'Z')
                    : k == 'a' ? (c >= 'a' && c <= 'z')
                    : k == 'd' ? (c >= '0' && c <= '9')
                    : k == 'D' ? (c == ' ' || (c >= '1' && c <= '3'))
                               : c == k;
            if (!ok) return false;
        }
        return true;
    };
    const std::string word = "Brenlow ";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(word, from)) != std::string::npos; from = at) {
        at += word.size();
        out += text.substr(from, at - from);
        if (fits(text, at)) {
            out += "DATE TIME";
            at += sizeof kShape - 1;
        }
    }
    return out + text.substr(from);
}

std::string MainScreen(bool advanced) {
    return kTitle + "                  Brenlow DATE TIME" + kMenuTitle + "        Enter Selection\n\r\n" + MenuLines(advanced);
}

const std::string kBatchScreen = kTitle + "                  Brenlow DATE TIME" + kMenuTitle + "\r\n";
const std::string kRefusal = "Execution Chip not Torvane - Operation Not Performed\r\nPress Any Key to Continue";

class DosProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (FindDosbox().empty()) {
            std::fprintf(stderr, "\n*** DOSBox is not installed: FLASHPRO.EXE was NOT run (install dosbox) ***\n\n");
            GTEST_SKIP() << "DOSBox is not installed: the DOS program was not tested";
        }
    }
    TempDir dir_;
};

TEST_F(DosProgram, BannerMenuAndQuit) {
    auto r = RunUnderDosbox(dir_, {{"", "Q"}});
    EXPECT_EQ(NormalizeBanner(r[0].out), MainScreen(false));
    EXPECT_EQ(r[0].out.find("**"), std::string::npos) << "the break handler was not installed";
    EXPECT_EQ(r[0].errorLevel, 0);
}

TEST_F(DosProgram, AdvancedModeOnAndOff) {
    // Unknown keys redraw the menu; 8 is listed only in advanced mode.
    auto r = RunUnderDosbox(dir_, {{"", "AxEq"}});
    EXPECT_EQ(NormalizeBanner(r[0].out), MainScreen(false) + MainScreen(true) + MainScreen(true) + MainScreen(false));
    EXPECT_EQ(r[0].errorLevel, 0);
}

TEST_F(DosProgram, ExtendedKeysAreTakenWhole) {
    // DOS hands F7 over as 00H 41H and Page Down as 00H 51H: neither is
    // taken as the A or the Q of its scan code; each redraws the menu once.
    auto r = RunUnderDosbox(dir_, {{"", std::string("\0A\0Qq", 5)}});
    EXPECT_EQ(NormalizeBanner(r[0].out), MainScreen(false) + MainScreen(false) + MainScreen(false));
    EXPECT_EQ(r[0].errorLevel, 0);
}

TEST_F(DosProgram, BatchModeRunsOneItem) {
    auto r = RunUnderDosbox(dir_, {
                                      {"q", "A"},
                                      {"a", "A"},
                                      {"q", "A", "FLASHPROG.EXE"},  // DOS takes the first 8 letters
                                      {"q x", "Q"},                 // two arguments: interactive
                                  });
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(NormalizeBanner(r[i].out), kBatchScreen);
        EXPECT_EQ(r[i].errorLevel, 0);
    }
    EXPECT_EQ(NormalizeBanner(r[3].out), MainScreen(false));
    EXPECT_EQ(r[3].errorLevel, 0);
}

TEST_F(DosProgram, WindowCalculator) {
    auto r = RunUnderDosbox(dir_, {{"", "P64\rDC000\r1000\r2000\rxQ"}, {"", "P16384\r12345678\r0\rFFF000\rxQ"}});
    const std::string prompts[] = {
        "\r\n\n\nRazuzuv Torvane BIOS Memory Window Setup Calculator \r\n"
        "\r\nHelper: Enter Window Size between 8K and 16384K: ",
        "\r\nEnter Desired Window Base in Hex (example DC000) ",
        "\r\nEnter Desired Window Size in Hex (example 1000 = 8K, FFF000 = 16 MB ",
        "\r\nEnter Flash Target Address in Hex (example 2000 = 8K) ",
    };
    // The typed text is echoed by DOS, the Enter as CR.
    const std::string worked = prompts[0] + "64\r" + "\r\n Enter this Value for Size (below) = 00F000H\r\n" + prompts[1] +
                               "DC000\r" + prompts[2] + "1000\r" + prompts[3] + "2000\r" +
                               "\r\nSize = 00001000H or 001H or 0001 decimal for Size = 8K"
                               "\r\nBase = 000DC000H or 0DCH or 0220 decimal"
                               "\r\nPage = 00F26000H or F26H or 3878 decimal for Flash Offset = 00002000H\r\n\n"
                               "Press Any Key to Continue";
    EXPECT_EQ(NormalizeBanner(r[0].out), MainScreen(false) + worked + MainScreen(false));
    // 32-bit entries lose their upper bits; size 0 disables the window.
    const std::string wide = prompts[0] + "16384\r" + "\r\n Enter this Value for Size (below) = FFF000H\r\n" +
                             prompts[1] + "12345678\r" + prompts[2] + "0\r" + prompts[3] + "FFF000\r" +
                             "\r\nWindow Disabled Size == 0"
                             "\r\nBase = 00345000H or 345H or 0837 decimal"
                             "\r\nPage = 00CBA000H or CBAH or 3258 decimal for Flash Offset = 00FFF000H\r\n\n"
                             "Press Any Key to Continue";
    EXPECT_EQ(NormalizeBanner(r[1].out), MainScreen(false) + wide + MainScreen(false));
}

TEST_F(DosProgram, TestFileOnlyInAdvancedMode) {
    // Outside advanced mode key 2 of the diagnostics menu writes nothing.
    auto first = RunUnderDosbox(dir_, {{"", "22QQ"}});
    EXPECT_EQ(first[0].errorLevel, 0);
    EXPECT_FALSE(FileExists(dir_.File("CRCBIOS")));

    auto second = RunUnderDosbox(dir_, {{"", "A22QQ"}});
    EXPECT_EQ(second[0].errorLevel, 0);
    EXPECT_NE(second[0].out.find(" Write Test File to Disk with 0-1-2-3 in Each 64K Block\r\n"), std::string::npos);
    // DOS writes the name in capitals. Each 64 KB quarter holds its own
    // byte: the buffer beyond the data segment's 64 KB is reached.
    std::vector<uint8_t> file = ReadFile(dir_.File("CRCBIOS"));
    ASSERT_EQ(file.size(), 262144u);
    for (uint32_t q = 0; q < 4; q++) {
        SCOPED_TRACE(q);
        size_t wrong = 0;
        for (uint32_t i = 0; i < 0x10000; i++) wrong += file[q * 0x10000 + i] != 4 + q;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(DosProgram, RefusalsOnAnotherChip) {
    auto r = RunUnderDosbox(dir_, {
                                      {"", "0x8xQ"},    // BIOS copy, sector erase
                                      {"", "21xQQ"},    // diagnostics: modulator
                                      {"0", "x"},       // BIOS copy in batch mode: refused, status 1
                                  });
    std::string out = NormalizeBanner(r[0].out);
    EXPECT_NE(out.find(" Copy Torvane BIOS to AMD Flash using MEMCS0 \r\n" + kRefusal), std::string::npos) << out;
    EXPECT_NE(out.find(MainScreen(false) + kRefusal + MainScreen(false)), std::string::npos) << out;
    EXPECT_EQ(r[0].errorLevel, 0);

    out = r[1].out;
    EXPECT_NE(out.find("        1 - Set Pulse Width Modulator to 16KHz (Requires Torvane Chip)\r\n"), std::string::npos);
    EXPECT_NE(out.find(kRefusal), std::string::npos) << out;
    EXPECT_EQ(r[1].errorLevel, 0);

    EXPECT_EQ(NormalizeBanner(r[2].out),
              kBatchScreen + " Copy Torvane BIOS to AMD Flash using MEMCS0 \r\n" + kRefusal);
    EXPECT_EQ(r[2].errorLevel, 1);
}

// The same keys give the same text on the DOS build as on the host build
// with another chip (the host's escape sequences for the screen calls
// removed): menus, prompts, echoes and formatted numbers of the 16-bit code.
TEST_F(DosProgram, SameTextAsHostBuild) {
    const std::string keys = "1Q3Q4QP8\rdc000\r3000\r1c000\rx2Q8xA2Q0xEq";
    auto r = RunUnderDosbox(dir_, {{"", keys}});

    TempDir hostDir;
    RunOptions options;
    options.input = keys;
    options.cwd = hostDir.path();
    options.env = {{"TORVANE_CHIP_ID", "FFFF"}, {"TORVANE_FLASH_IMAGE", ":memory:"}};
    auto host = RunProgram(FLASHPROG_PATH, options);
    ASSERT_EQ(host.exitStatus, 0) << host.err;
    EXPECT_EQ(r[0].errorLevel, 0);
    EXPECT_EQ(NormalizeBanner(r[0].out), NormalizeBanner(testsupport::StripEscapes(host.out)));
}

// The platform layer itself on DOSBox's PC (PLATCHK.EXE): the buffers from
// DOS and their segment, flat real mode and the A20 gate, the clock, the
// 64-bit division helpers, files from and to the buffers beyond 64 KB
// (with their size, rename, delete, create-new, replacement, DOS's error
// texts and the drive's free space),
// the far call into a ROM, line and key input, the exit status.
TEST_F(DosProgram, PlatformLayerOnThePc) {
    auto r = RunUnderDosbox(dir_, {{"x", "ABCDEFGHIJKLMNOPQRS\rK", "PLATCHK.EXE"}, {"bfcdirlB", "K", "PLATCHK.EXE"}});
    const std::string& out = r[0].out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    for (const char* check : {"buffers-zero", "image-buffer-256k", "staging-segment", "a20-port-92", "linear-bios",
                              "linear-staging", "linear-above-1mb", "clock-wait-300ms", "wait-0s", "file-write",
                              "file-read", "file-missing", "file-size", "rename-keeps-existing", "rename", "delete",
                              "create-new", "error-reason", "replace", "disk-free", "disk-free-drive", "rom-call"})
        EXPECT_NE(out.find(std::string("ok ") + check + "\r\n"), std::string::npos) << check << "\n" << out;

    const uint64_t cases[][2] = {
        {0x123456789ABCDEF0ull, 0x12345ull}, {0xFFFFFFFFFFFFFFFFull, 0x100000001ull}, {0x8000000000000000ull, 3},
        {1000000ull * 65536, 1193182},       {5, 0x100000000ull},
    };
    std::string divisions;
    for (const auto& c : cases) {
        int64_t sn = -int64_t(c[0] >> 1), sd = int64_t(c[1]);
        char line[96];
        std::snprintf(line, sizeof line, "div %016llX %016llX %016llX %016llX\r\n", (unsigned long long)(c[0] / c[1]),
                      (unsigned long long)(c[0] % c[1]), (unsigned long long)(sn / sd), (unsigned long long)(sn % sd));
        divisions += line;
    }
    EXPECT_NE(out.find(divisions), std::string::npos) << divisions << out;

    // The file as DOS wrote it: image buffer bytes 10H to 3000FH.
    std::vector<uint8_t> file = ReadFile(dir_.File("CHK.BIN"));
    ASSERT_EQ(file.size(), 0x30000u);
    size_t wrong = 0;
    for (uint32_t i = 0; i < file.size(); i++) wrong += file[i] != uint8_t((i + 0x10) * 7 + ((i + 0x10) >> 16));
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(testsupport::FileExists(dir_.File("A.TMP")));
    EXPECT_FALSE(testsupport::FileExists(dir_.File("B.TMP")));

    EXPECT_NE(out.find("args 2 [x]\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("line: ABCDEFGHIJKLMNOPQRS\r\r\nline 19 [ABCDEFGHIJKLMNOPQRS]\r\nkey 4B\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("format [   0a] [z   ] [12345] [-2147483648] [end]\r\n"), std::string::npos) << out;
    EXPECT_EQ(r[0].errorLevel, 7);

    // The break entry (DOS calls interrupt 23h): the handler, then the
    // abnormal end with status 3.
    const std::string& broken = r[1].out;
    EXPECT_NE(broken.find("ok break-handler-installed\r\nbreak handler ran\r\n\r\nabnormal program termination\r\n"),
              std::string::npos)
        << broken;
    EXPECT_EQ(broken.find("FAIL"), std::string::npos) << broken;
    EXPECT_EQ(r[1].errorLevel, 3);
}

// FLASHSAV.EXE on DOSBox's PC, which is no Torvane: a save or compare is
// refused at the chip with status 4 and nothing written; a usage error and
// /? answer before the chip is read. The text is the host build's for the
// same arguments on the same chip.
TEST_F(DosProgram, FlashsaveRefusesTheChip) {
    const struct {
        const char* args;
        int status;
    } cases[] = {{"BIOS.SAV", 4}, {"bios.sav /all /y", 4}, {"/c OLD.SAV", 4}, {"/Q X", 2}, {"/?", 0}};
    WriteFile(dir_.File("OLD.SAV"), std::vector<uint8_t>(0x40000, 0xFF));
    std::vector<DosRun> runs;
    for (const auto& c : cases) runs.push_back({c.args, "", "FLASHSAV.EXE"});
    auto r = RunUnderDosbox(dir_, runs);
    EXPECT_NE(r[0].out.find("Execution Chip not Torvane - Operation Not Performed\r\n"
                            "flashsave: the chip's register 2 reads FFFFH, a Torvane's 1234H; the flash was not read\r\n"),
              std::string::npos)
        << r[0].out;
    for (size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE(cases[i].args);
        EXPECT_EQ(r[i].errorLevel, cases[i].status);
        TempDir hostDir;
        RunOptions options;
        options.cwd = hostDir.path();
        options.env = {{"TORVANE_CHIP_ID", "FFFF"}, {"TORVANE_FLASH_IMAGE", ":memory:"}};
        std::string args = cases[i].args;
        for (size_t at = 0, end; at < args.size(); at = end + 1) {
            end = args.find(' ', at);
            if (end == std::string::npos) end = args.size();
            options.args.push_back(args.substr(at, end - at));
        }
        auto host = RunProgram(FLASHSAVE_PATH, options);
        EXPECT_EQ(host.exitStatus, cases[i].status) << host.err;
        EXPECT_EQ(r[i].out, host.out);
    }
    EXPECT_FALSE(FileExists(dir_.File("BIOS.SAV")));
    EXPECT_FALSE(FileExists(dir_.File("FLASHSAV.$$$")));
}

}  // namespace
