// dosrun with the real FLASHPRO.EXE: the BIOS copy leaves the same flash
// and the same bus trace as the host build's; with DOSRUN_RESET_LIMITS=1
// (DS, ES and GS back to 64 KB limits at every timer tick and every few
// thousand instructions) the copy is still right. DOS's services, file
// names, the limit resets and the A20 gate with small programs of the tests'
// own; the usage and the settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "torvane_version.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr uint32_t kBiosBase = 0x1C0000;
constexpr uint32_t kBiosSize = 0x40000;

std::vector<uint8_t> Bios() {
    std::vector<uint8_t> v(kBiosSize);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

RunResult RunBiosCopy(const TempDir& dir, bool dos, std::map<std::string, std::string> env) {
    WriteFile(dir.File("BIOS.ROM"), Bios());
    RunOptions o;
    o.cwd = dir.path();
    o.env = env;
    o.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.bin");
    o.timeoutMs = 500000;
    if (!dos) {
        o.args = {"0"};
        return RunProgram(FLASHPROG_PATH, o);
    }
    o.args = {FLASHPRO_EXE_PATH, "0"};
    return RunProgram(DOSRUN_PATH, o);
}

// Two files the same, byte for byte (traces run to some 140 MB).
bool SameFile(const std::string& a, const std::string& b, std::string& where) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::string la, lb;
    for (size_t line = 1;; line++) {
        bool ga = bool(std::getline(fa, la)), gb = bool(std::getline(fb, lb));
        if (!ga && !gb) return true;
        if (ga != gb || la != lb) {
            where = "line " + std::to_string(line) + ": host \"" + (ga ? la : "<end>") + "\", dosrun \"" +
                    (gb ? lb : "<end>") + "\"";
            return false;
        }
    }
}

