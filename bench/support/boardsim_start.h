// A boardsim for a benchmark: started on `link` with its flash image,
// pacing its line at `baud`, signing on when the port is opened
// (--dtr-reset), and waited for until it is ready.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boardsim_process.h"

// Its pid, or -1 (with a message) when it did not get ready.
inline pid_t StartBoardsim(const char* program, const std::string& link, const std::string& flash, long baud,
                           const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--link", link, "--baud", std::to_string(baud), "--flash", flash, "--dtr-reset"};
    args.insert(args.end(), more.begin(), more.end());
    int out = -1;
    const pid_t pid = testsupport::SpawnBoardsim(program, args, &out);
    if (pid < 0) {
        std::fprintf(stderr, "boardsim on %s could not be started\n", link.c_str());
        return -1;
    }
    const bool ready = testsupport::WaitForReadyLine(out, link, 10000);
    close(out);
    if (!ready) {
        std::fprintf(stderr, "boardsim on %s did not get ready\n", link.c_str());
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}
