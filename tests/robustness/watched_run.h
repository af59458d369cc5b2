// Runs a program through pipes like testsupport::RunProgram, and watches
// its output while it runs: once one of the watched texts has appeared its
// given number of times it sends the program SIGINT, as a person presses
// Ctrl+C at a dialogue that has gone on for too long.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace robust {

using WatchedResult = testsupport::RunResult;

using Watch = std::pair<std::string, unsigned>;  // text, count

WatchedResult RunWatched(const std::string& path, const testsupport::RunOptions& options,
                         const std::vector<Watch>& watches);

}  // namespace robust