TEST(Dosrun, BiosCopyGivesTheHostBuildsFlashAndBusTrace) {
    TempDir host, dos;
    RunResult h = RunBiosCopy(host, false, {{"TORVANE_TRACE", host.File("trace")}});
    RunResult d = RunBiosCopy(dos, true, {{"TORVANE_TRACE", dos.File("trace")}});
    ASSERT_EQ(h.exitStatus, 0) << h.err;
    ASSERT_EQ(d.exitStatus, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_NE(d.out.find("ErrorCount = 0"), std::string::npos) << d.out;
    std::vector<uint8_t> flash = ReadFile(dos.File("flash.bin"));
    ASSERT_EQ(flash.size(), 0x200000u);
    const std::vector<uint8_t> bios = Bios();
    EXPECT_TRUE(std::equal(bios.begin(), bios.end(), flash.begin() + kBiosBase));
    EXPECT_TRUE(ReadFile(host.File("flash.bin")) == flash);
    std::string where;
    EXPECT_TRUE(SameFile(host.File("trace"), dos.File("trace"), where)) << where;
}

// TORVANE_STATS's figures by name.
std::map<std::string, unsigned long long> Stats(const std::string& path) {
    std::map<std::string, unsigned long long> stats;
    std::ifstream in(path);
    std::string name;
    unsigned long long value;
    while (in >> name >> value) stats[name] = value;
    return stats;
}

// A driver that passes through protected mode in a timer interrupt leaves
// DS, ES and GS with 64 KB limits; the copy must not depend on more. With
// DOSRUN_RESET_LIMITS=1 the limits are reset at every tick and every 5000
// instructions.
TEST(Dosrun, BiosCopyIsRightWhenTheSegmentLimitsAreResetAgainAndAgain) {
    TempDir dir;
    RunResult d = RunBiosCopy(dir, true, {{"DOSRUN_RESET_LIMITS", "1"}, {"TORVANE_STATS", dir.File("stats")}});
    EXPECT_EQ(d.exitStatus, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_NE(d.out.find("ErrorCount = 0"), std::string::npos) << d.out;
    std::vector<uint8_t> flash = ReadFile(dir.File("flash.bin"));
    ASSERT_EQ(flash.size(), 0x200000u);
    const std::vector<uint8_t> bios = Bios();
    EXPECT_TRUE(std::equal(bios.begin(), bios.end(), flash.begin() + kBiosBase));
    std::map<std::string, unsigned long long> stats = Stats(dir.File("stats"));
    EXPECT_GT(stats["limit_resets"], stats["instructions"] / 5000 / 2);
}

// A small MZ program: the code at CS:0 (CS = SS = the load segment, SP
// 1000H above it), DS = ES = the PSP at entry.
std::vector<uint8_t> Exe(std::vector<uint8_t> code) {
    code.resize((code.size() + 15) & ~size_t(15), 0x90);
    const size_t size = 32 + code.size();
    std::vector<uint8_t> exe(size, 0);
    auto put = [&](size_t at, uint16_t v) { exe[at] = uint8_t(v), exe[at + 1] = uint8_t(v >> 8); };
    exe[0] = 'M', exe[1] = 'Z';
    put(2, uint16_t(size % 512));
    put(4, uint16_t((size + 511) / 512));
    put(8, 2);                // header paragraphs
    put(0x0A, 0x100), put(0x0C, 0x100);
    put(0x10, 0x1000);        // SP
    put(0x18, 0x1C);
    std::copy(code.begin(), code.end(), exe.begin() + 32);
    return exe;
}

// The program run in folder (drive C:'s root), with the settings env.
RunResult RunExeIn(const std::string& folder, const std::vector<uint8_t>& code, const std::string& input = "",
                   std::map<std::string, std::string> env = {}) {
    const std::string exe = folder + "/TEST.EXE";
    WriteFile(exe, Exe(code));
    RunOptions o;
    o.cwd = folder;
    o.input = input;
    o.args = {exe};
    o.env = env;
    o.env["TORVANE_FLASH_IMAGE"] = folder + "/flash.bin";
    o.timeoutMs = 20000;
    return RunProgram(DOSRUN_PATH, o);
}

RunResult RunExe(const TempDir& dir, const std::vector<uint8_t>& code, const std::string& input = "",
                 std::map<std::string, std::string> env = {}) {
    return RunExeIn(dir.path(), code, input, env);
}

TEST(Dosrun, ACallTheRunnerDoesNotProvideEndsTheRunWithItsName) {
    struct Case {
        std::vector<uint8_t> code;
        const char* message;
    } cases[] = {
        {{0xB4, 0x2A, 0xCD, 0x21}, "dosrun: the program called INT 21H function 2AH at"},       // get date
        {{0xB4, 0x0E, 0xCD, 0x10}, "dosrun: the program called INT 10H function 0EH at"},       // teletype
        {{0xB8, 0x34, 0x12, 0xCD, 0x16}, "dosrun: the program called INT 16H (AX = 1234H) at"},  // no vector
        {{0x90, 0xF4}, "dosrun: the program halted at"},
        {{0x31, 0xC9, 0xF7, 0xF1}, "dosrun: the program raised processor exception 00H at"},  // div by 0
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r = RunExe(dir, c.code);
        EXPECT_EQ(r.exitStatus, 2) << c.message;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
}

// INT 60h through the vector the program set with function 25H; its
// handler writes "A" (function 40H) and returns; the program ends with 7.
TEST(Dosrun, AnInterruptGoesThroughTheVectorTheProgramInstalled) {
    TempDir dir;
    RunResult r = RunExe(dir, {
        0x0E, 0x1F,                    // push cs; pop ds
        0xBA, 0x1A, 0x00,              // mov dx,handler
        0xB8, 0x60, 0x25,              // mov ax,2560h
        0xCD, 0x21,                    // int 21h
        0xCD, 0x60,                    // int 60h
        0xB8, 0x07, 0x4C,              // mov ax,4C07h
        0xCD, 0x21,                    // int 21h
        0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
        0xB4, 0x40,                    // handler (1AH): mov ah,40h
        0xBB, 0x01, 0x00,              // mov bx,1
        0xB9, 0x01, 0x00,              // mov cx,1
        0xBA, 0x28, 0x00,              // mov dx,28h
        0xCD, 0x21,                    // int 21h
        0xCF,                          // iret
        'A',
    });
    EXPECT_EQ(r.exitStatus, 7) << r.err;
    EXPECT_EQ(r.out, "A");
}

// Names as DOS takes them: cut to 8.3, any case; a created file gets the
// upper-case name. The program creates c:\LongFileName.text, writes "OK",
// opens it again as longfile.tex and copies it to the console.
TEST(Dosrun, FileNamesAreEightDotThreeInAnyCase) {
    std::vector<uint8_t> code = {
        0x0E, 0x1F,                    // push cs; pop ds
        0xB4, 0x3C, 0x31, 0xC9,        // mov ah,3Ch; xor cx,cx
        0xBA, 0x70, 0x00, 0xCD, 0x21,  // mov dx,70h; int 21h
        0x89, 0xC3,                    // mov bx,ax
        0xB4, 0x40, 0xB9, 0x02, 0x00,  // mov ah,40h; mov cx,2
        0xBA, 0x50, 0x00, 0xCD, 0x21,  // mov dx,50h; int 21h
        0xB4, 0x3E, 0xCD, 0x21,        // mov ah,3Eh; int 21h
        0xB8, 0x00, 0x3D,              // mov ax,3D00h
        0xBA, 0x90, 0x00, 0xCD, 0x21,  // mov dx,90h; int 21h
        0x89, 0xC3,                    // mov bx,ax
        0xB4, 0x3F, 0xB9, 0x02, 0x00,  // mov ah,3Fh; mov cx,2
        0xBA, 0x60, 0x00, 0xCD, 0x21,  // mov dx,60h; int 21h
        0xB4, 0x40, 0xBB, 0x01, 0x00,  // mov ah,40h; mov bx,1
        0xB9, 0x02, 0x00, 0xCD, 0x21,  // mov cx,2; int 21h
        0xB8, 0x00, 0x4C, 0xCD, 0x21,  // mov ax,4C00h; int 21h
    };
    code.resize(0xB0, 0);
    const std::string create = "c:\\LongFileName.text", open = "longfile.tex";
    std::copy(create.begin(), create.end(), code.begin() + 0x70);
    std::copy(open.begin(), open.end(), code.begin() + 0x90);
    code[0x50] = 'O', code[0x51] = 'K';
    TempDir dir;
    RunResult r = RunExe(dir, code);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "OK");
    std::vector<uint8_t> file = ReadFile(dir.File("LONGFILE.TEX"));
    EXPECT_EQ(std::string(file.begin(), file.end()), "OK");
}

// Function 5BH creates a file new: the program ends with 0 when it did,
// else with the error code (AL). Anything of the name there already, a
// link too (never followed), is "file exists" (80) and left as it was; a
// missing folder is "path not found" (3).
TEST(Dosrun, CreateNewFileRefusesAnythingOfTheName) {
    std::vector<uint8_t> code = {
        0x0E, 0x1F,                    // push cs; pop ds
        0xB4, 0x5B, 0x31, 0xC9,        // mov ah,5Bh; xor cx,cx
        0xBA, 0x40, 0x00, 0xCD, 0x21,  // mov dx,40h; int 21h
        0x72, 0x02, 0x31, 0xC0,        // jc exit; xor ax,ax
        0xB4, 0x4C, 0xCD, 0x21,        // exit: mov ah,4Ch; int 21h
    };
    enum There { Nothing, File, Link, DanglingLink, Folder };
    const struct {
        const char* name;
        There there;  // under NAME.TXT before the run
        int status;
    } cases[] = {
        {"name.txt", Nothing, 0}, {"NAME.TXT", File, 80},     {"c:\\name.txt", Link, 80},
        {"NAME.TXT", DanglingLink, 80}, {"NAME.TXT", Folder, 80}, {"NOSUCH\\NAME.TXT", Nothing, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.there));
        TempDir dir;
        const std::string path = dir.File("NAME.TXT"), kept = "kept";
        if (c.there == File) WriteFile(path, kept);
        if (c.there == Link) WriteFile(dir.File("target"), kept);
        int made = c.there == Folder                             ? mkdir(path.c_str(), 0755)
                   : c.there == Link || c.there == DanglingLink ? symlink("target", path.c_str())
                                                                : 0;
        ASSERT_EQ(made, 0);
        std::vector<uint8_t> program = code;
        program.resize(0x40, 0x90);
        program.insert(program.end(), c.name, c.name + std::strlen(c.name) + 1);
        RunResult r = RunExe(dir, program);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        struct stat st;
        const bool there = lstat(path.c_str(), &st) == 0;
        EXPECT_EQ(there, c.there != Nothing || c.status == 0);
        if (c.there == Nothing && c.status == 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size == 0);
        }
        if (c.there == File || c.there == Link) {
            std::vector<uint8_t> bytes = ReadFile(c.there == File ? path : dir.File("target"));
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kept);
        }
        EXPECT_EQ(testsupport::FileExists(dir.File("target")), c.there == Link);
    }
}

