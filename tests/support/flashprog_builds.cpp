#include "flashprog_builds.h"

#include <algorithm>
#include <unistd.h>

namespace testsupport {
namespace {

FlashprogBuild current;
bool chosen = false;

}  // namespace

std::vector<FlashprogBuild> FlashprogBuilds() {
    std::vector<FlashprogBuild> builds = {{"host", TORVANE_FLASHPROG, {}, false}};
    const std::string exe = TORVANE_FLASHPRO_EXE;
    if (!exe.empty() && access(exe.c_str(), R_OK) == 0) builds.push_back({"dos", TORVANE_DOSRUN, {exe}, true});
    return builds;
}

std::vector<FlashprogBuild> HostBuildOnly() { return {FlashprogBuilds().front()}; }

const FlashprogBuild& CurrentBuild() {
    if (!chosen) UseBuild(FlashprogBuilds().front());
    return current;
}

void UseBuild(const FlashprogBuild& build) {
    current = build;
    chosen = true;
}

const std::string& FlashprogProgram() { return CurrentBuild().program; }

// On dosrun every case runs with the segment limits reset (DS, ES and GS
// back to 64 KB at every timer tick and every few thousand instructions),
// so that no operation of FLASHPRO.EXE, with or without board time, may
// depend on larger limits; a case may set its own value.
//
// A case that names no flash image asks for the flash in memory, as a user
// must (the host build refuses to start without TORVANE_FLASH_IMAGE); one
// that unsets the variable sees what a user who forgot it sees.
RunOptions ForFlashprog(RunOptions options) {
    const FlashprogBuild& b = CurrentBuild();
    const auto& unset = options.unsetEnv;
    if (std::find(unset.begin(), unset.end(), "TORVANE_FLASH_IMAGE") == unset.end())
        options.env.emplace("TORVANE_FLASH_IMAGE", ":memory:");
    options.args.insert(options.args.begin(), b.leadingArgs.begin(), b.leadingArgs.end());
    if (b.dos) options.env.emplace("DOSRUN_RESET_LIMITS", "1");
    return options;
}

RunResult RunFlashprog(const RunOptions& options) { return RunProgram(FlashprogProgram(), ForFlashprog(options)); }

std::string BuildName(const ::testing::TestParamInfo<FlashprogBuild>& info) { return info.param.name; }

}  // namespace testsupport
