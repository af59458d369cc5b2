// Runs a program through pipes like testsupport::RunProgram, and watches
// its output while it runs: once a text has appeared a given number of
// times it sends the program SIGINT, as a person presses Ctrl+C at a
// dialogue that has gone on for too long.
#pragma once

#include <string>

#include "run_program.h"

namespace robust {

struct WatchedResult : testsupport::RunResult {
    bool interrupted = false;  // the watch sent SIGINT
};

WatchedResult RunWatched(const std::string& path, const testsupport::RunOptions& options,
                         const std::string& watchText, unsigned watchCount);

}  // namespace robust