// Function 36H as DOS gives it for a drive of a known size (a tmpfs of the
// program's own): AX sectors per cluster, BX free clusters, CX bytes per
// sector, DX clusters, written to standard output; sectors of 512 bytes in
// the smallest cluster that counts the drive in 65535 clusters, a drive of
// more than 2 GB shown as 2 GB; every drive letter is the one drive; past
// Z: no drive (AX FFFFH). With fill the program first writes a file of
// 65,535 bytes (16 pages of the tmpfs), so that free and all differ.
TEST(Dosrun, FreeDiskSpaceAsDosGivesIt) {
    if (!testsupport::DrivesOfTheirOwnWork()) GTEST_SKIP() << "unshare -rm with a tmpfs does not work here";
    const struct {
        const char* drive;  // tmpfs options
        bool fill;
        uint8_t dl;
        uint16_t ax, bx, cx, dx;
    } cases[] = {
        {"size=200k", false, 0, 1, 400, 512, 400},
        {"size=200k", true, 3, 1, 272, 512, 400},
        {"size=40m", true, 1, 2, 40896, 512, 40960},
        {"size=3g", false, 0, 64, 65535, 512, 65535},
        {"size=200k", false, 26, 1, 400, 512, 400},  // Z:
        {"size=200k", false, 27, 0xFFFF, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.drive) + " DL " + std::to_string(c.dl));
        TempDir dir;
        std::vector<uint8_t> code = {
            0x0E, 0x1F,                    // push cs; pop ds
            0xEB, 0x14,                    // jmp 18H (fill: nop nop)
            0xB4, 0x3C, 0x31, 0xC9,        // mov ah,3Ch; xor cx,cx
            0xBA, 0x90, 0x00, 0xCD, 0x21,  // mov dx,90h; int 21h
            0x89, 0xC3, 0xB4, 0x40,        // mov bx,ax; mov ah,40h
            0xB9, 0xFF, 0xFF,              // mov cx,0FFFFh
            0x31, 0xD2, 0xCD, 0x21,        // xor dx,dx; int 21h: 65,535 bytes from CS:0
            0xB4, 0x36, 0xB2, c.dl,        // 18H: mov ah,36h; mov dl,drive
            0xCD, 0x21,                    // int 21h
            0xA3, 0x80, 0x00,              // mov [80h],ax
            0x89, 0x1E, 0x82, 0x00,        // mov [82h],bx
            0x89, 0x0E, 0x84, 0x00,        // mov [84h],cx
            0x89, 0x16, 0x86, 0x00,        // mov [86h],dx
            0xB4, 0x40, 0xBB, 0x01, 0x00,  // mov ah,40h; mov bx,1
            0xB9, 0x08, 0x00,              // mov cx,8
            0xBA, 0x80, 0x00, 0xCD, 0x21,  // mov dx,80h; int 21h
            0xB8, 0x00, 0x4C, 0xCD, 0x21,  // mov ax,4C00h; int 21h
        };
        if (c.fill) code[2] = code[3] = 0x90;
        code.resize(0xA0, 0);
        const std::string fill = "FILL.BIN";
        std::copy(fill.begin(), fill.end(), code.begin() + 0x90);
        WriteFile(dir.File("TEST.EXE"), Exe(code));
        RunOptions o;
        o.cwd = dir.File("drive");
        ASSERT_EQ(mkdir(o.cwd.c_str(), 0755), 0);
        o.args = {dir.File("TEST.EXE")};
        std::string left;
        RunResult r = testsupport::RunOnDriveOfItsOwn(DOSRUN_PATH, o, c.drive, left);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        ASSERT_EQ(r.out.size(), 8u) << r.err;
        auto word = [&](int i) { return uint16_t(uint8_t(r.out[2 * i]) | uint8_t(r.out[2 * i + 1]) << 8); };
        EXPECT_EQ(word(0), c.ax);
        if (c.ax == 0xFFFF) continue;
        EXPECT_EQ(word(1), c.bx);
        EXPECT_EQ(word(2), c.cx);
        EXPECT_EQ(word(3), c.dx);
    }
}

