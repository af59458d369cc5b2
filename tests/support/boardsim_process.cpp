/*
 * Forks a child with its standard output on a pipe whose read end goes to the caller, who then has
 * it polled for the ready line under a deadline.
 */
#include "boardsim_process.h"

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

pid_t SpawnBoardsim(const std::string& program, const std::vector<std::string>& args, int* outFd, int* errFd) {
    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    if (errFd != nullptr && pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // dup2 leaves close-on-exec off the copy, so the child keeps descriptor 1 while the pipe's
        // own descriptors close at execv.
        dup2(out[1], 1);
        if (errFd != nullptr) dup2(err[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // If the parent kept this write end open, read would never report end of file after the child
    // exits.
    close(out[1]);
    if (errFd != nullptr) close(err[1]);
    if (pid < 0) {
        close(out[0]);
        if (errFd != nullptr) close(err[0]);
        return -1;
    }
    *outFd = out[0];
    if (errFd != nullptr) *errFd = err[0];
    return pid;
}

bool WaitForReadyLine(int outFd, const std::string& link, int timeoutMs) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.empty() || line.back() != '\n') {
        if (std::chrono::steady_clock::now() >= end) return false;
        pollfd p = {outFd, POLLIN, 0};
        // Waiting in slices of 100 ms brings a silent child or an interrupted poll back to the
        // deadline check.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(outFd, &c, 1) != 1) return false;
        line += c;
    }
    return line == "boardsim: ready " + link + "\n";
}

}  // namespace testsupport
