// Running the real flashprog on the simulated board for the diagnostics,
// OS image and calculator tests: a temporary directory as the current
// directory, a flash image prepared in it, keys on standard input.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "flashprog_builds.h"
#include "run_program.h"

namespace diag {

constexpr size_t kFlashSize = 0x200000;

// One run of flashprog in its own directory with its own flash image.
class FlashprogRun {
public:
    FlashprogRun() : flashPath_(dir_.File("flash.bin")), tracePath_(dir_.File("trace.txt")) {
        testsupport::WriteFile(flashPath_, testsupport::ErasedFlash());
    }

    void SetFlash(const std::vector<uint8_t>& bytes) { testsupport::WriteFile(flashPath_, bytes); }
    std::vector<uint8_t> Flash() const { return testsupport::ReadFile(flashPath_); }
    void Set(const std::string& name, const std::string& value) { env_[name] = value; }
    void Trace() { env_["TORVANE_TRACE"] = tracePath_; }
    std::string TraceText() const {
        std::vector<uint8_t> bytes = testsupport::ReadFile(tracePath_);
        return std::string(bytes.begin(), bytes.end());
    }
    std::string File(const std::string& name) const { return dir_.File(name); }

    // Runs flashprog with the keys as standard input (and one argument for
    // batch mode when given); the program must end by itself with status 0.
    std::string Run(const std::string& keys, const std::string& batchSelection = "") {
        testsupport::RunOptions o;
        o.input = keys;
        o.cwd = dir_.path();
        o.env = env_;
        o.env["TORVANE_FLASH_IMAGE"] = flashPath_;
        if (!batchSelection.empty()) o.args.push_back(batchSelection);
        o.timeoutMs = testsupport::CurrentBuild().dos ? 300000 : 60000;
        testsupport::RunResult r = testsupport::RunFlashprog(o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    }

private:
    testsupport::TempDir dir_;
    std::string flashPath_, tracePath_;
    std::map<std::string, std::string> env_;
};

// The text from the first occurrence of start up to (not including) the next
// occurrence of end after it; empty when start is missing.
inline std::string Between(const std::string& text, const std::string& start, const std::string& end) {
    size_t a = text.find(start);
    if (a == std::string::npos) return "";
    size_t b = text.find(end, a + start.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Every piece of text that starts with start, up to the next start.
inline std::vector<std::string> Pieces(const std::string& text, const std::string& start) {
    std::vector<std::string> pieces;
    for (size_t a = text.find(start); a != std::string::npos;) {
        size_t b = text.find(start, a + start.size());
        pieces.push_back(text.substr(a, b == std::string::npos ? std::string::npos : b - a));
        a = b;
    }
    return pieces;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

const char kPressAnyKey[] = "\x1b[25;1HPress Any Key to Continue";

}  // namespace diag