// Ctrl+C at a key read: DOS echoes ^C and calls the program's INT 23h
// (which writes "B" and ends with 3).
TEST(Dosrun, CtrlCAtAKeyReadRunsTheProgramsBreakHandler) {
    TempDir dir;
    RunResult r = RunExe(dir, {
        0x0E, 0x1F,                    // push cs; pop ds
        0xBA, 0x14, 0x00,              // mov dx,handler
        0xB8, 0x23, 0x25, 0xCD, 0x21,  // mov ax,2523h; int 21h
        0xB4, 0x08, 0xCD, 0x21,        // mov ah,08h; int 21h
        0xB8, 0x00, 0x4C, 0xCD, 0x21,  // mov ax,4C00h; int 21h
        0x90,
        0xB4, 0x40, 0xBB, 0x01, 0x00,  // handler (14H): mov ah,40h; mov bx,1
        0xB9, 0x01, 0x00,              // mov cx,1
        0xBA, 0x26, 0x00, 0xCD, 0x21,  // mov dx,26h; int 21h
        0xB8, 0x03, 0x4C, 0xCD, 0x21,  // mov ax,4C03h; int 21h
        'B',
    }, "\x03x");
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    EXPECT_EQ(r.out, "^C\r\nB");
}

// A program that calls function `function` with AL = al, CX = 0, DS:DX
// the name and ES:DI the new name (function 56H's), and writes K for
// success or '0' plus the error code.
std::vector<uint8_t> NameCall(uint8_t function, uint8_t al, const std::string& name, const std::string& newName = "") {
    std::vector<uint8_t> code = {
        0x0E, 0x1F, 0x0E, 0x07,        // push cs; pop ds; push cs; pop es
        0xBF, 0x70, 0x00,              // mov di,70h
        0xB4, function, 0xB0, al,      // mov ah,function; mov al,al
        0x31, 0xC9,                    // xor cx,cx
        0xBA, 0x50, 0x00, 0xCD, 0x21,  // mov dx,50h; int 21h
        0xB2, 'K', 0x73, 0x04,         // mov dl,'K'; jnc +4
        0x04, '0', 0x88, 0xC2,         // add al,'0'; mov dl,al
        0x88, 0x16, 0x41, 0x00,        // mov [41h],dl
        0xB4, 0x40, 0xBB, 0x01, 0x00,  // mov ah,40h; mov bx,1
        0xB9, 0x01, 0x00,              // mov cx,1
        0xBA, 0x41, 0x00, 0xCD, 0x21,  // mov dx,41h; int 21h
        0xB8, 0x00, 0x4C, 0xCD, 0x21,  // mov ax,4C00h; int 21h
    };
    code.resize(0x90, 0);
    std::copy(name.begin(), name.end(), code.begin() + 0x50);
    std::copy(newName.begin(), newName.end(), code.begin() + 0x70);
    return code;
}

// Names that climb above the drive's root are refused as DOS refuses them
// (3, path not found), whatever the function; so is a name through a folder
// that is not there. The drive is a folder below the test's own, which
// holds OUTSIDE.TXT.
TEST(Dosrun, NamesAboveTheRootAreRefusedWithPathNotFound) {
    struct Case {
        uint8_t function;
        const char* name;
        const char* result;
    } cases[] = {
        {0x3D, "..\\OUTSIDE.TXT", "3"},
        {0x3D, "C:\\..\\OUTSIDE.TXT", "3"},
        {0x3D, "SUB\\..\\..\\OUTSIDE.TXT", "3"},
        {0x3D, "c:.\\..\\outside.txt", "3"},
        {0x3C, "..\\NEW.TXT", "3"},
        {0x41, "..\\OUTSIDE.TXT", "3"},
        {0x3D, "NOSUCH\\..\\INSIDE.TXT", "3"},
        {0x3D, "NOSUCH\\INSIDE.TXT", "3"},
        {0x3D, "INSIDE.TXT\\X", "3"},
        {0x3D, "SUB\\\\INNER.TXT", "3"},  // an empty folder name
        {0x3D, "MISSING.TXT", "2"},
        {0x3D, "SUB\\..\\INSIDE.TXT", "K"},
        {0x3D, ".\\sub\\.\\..\\inside.txt", "K"},
        {0x3D, "\\SUB\\INNER.TXT", "K"},
        {0x3D, "SUB\\..", "5"},  // the root itself: a folder, not a file
    };
    TempDir dir;
    const std::string drive = dir.File("drive");
    ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((drive + "/SUB").c_str(), 0755), 0);
    WriteFile(dir.File("OUTSIDE.TXT"), std::vector<uint8_t>{'o'});
    WriteFile(drive + "/INSIDE.TXT", std::vector<uint8_t>{'i'});
    WriteFile(drive + "/SUB/INNER.TXT", std::vector<uint8_t>{'s'});
    for (const Case& c : cases) {
        RunResult r = RunExeIn(drive, NameCall(c.function, 0, c.name));
        EXPECT_EQ(r.exitStatus, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.result) << "function " << std::hex << int(c.function) << "H, " << c.name;
    }
    EXPECT_TRUE(testsupport::FileExists(dir.File("OUTSIDE.TXT")));
    EXPECT_FALSE(testsupport::FileExists(dir.File("NEW.TXT")));
}

