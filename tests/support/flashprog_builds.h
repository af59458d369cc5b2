// The two builds of flashprog that the key-driven tests drive, from one
// table of cases: the host build (build/bin/flashprog) and the DOS program
// FLASHPRO.EXE run by dosrun on the same simulated board (when the 16-bit
// tool chain built it). A suite derived from OnEachBuild runs each of its
// TEST_P cases once per build; RunFlashprog and FlashprogProgram /
// ForFlashprog start the build of the running case.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"

namespace testsupport {

struct FlashprogBuild {
    std::string name;                      // "host" or "dos" (the case names' suffix)
    std::string program;                   // what to start
    std::vector<std::string> leadingArgs;  // before flashprog's own arguments
    bool dos = false;
};

// The build's name in the test's name and messages.
inline void PrintTo(const FlashprogBuild& build, std::ostream* os) { *os << build.name; }

std::vector<FlashprogBuild> FlashprogBuilds();
std::vector<FlashprogBuild> HostBuildOnly();
const FlashprogBuild& CurrentBuild();
void UseBuild(const FlashprogBuild& build);

// The program to start for the current build, and the options with its
// leading arguments put before flashprog's own (on dosrun, with
// DOSRUN_RESET_LIMITS=1 unless the options set it).
const std::string& FlashprogProgram();
RunOptions ForFlashprog(RunOptions options);
RunResult RunFlashprog(const RunOptions& options);

class OnEachBuild : public ::testing::TestWithParam<FlashprogBuild> {
protected:
    void SetUp() override { UseBuild(GetParam()); }
    void TearDown() override { UseBuild(FlashprogBuilds().front()); }
    // True for FLASHPRO.EXE on dosrun: a case that must differ there says so.
    static bool OnDos() { return CurrentBuild().dos; }
};

std::string BuildName(const ::testing::TestParamInfo<FlashprogBuild>& info);

}  // namespace testsupport

// For a suite about what only the host build has.
#define FLASHPROG_ON_HOST_BUILD(Suite) \
    INSTANTIATE_TEST_SUITE_P(Builds, Suite, ::testing::ValuesIn(::testsupport::HostBuildOnly()), ::testsupport::BuildName)

#define FLASHPROG_ON_EACH_BUILD(Suite) \
    INSTANTIATE_TEST_SUITE_P(Builds, Suite, ::testing::ValuesIn(::testsupport::FlashprogBuilds()), ::testsupport::BuildName)
