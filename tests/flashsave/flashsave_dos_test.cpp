// FLASHSAV.EXE, the DOS build, on dosrun against the simulated board: the
// save gives the file, the output and the bus trace of the host build; an
// existing file is refused, then replaced with /Y (DOS's delete and
// rename); the compare counts changed bytes; a full disk leaves no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_trace.h"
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

    RunResult Run(bool dos, std::vector<std::string> args, const std::string& trace = "", long long limit = -1) const {
        RunOptions o;
        o.cwd = dir.path();
        o.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.bin");
        if (!trace.empty()) o.env["TORVANE_TRACE"] = dir.File(trace);
        o.fileSizeLimit = limit;
        o.timeoutMs = 300000;
        if (dos) args.insert(args.begin(), FLASHSAV_EXE_PATH);
        o.args = args;
        return RunProgram(dos ? DOSRUN_PATH : FLASHSAVE_PATH, o);
    }
};

TEST(FlashsaveOnDos, SaveAsTheHostBuildThenReplaceAndCompare) {
    const std::vector<uint8_t> flash = KnownFlash();
    Board host(flash), dos(flash);
    RunResult h = host.Run(false, {"BIOS.SAV"}, "trace");
    RunResult d = dos.Run(true, {"BIOS.SAV"}, "trace");
    ASSERT_EQ(h.exitStatus, 0) << h.out;
    ASSERT_EQ(d.exitStatus, 0) << d.out << d.err;
    EXPECT_EQ(d.out, h.out);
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

    // An existing file: refused, then replaced with /Y.
    WriteFile(dos.dir.File("OLD.SAV"), std::string("an older file"));
    d = dos.Run(true, {"old.sav"});
    EXPECT_EQ(d.exitStatus, 5) << d.out << d.err;
    EXPECT_NE(d.out.find("flashsave: old.sav exists; give /Y to replace it\r\n"), std::string::npos) << d.out;
    EXPECT_EQ(Text(ReadFile(dos.dir.File("OLD.SAV"))), "an older file");
    d = dos.Run(true, {"old.sav", "/y"});
    EXPECT_EQ(d.exitStatus, 0) << d.out << d.err;
    EXPECT_TRUE(ReadFile(dos.dir.File("OLD.SAV")) == bios);

    // Three bytes of the BIOS change in the flash; the compare finds them.
    std::vector<uint8_t> changed = flash;
    for (uint32_t a : {0x1C0000u, 0x1D1234u, 0x1FFFFFu}) changed[a] ^= 0x5A;
    WriteFile(dos.dir.File("flash.bin"), changed);
    WriteFile(host.dir.File("flash.bin"), changed);
    d = dos.Run(true, {"/C", "BIOS.SAV"});
    h = host.Run(false, {"/C", "BIOS.SAV"});
    EXPECT_EQ(d.exitStatus, 1) << d.out << d.err;
    EXPECT_EQ(d.out, h.out);
    EXPECT_NE(d.out.find("3 bytes differ between BIOS.SAV and the flash; the first:\r\n  1C0000H: flash "),
              std::string::npos)
        << d.out;

    // A file of another size is refused (its size through DOS's seek).
    WriteFile(dos.dir.File("SMALL.SAV"), std::string(1000, 'x'));
    d = dos.Run(true, {"-c", "small.sav"});
    EXPECT_EQ(d.exitStatus, 6) << d.out << d.err;
    EXPECT_NE(d.out.find("flashsave: small.sav holds 1000 bytes;"), std::string::npos) << d.out;
}

TEST(FlashsaveOnDos, AFullDiskLeavesNoFile) {
    Board board(KnownFlash());
    RunResult d = board.Run(true, {"BIOS.SAV"}, "", 100000);
    EXPECT_EQ(d.exitStatus, 6) << d.out << d.err;
    EXPECT_NE(d.out.find("flashsave: writing FLASHSAV.$$$ failed after 100000 of 262144 bytes (is the disk full?);"
                         " nothing was saved\r\n"),
              std::string::npos)
        << d.out;
    EXPECT_FALSE(FileExists(board.dir.File("BIOS.SAV")));
    EXPECT_FALSE(FileExists(board.dir.File("FLASHSAV.$$$")));
}

}  // namespace