// Function 42H on a file of 4 GiB - 1 (sparse), the largest a DOS file
// can be: the new position in DX:AX, and 25 for one before the start or
// past the largest, the position kept. The program opens BIG.BIN, moves
// to 4 GiB - 1, then by AL (the byte at 70H) and CX:DX (72H, 74H), and
// writes the carry, AX and DX, then after a move of 0 from here DX:AX.
TEST(Dosrun, SeekGivesThePositionInDxAxUpTo4GiBLessOne) {
    std::vector<uint8_t> code = {
        0x0E, 0x1F,                          // push cs; pop ds
        0xB8, 0x00, 0x3D, 0xBA, 0x90, 0x00,  // mov ax,3D00h; mov dx,90h
        0xCD, 0x21, 0x89, 0xC3,              // int 21h; mov bx,ax
        0xB8, 0x02, 0x42, 0x31, 0xC9,        // mov ax,4202h; xor cx,cx
        0x31, 0xD2, 0xCD, 0x21,              // xor dx,dx; int 21h: to the end
        0xB4, 0x42, 0xA0, 0x70, 0x00,        // mov ah,42h; mov al,[70h]
        0x8B, 0x0E, 0x72, 0x00,              // mov cx,[72h]
        0x8B, 0x16, 0x74, 0x00,              // mov dx,[74h]
        0xCD, 0x21,                          // int 21h
        0x0F, 0x92, 0x06, 0x80, 0x00,        // setc [80h]
        0xA3, 0x81, 0x00,                    // mov [81h],ax
        0x89, 0x16, 0x83, 0x00,              // mov [83h],dx
        0xB8, 0x01, 0x42, 0x31, 0xC9,        // mov ax,4201h; xor cx,cx
        0x31, 0xD2, 0xCD, 0x21,              // xor dx,dx; int 21h: where it is
        0xA3, 0x85, 0x00,                    // mov [85h],ax
        0x89, 0x16, 0x87, 0x00,              // mov [87h],dx
        0xB4, 0x40, 0xBB, 0x01, 0x00,        // mov ah,40h; mov bx,1
        0xB9, 0x09, 0x00,                    // mov cx,9
        0xBA, 0x80, 0x00, 0xCD, 0x21,        // mov dx,80h; int 21h
        0xB8, 0x00, 0x4C, 0xCD, 0x21,        // mov ax,4C00h; int 21h
    };
    code.resize(0xA0, 0);
    const std::string name = "BIG.BIN";
    std::copy(name.begin(), name.end(), code.begin() + 0x90);
    const struct {
        uint8_t mode;
        uint32_t offset;  // CX:DX
        bool refused;
        uint16_t ax, dx;  // the answer: the position, or the error in AX
        uint32_t after;
    } cases[] = {
        {2, 0, false, 0xFFFF, 0xFFFF, 0xFFFFFFFF},
        {0, 0x00012345, false, 0x2345, 0x0001, 0x00012345},
        {2, 0xFFFF0000, false, 0xFFFF, 0xFFFE, 0xFFFEFFFF},  // -65536 from the end
        {1, 0x80000000, false, 0xFFFF, 0x7FFF, 0x7FFFFFFF},
        {2, 1, true, 25, 0, 0xFFFFFFFF},
        {1, 0x7FFFFFFF, true, 25, 0, 0xFFFFFFFF},
        {3, 0, true, 1, 0, 0xFFFFFFFF},
    };
    TempDir dir;
    const int fd = open(dir.File("BIG.BIN").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(0xFFFFFFFFull)), 0);
    close(fd);
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " offset " + std::to_string(c.offset));
        code[0x70] = c.mode;
        for (int i = 0; i < 4; i++) code[0x72 + (i ^ 2)] = uint8_t(c.offset >> (8 * i));  // CX the high word
        RunResult r = RunExe(dir, code);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        ASSERT_EQ(r.out.size(), 9u) << r.err;
        auto word = [&](int at) { return uint16_t(uint8_t(r.out[at]) | uint8_t(r.out[at + 1]) << 8); };
        EXPECT_EQ(r.out[0] != 0, c.refused);
        EXPECT_EQ(word(1), c.ax);
        // A refused seek sets AX only: DX keeps the offset's low word.
        EXPECT_EQ(word(3), c.refused ? uint16_t(c.offset) : c.dx);
        EXPECT_EQ(uint32_t(word(5)) | uint32_t(word(7)) << 16, c.after);
    }
}

// The drive ends at its folder: a link inside it works as long as it leads
// to something inside (relative or absolute, to a file or a folder), and
// one that leads out is refused (3 on the way, 5 as the file itself, with
// a note on standard error) by every function that takes a name; a host
// file of 4 GiB or more is refused at open (5, with a note); a wildcard,
// | < > " is refused as DOS refuses it (3 in a folder, 2 in a file looked
// up, 3 in a name to be made).
struct Drive {
    TempDir dir;
    std::string root = dir.File("drive");

    Drive() {
        EXPECT_EQ(mkdir(root.c_str(), 0755), 0);
        EXPECT_EQ(mkdir((root + "/SUB").c_str(), 0755), 0);
        EXPECT_EQ(mkdir(dir.File("OUTDIR").c_str(), 0755), 0);
        WriteFile(dir.File("OUTSIDE.TXT"), std::vector<uint8_t>{'o'});
        WriteFile(dir.File("OUTDIR/X.TXT"), std::vector<uint8_t>{'x'});
        WriteFile(root + "/INSIDE.TXT", std::vector<uint8_t>{'i'});
        WriteFile(root + "/SUB/INNER.TXT", std::vector<uint8_t>{'s'});
        WriteFile(root + "/A|B.TXT", std::vector<uint8_t>{'w'});  // a host name no DOS name can be
        const std::pair<std::string, std::string> links[] = {
            {"TOROOT", "/"},
            {"UP", ".."},
            {"OUTFILE", "../OUTSIDE.TXT"},
            {"ABSOUT", dir.File("OUTSIDE.TXT")},
            {"OUTDIR", "../OUTDIR"},
            {"BACKOUT", "SUB/../../OUTSIDE.TXT"},
            {"INLINK", "SUB/INNER.TXT"},
            {"ABSIN", root + "/SUB/INNER.TXT"},
            {"SUBLINK", "SUB"},
            {"UPIN", "SUB/../INSIDE.TXT"},
            {"NEWLINK", "SUB/NEW.TXT"},  // to nothing yet, inside
            {"LOOP", "LOOP"},
        };
        for (const auto& [name, target] : links) EXPECT_EQ(symlink(target.c_str(), (root + "/" + name).c_str()), 0);
    }
    // Nothing outside the drive changed.
    bool OutsideKept() const {
        std::vector<uint8_t> o = ReadFile(dir.File("OUTSIDE.TXT")), x = ReadFile(dir.File("OUTDIR/X.TXT"));
        struct stat st;
        return o == std::vector<uint8_t>{'o'} && x == std::vector<uint8_t>{'x'} &&
               !FileExists(dir.File("OUTDIR/NEW.TXT")) && !FileExists(dir.File("OUTDIR/MOVED.TXT")) &&
               !FileExists(dir.File("NEW.TXT")) && !FileExists(dir.File("OUTDIR/SAVE.BIN")) &&
               lstat(dir.File("OUTDIR/FLASHSAV.$$$").c_str(), &st) != 0;
    }
};

