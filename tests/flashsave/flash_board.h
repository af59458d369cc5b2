// flashsave's tests on the host build: a simulated board of the test's
// own (flash image and bus trace in a temporary folder), flash content
// that tells its bytes apart, and the check that a run gave the memory
// windows back.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_trace.h"
#include "run_program.h"

namespace testsupport {

const std::string kFlashsave = FLASHSAVE_PATH;
constexpr uint32_t kBiosStart = 0x1C0000;
constexpr uint32_t kBiosLength = 0x40000;
constexpr uint32_t kFlashLength = 0x200000;

inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Flash content where every byte tells its address apart from its
// neighbours, with the BIOS area given its own seed.
inline std::vector<uint8_t> KnownFlash(uint32_t biosSeed) {
    std::vector<uint8_t> flash(kFlashLength);
    uint32_t x = 0x12345678;
    for (uint32_t a = 0; a < kFlashLength; a++) {
        if (a == kBiosStart) x = biosSeed;
        x = x * 1103515245u + 12345u;
        flash[a] = uint8_t(x >> 16);
    }
    return flash;
}

// Changes one bit of the byte at `at` of a file in place (a program may
// have it open): a byte that changed behind the program's back.
inline void FlipBit(const std::string& path, long at) {
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    uint8_t byte = 0;
    EXPECT_EQ(pread(fd, &byte, 1, at), 1);
    byte ^= 0x01;
    EXPECT_EQ(pwrite(fd, &byte, 1, at), 1);
    close(fd);
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint32_t start, uint32_t length) {
    return std::vector<uint8_t>(bytes.begin() + start, bytes.begin() + start + length);
}

// A board whose flash image and bus trace live in a temporary folder,
// which is also the programs' working folder. The trace, a line for each
// bus access, is kept only where a test reads it.
struct Board {
    TempDir dir;
    std::string image = dir.File("flash.bin");
    std::string trace = dir.File("trace");
    bool traced = false;

    explicit Board(const std::vector<uint8_t>& flash) { WriteFile(image, flash); }

    RunOptions Options(std::vector<std::string> args) const {
        RunOptions o;
        o.cwd = dir.path();
        o.args = std::move(args);
        o.env["TORVANE_FLASH_IMAGE"] = image;
        if (traced) o.env["TORVANE_TRACE"] = trace;
        return o;
    }
    RunResult Run(const std::string& program, std::vector<std::string> args) const {
        return RunProgram(program, Options(std::move(args)));
    }
    std::string Trace() const { return Text(ReadFile(trace)); }
};

// The power-on windows of the simulated board, written back in the order
// of chip selects 0 to 3 (base, page, size).
const std::vector<std::string> kPowerOnWindows = {
    "26=000e0000", "2e=00110000", "2a=0000f000", "32=000c8000", "3a=00f38000", "36=00003000",
    "3e=00000000", "46=00000000", "42=00000000", "4a=00000000", "52=00000000", "4e=00000000",
};

// The flash window was opened on chip select 0 (D0000H, 64 KB) and at the
// end the four windows and the memory control register (30H at power-on)
// were put back, the last accesses of the run.
inline void ExpectWindowsGivenBack(const std::string& trace) {
    std::vector<std::string> writes = WindowWrites(trace);
    ASSERT_GE(writes.size(), 12u);
    EXPECT_NE(std::find(writes.begin(), writes.end(), "26=000d0000"), writes.end()) << "the flash window was not opened";
    EXPECT_EQ(std::vector<std::string>(writes.end() - 12, writes.end()), kPowerOnWindows);
    const std::string control = "outb 0218 5a\noutw 021a 0030\n";
    ASSERT_GE(trace.size(), control.size());
    EXPECT_EQ(trace.substr(trace.size() - control.size()), control);
}

}  // namespace testsupport
