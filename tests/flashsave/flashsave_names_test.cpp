// The names a save makes beside FILE (the temporary FLASHSAV.$$$ and, for
// DOS's /Y, FLASHSAV.OLD), on both builds: FILE's folder at the longest
// that still leaves room for them and one past it, FILE under one of those
// names in any case or under a longer one that DOS cuts to it, and names
// just beside them that are FILE's to take; a compare and a restore make
// no names and take them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "flash_board.h"
#include "run_program.h"

using namespace testsupport;

namespace {

enum class Build { Host, Dos };

// The longest folder a save takes (115 characters: with "FLASHSAV.$$$" and
// its NUL the 128 bytes kept for a name beside FILE), and one more.
const std::string kLongestFolder = [] {
    std::string folder;
    for (int i = 0; i < 12; i++) folder += "ABCDEFGH/";
    return folder + "ABCDEF/";
}();
const std::string kFolderOnePast = kLongestFolder.substr(0, kLongestFolder.size() - 1) + "G/";

struct Case {
    const char* what;
    const char* switches;
    std::string file;      // "/" between folders; "\" on DOS
    bool existing;         // FILE is there before (with /Y: replaced)
    int status;            // 4: the name was taken (the board's chip is not a Torvane)
    std::string message;   // a part of the output, "/" between folders
};

const Case kCases[] = {
    // A short FILE: DOS's command line takes 126 characters.
    {"folder at its longest", "", kLongestFolder + "B.SAV", false, 0, "Saved flash 1C0000H-1FFFFFH"},
    {"folder at its longest, replaced", "/Y", kLongestFolder + "B.SAV", true, 0, "Saved flash 1C0000H-1FFFFFH"},
    {"folder one past", "", kFolderOnePast + "BIOS.SAV", false, 2,
     "flashsave: the folder of " + kFolderOnePast + "BIOS.SAV is too long a name\r\n"},
    {"the temporary name", "", "flashsav.$$$", false, 2,
     "flashsave: FLASHSAV.$$$ is the name of flashsave's temporary file; choose another\r\n"},
    {"the aside name in a folder", "/Y", "SUB/FlashSav.Old", true, 2, "flashsave: FLASHSAV.OLD is the name"},
    {"the temporary name on a drive", "", "C:FLASHSAV.$$$", false, 2, "flashsave: FLASHSAV.$$$ is the name"},
    {"a name DOS cuts to the aside name", "", "FLASHSAVE.OLD", false, 2, "flashsave: FLASHSAV.OLD is the name"},
    {"an extension DOS cuts to the temporary name's", "", "flashsav.$$$x", false, 2, "flashsave: FLASHSAV.$$$ is the name"},
    {"a second dot, which DOS cuts off with what follows", "", "flashsav.old.bak", false, 2, "flashsave: FLASHSAV.OLD is the name"},
    {"the temporary name less a character", "", "FLASHSAV.$$", false, 4, "Execution Chip not Torvane"},
    {"the aside name's start", "", "FLASHSA.OLD", false, 4, "Execution Chip not Torvane"},
    {"a compare of a temporary file", "/C", "FLASHSAV.$$$", true, 4, "Execution Chip not Torvane"},
    {"a restore from an aside file", "/R", "SUB/flashsav.old", true, 4, "Execution Chip not Torvane"},
};

std::string OnBuild(Build build, std::string text) {
    if (build == Build::Dos)
        for (char& c : text)
            if (c == '/') c = '\\';
    return text;
}

void PrintTo(Build build, std::ostream* os) { *os << (build == Build::Dos ? "FLASHSAV.EXE" : "flashsave"); }

class FlashsaveNames : public ::testing::TestWithParam<Build> {};

TEST_P(FlashsaveNames, BesideTheBackup) {
    const Build build = GetParam();
    const std::vector<uint8_t> flash = KnownFlash(0xB105);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Board board(flash);
        const std::string path = board.dir.File(c.file), folder = path.substr(0, path.rfind('/'));
        std::filesystem::create_directories(folder);
        const std::string older = "an older file";
        if (c.existing) WriteFile(path, older);
        RunOptions o = board.Options({OnBuild(build, c.file)});
        if (*c.switches) o.args.push_back(c.switches);
        if (c.status == 4) o.env["TORVANE_CHIP_ID"] = "5678";
        std::string program = FLASHSAVE_PATH;
#ifdef FLASHSAV_EXE_PATH
        if (build == Build::Dos) {
            o.args.insert(o.args.begin(), FLASHSAV_EXE_PATH);
            program = DOSRUN_PATH;
        }
#endif
        const RunResult r = RunProgram(program, o);
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(OnBuild(build, c.message)), std::string::npos) << r.out;
        // A save leaves FILE with the BIOS area in it and nothing beside it;
        // anything else leaves the folder as it was.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        const std::string name = path.substr(path.rfind('/') + 1);
        const bool there = c.existing || c.status == 0;
        std::vector<std::string> expected = there ? std::vector<std::string>{name} : std::vector<std::string>{};
        if (folder == board.dir.path()) expected.push_back("flash.bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        if (c.status == 0) {
            EXPECT_TRUE(ReadFile(path) == Slice(flash, kBiosStart, kBiosLength));
        } else if (c.existing) {
            EXPECT_EQ(Text(ReadFile(path)), older);
        }
    }
}

#ifdef FLASHSAV_EXE_PATH
INSTANTIATE_TEST_SUITE_P(Builds, FlashsaveNames, ::testing::Values(Build::Host, Build::Dos),
                         [](const ::testing::TestParamInfo<Build>& p) { return p.param == Build::Dos ? "Dos" : "Host"; });
#else
INSTANTIATE_TEST_SUITE_P(Builds, FlashsaveNames, ::testing::Values(Build::Host),
                         [](const ::testing::TestParamInfo<Build>&) { return "Host"; });
#endif

}  // namespace