TEST(Dosrun, NamesResolveBeneathTheDrivesFolder) {
    struct Case {
        uint8_t function, al;
        const char* name;
        const char* newName;  // function 56H's
        const char* result;
        const char* made;  // a file inside the drive the call made, or nullptr
    } cases[] = {
        {0x3D, 0, "TOROOT\\ETC\\PASSWD", "", "3", nullptr},
        {0x3D, 0, "UP\\OUTSIDE.TXT", "", "3", nullptr},
        {0x3D, 0, "OUTDIR\\X.TXT", "", "3", nullptr},
        {0x3D, 0, "OUTFILE", "", "5", nullptr},
        {0x3D, 2, "ABSOUT", "", "5", nullptr},
        {0x3D, 1, "BACKOUT", "", "5", nullptr},
        {0x3D, 0, "LOOP", "", "5", nullptr},
        {0x3C, 0, "OUTFILE", "", "5", nullptr},
        {0x3C, 0, "OUTDIR\\NEW.TXT", "", "3", nullptr},
        {0x5B, 0, "OUTDIR\\NEW.TXT", "", "3", nullptr},
        {0x41, 0, "OUTDIR\\X.TXT", "", "3", nullptr},
        {0x56, 0, "INSIDE.TXT", "OUTDIR\\MOVED.TXT", "3", nullptr},
        {0x56, 0, "OUTDIR\\X.TXT", "MOVED.TXT", "3", nullptr},
        {0x3D, 0, "inlink", "", "K", nullptr},
        {0x3D, 2, "ABSIN", "", "K", nullptr},
        {0x3D, 0, "UPIN", "", "K", nullptr},
        {0x3D, 0, "SUBLINK\\inner.txt", "", "K", nullptr},
        {0x3C, 0, "SUBLINK\\NEW.TXT", "", "K", "SUB/NEW.TXT"},
        {0x3C, 0, "NEWLINK", "", "K", "SUB/NEW.TXT"},
        {0x5B, 0, "SUBLINK\\NEW.TXT", "", "K", "SUB/NEW.TXT"},
        {0x56, 0, "INSIDE.TXT", "SUBLINK\\MOVED.TXT", "K", "SUB/MOVED.TXT"},
        {0x41, 0, "SUBLINK\\INNER.TXT", "", "K", nullptr},
        {0x41, 0, "INLINK", "", "5", "SUB/INNER.TXT"},  // the link is no file, nor is its target deleted
        {0x3D, 0, "*.TXT", "", "2", nullptr},
        {0x3D, 0, "INSID?.TXT", "", "2", nullptr},
        {0x3D, 0, "S*B\\INNER.TXT", "", "3", nullptr},
        {0x3D, 0, "A|B.TXT", "", "2", nullptr},
        {0x41, 0, "A|B.TXT", "", "2", "A|B.TXT"},
        {0x3C, 0, "NEW*.TXT", "", "3", nullptr},
        {0x5B, 0, "NEW<.TXT", "", "3", nullptr},
        {0x56, 0, "INSIDE.TXT", "NEW?.TXT", "3", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("function ") + std::to_string(c.function) + " " + c.name + " " + c.newName);
        Drive d;
        RunResult r = RunExeIn(d.root, NameCall(c.function, c.al, c.name, c.newName));
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, c.result);
        EXPECT_TRUE(d.OutsideKept());
        if (c.made) {
            EXPECT_TRUE(FileExists(d.root + "/" + c.made));
        }
        const bool out = std::strstr(c.name, "OUT") || std::strstr(c.newName, "OUT") || std::strstr(c.name, "TOROOT") ||
                         std::strstr(c.name, "UP\\") || std::strstr(c.name, "LOOP");
        EXPECT_EQ(r.err.find("leads out of the drive") != std::string::npos, out) << r.err;
    }
}

