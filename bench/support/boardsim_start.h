// A boardsim for a benchmark: started on `link` with its flash image,
// pacing its line at `baud`, signing on when the port is opened
// (--dtr-reset), and waited for until it is ready.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

// Its pid, or -1 (with a message) when it did not get ready.
inline pid_t StartBoardsim(const char* program, const std::string& link, const std::string& flash, long baud,
                           const std::vector<std::string>& more) {
    std::vector<std::string> words = {"boardsim", "--link", link, "--baud", std::to_string(baud), "--flash", flash,
                                      "--dtr-reset"};
    words.insert(words.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execv(program, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    for (pollfd p = {out[0], POLLIN, 0}; line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0;) {
        if (read(out[0], &c, 1) != 1) break;
        line += c;
    }
    close(out[0]);
    if (line != "boardsim: ready " + link + "\n") {
        std::fprintf(stderr, "boardsim on %s did not start: %s\n", link.c_str(), line.c_str());
        return -1;
    }
    return pid;
}