// FLASHSAV.EXE and FLASHPRO.EXE's patch loader under the same rules: a
// save or a compare through a link that leads out does not reach the
// file there, nor does a patch file; a link inside works; a host file of
// 4 GiB and 256 KB (sparse) is refused at open, one of 4 GiB - 1 is not.
TEST(Dosrun, TheDosProgramsStayInsideTheDrive) {
    auto run = [](const Drive& d, std::vector<std::string> args, const std::string& input) {
        RunOptions o;
        o.cwd = d.root;
        o.args = args;
        o.input = input;
        o.env["TORVANE_FLASH_IMAGE"] = d.dir.File("flash.bin");
        o.timeoutMs = 60000;
        return RunProgram(DOSRUN_PATH, o);
    };
    for (const char* target : {"OUTDIR\\SAVE.BIN", "OUTFILE", "ABSOUT"}) {
        SCOPED_TRACE(target);
        Drive d;
        RunResult r = run(d, {FLASHSAV_EXE_PATH, target, "/Y"}, "");
        EXPECT_NE(r.exitStatus, 0) << r.out;
        EXPECT_TRUE(d.OutsideKept());
    }
    {
        Drive d;
        WriteFile(d.dir.File("flash.bin"), std::vector<uint8_t>(0x200000, 0xFF));
        RunResult r = run(d, {FLASHSAV_EXE_PATH, "/C", "OUTFILE"}, "");
        EXPECT_EQ(r.exitStatus, 6) << r.out;
        EXPECT_NE(r.err.find("leads out of the drive"), std::string::npos) << r.err;
        for (uint64_t size : {0x100000000ull + 0x40000, 0xFFFFFFFFull}) {
            SCOPED_TRACE(size);
            const std::string big = d.root + "/BIG.BIN";
            const int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
            close(fd);
            r = run(d, {FLASHSAV_EXE_PATH, "/C", "BIG.BIN"}, "");
            EXPECT_EQ(r.exitStatus, 6) << r.out;  // the wrong size, or not opened
            EXPECT_EQ(r.err.find("more than a DOS file can") != std::string::npos, size > 0xFFFFFFFFull) << r.err;
        }
    }
    Drive d;
    RunResult r = run(d, {FLASHPRO_EXE_PATH}, "a0ta0\rOUTFILE\rka0\rSUBLINK\\INNER.TXT\r");
    EXPECT_EQ(r.exitStatus, 4) << r.err;  // standard input ended
    EXPECT_NE(r.out.find("The file 'OUTFILE' could not be opened"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("read in from file SUBLINK\\INNER.TXT -- total size = 00000001H"), std::string::npos);
    EXPECT_TRUE(d.OutsideKept());
}

// The limit resets between timer ticks: the program gives DS a 4 GB limit
// (flat real mode), then reads DS:[20000H] 100,000 times, all in
// conventional memory, so no board time passes and no timer tick comes.
// Only the reset after a count of instructions meets the loop; it waits
// for IF, as an interrupt does.
TEST(Dosrun, LimitsAreResetAfterACountOfInstructionsWithoutATimerTick) {
    std::vector<uint8_t> code = {
        0x0E, 0x1F,                          // push cs; pop ds
        0x8C, 0xC8, 0x66, 0x0F, 0xB7, 0xC0,  // mov ax,cs; movzx eax,ax
        0x66, 0xC1, 0xE0, 0x04,              // shl eax,4
        0x66, 0x83, 0xC0, 0x60,              // add eax,60h: the table's linear address
        0x66, 0xA3, 0x72, 0x00,              // mov [72h],eax
        0xFA,                                // cli
        0x0F, 0x01, 0x16, 0x70, 0x00,        // lgdt [70h]
        0x0F, 0x20, 0xC0, 0x0C, 0x01,        // mov eax,cr0; or al,1
        0x0F, 0x22, 0xC0,                    // mov cr0,eax
        0xBB, 0x08, 0x00, 0x8E, 0xDB,        // mov bx,8; mov ds,bx: the 4 GB limit
        0x24, 0xFE, 0x0F, 0x22, 0xC0,        // and al,0FEh; mov cr0,eax
        0x31, 0xDB, 0x8E, 0xDB,              // xor bx,bx; mov ds,bx: real mode, DS = 0
        0xFB,                                // 30H: sti (or nop: IF stays clear)
        0x66, 0xBE, 0x00, 0x00, 0x02, 0x00,  // mov esi,20000h
        0x66, 0xB9, 0xA0, 0x86, 0x01, 0x00,  // mov ecx,100000
        0x67, 0x8A, 0x06,                    // 3DH: mov al,[esi]
        0x66, 0x49, 0x75, 0xF9,              // dec ecx; jnz 3DH
        0xFB,                                // sti
        0xB8, 0x00, 0x4C, 0xCD, 0x21,        // mov ax,4C00h; int 21h
    };
    code.resize(0x78, 0x90);
    const uint8_t table[] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0x92, 0x8F, 0, 0x0F, 0};
    std::copy(table, table + sizeof table, code.begin() + 0x60);
    const uint8_t kSti = 0xFB, kNop = 0x90;
    struct Case {
        const char* reset;         // nullptr: not set
        const char* instructions;  // nullptr: not set
        uint8_t atLoop;
        int status;
        unsigned long long resets;
    } cases[] = {
        {"0", "1000", kSti, 0, 0},
        {nullptr, "1000", kSti, 0, 0},  // off unless set to 1
        {"", "1000", kSti, 0, 0},
        {"1", "0", kSti, 0, 0},         // at timer ticks only: none comes
        {"1", nullptr, kSti, 2, 1},     // the default count: #GP in the loop
        {"1", "1000", kSti, 2, 1},
        {"1", "1000", kNop, 0, 1},      // IF clear: one reset, after the STI
    };
    for (const Case& c : cases) {
        TempDir dir;
        code[0x30] = c.atLoop;
        std::map<std::string, std::string> env = {{"TORVANE_STATS", dir.File("stats")}};
        if (c.reset) env["DOSRUN_RESET_LIMITS"] = c.reset;
        if (c.instructions) env["DOSRUN_RESET_INSTRUCTIONS"] = c.instructions;
        RunResult r = RunExe(dir, code, "", env);
        const std::string what = std::string("DOSRUN_RESET_LIMITS=") + (c.reset ? c.reset : "(unset)") + " DOSRUN_RESET_INSTRUCTIONS=" +
                                 (c.instructions ? c.instructions : "(unset)") + (c.atLoop == kSti ? " STI" : " CLI");
        EXPECT_EQ(r.exitStatus, c.status) << what << ": " << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err.rfind("dosrun: the program raised processor exception 0DH at", 0), 0u) << what << ": " << r.err;
        }
        std::map<std::string, unsigned long long> stats = Stats(dir.File("stats"));
        EXPECT_EQ(stats["limit_resets"], c.resets) << what;
        EXPECT_LT(stats["board_ns"], 54925494u) << what;  // no timer tick passed
        EXPECT_GT(stats["instructions"], c.status == 0 ? 300000u : 1000u) << what;
    }
}

// The A20 gate is closed when a program starts, as on the board after its
// reset: FFFF:0010 is 0000:0000 until bit 1 of port 92H opens the gate
// (FLASHPRO.EXE opens it itself). The program writes 5AH at 0000:0000 and
// ends with the byte it reads at FFFF:0010.
TEST(Dosrun, TheA20GateIsClosedUntilPort92OpensIt) {
    for (bool open : {false, true}) {
        std::vector<uint8_t> code = {
            0x31, 0xC0, 0x8E, 0xC0,              // xor ax,ax; mov es,ax
            0x26, 0xC6, 0x06, 0x00, 0x00, 0x5A,  // mov byte es:[0],5Ah
            0x90, 0x90, 0x90, 0x90, 0x90, 0x90,  // in al,92h; or al,2; out 92h,al (when open)
            0xB8, 0xFF, 0xFF, 0x8E, 0xD8,        // mov ax,0FFFFh; mov ds,ax
            0xA0, 0x10, 0x00,                    // mov al,[10h]
            0xB4, 0x4C, 0xCD, 0x21,              // mov ah,4Ch; int 21h
        };
        if (open) {
            const uint8_t gate[] = {0xE4, 0x92, 0x0C, 0x02, 0xE6, 0x92};
            std::copy(gate, gate + sizeof gate, code.begin() + 10);
        }
        TempDir dir;
        RunResult r = RunExe(dir, code);
        if (open) EXPECT_NE(r.exitStatus, 0x5A) << r.err;
        else EXPECT_EQ(r.exitStatus, 0x5A) << r.err;
    }
}

// The tick count at 0040:006C runs to 1800AFH and starts again at 0 with
// the midnight flag at 0040:0070 set, 1,573,040 ticks (24 hours) from the
// start: the program reads the clock until the flag comes (each read with
// nothing done since waits for the next tick) and ends with the low byte of
// the last count before it.
TEST(Dosrun, TheTickCountWrapsAtMidnight) {
    TempDir dir;
    RunResult r = RunExe(dir, {
        0x31, 0xC0, 0x8E, 0xD8,        // xor ax,ax; mov ds,ax
        0x66, 0x89, 0xC2,              // 4: mov edx,eax
        0x66, 0xA1, 0x6C, 0x04,        // mov eax,[46Ch]
        0x8A, 0x1E, 0x70, 0x04,        // mov bl,[470h]
        0x84, 0xDB, 0x74, 0xF1,        // test bl,bl; jz 4
        0x88, 0xD0, 0xB4, 0x4C,        // mov al,dl; mov ah,4Ch
        0xCD, 0x21,                    // int 21h
    });
    EXPECT_EQ(r.exitStatus, 0xAF) << r.err;
}

// --help prints the usage with the options, settings and exit statuses and
// exits 0, --version the name and version; no program, an unknown option
// or a malformed setting is a usage error (status 2).
TEST(Dosrun, UsageAndMalformedSettings) {
    RunOptions help;
    help.args = {"--help"};
    RunResult h = RunProgram(DOSRUN_PATH, help);
    EXPECT_EQ(h.exitStatus, 0);
    EXPECT_EQ(h.err, "");
    EXPECT_EQ(h.out.rfind("usage: dosrun PROGRAM.EXE [ARGS...]\n", 0), 0u) << h.out;
    for (const char* setting : {"TORVANE_FLASH_IMAGE=", "TORVANE_TRACE=", "TORVANE_STATS=", "TORVANE_FLASH_PROTECT",
                                "DOSRUN_RESET_LIMITS=", "DOSRUN_RESET_INSTRUCTIONS="})
        EXPECT_NE(h.out.find(setting), std::string::npos) << setting;

    for (const char* section : {"\nOptions", "--version", "\nExit status: "})
        EXPECT_NE(h.out.find(section), std::string::npos) << section;
    RunOptions version;
    version.args = {"--version"};
    RunResult v = RunProgram(DOSRUN_PATH, version);
    EXPECT_EQ(v.exitStatus, 0);
    EXPECT_EQ(v.out, "dosrun " TORVANE_VERSION "\n");
    EXPECT_EQ(v.err, "");

    RunOptions none;
    RunResult n = RunProgram(DOSRUN_PATH, none);
    EXPECT_EQ(n.exitStatus, 2);
    EXPECT_EQ(n.out, "");
    EXPECT_EQ(n.err, h.out);

    RunOptions unknown;
    unknown.args = {"--frobnicate", "X.EXE"};
    RunResult u = RunProgram(DOSRUN_PATH, unknown);
    EXPECT_EQ(u.exitStatus, 2);
    EXPECT_NE(u.err.find(h.out), std::string::npos) << u.err;

    struct Case {
        const char* name;
        const char* value;
    } malformed[] = {
        {"DOSRUN_RESET_LIMITS", "yes"},
        {"DOSRUN_RESET_INSTRUCTIONS", "-1"},
        {"DOSRUN_RESET_INSTRUCTIONS", "5k"},
        {"DOSRUN_RESET_INSTRUCTIONS", ""},
        {"DOSRUN_RESET_INSTRUCTIONS", "1000000001"},
    };
    for (const Case& c : malformed) {
        TempDir dir;
        RunResult r = RunExe(dir, {0xB8, 0x00, 0x4C, 0xCD, 0x21}, "", {{c.name, c.value}});
        EXPECT_EQ(r.exitStatus, 2) << c.name << "=" << c.value;
        EXPECT_EQ(r.err.rfind(std::string("dosrun: ") + c.name + " must be", 0), 0u) << r.err;
    }
}

}  // namespace
