#include "watched_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace robust {

WatchedResult RunWatched(const std::string& path, const testsupport::RunOptions& options,
                         const std::vector<Watch>& watches) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setsid();
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    WatchedResult result;
    size_t written = 0;
    if (options.input.empty()) close(in[1]), in[1] = -1;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    std::vector<unsigned> seen(watches.size(), 0);
    size_t scanned = 0;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        if (poll(fds, nfds_t(n), int(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = write(in[1], options.input.data() + written, options.input.size() - written);
                if (w > 0) written += size_t(w);
                if (w < 0 && errno != EAGAIN) written = options.input.size();
                if (written == options.input.size()) close(in[1]), in[1] = -1;
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            if (r <= 0) {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
                continue;
            }
            (fds[i].fd == out[0] ? result.out : result.err).append(buffer, size_t(r));
        }
        if (!result.interrupted) {
            for (size_t w = 0; w < watches.size(); w++) {
                const std::string& text = watches[w].first;
                size_t from = scanned > text.size() ? scanned - text.size() : 0;
                for (size_t at = result.out.find(text, from); at != std::string::npos;
                     at = result.out.find(text, at + text.size()))
                    if (at + text.size() > scanned) seen[w]++;
                if (seen[w] >= watches[w].second && !result.interrupted) {
                    kill(pid, SIGINT);
                    result.interrupted = true;
                }
            }
            scanned = result.out.size();
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(1000);
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status), result.signal = 0;
    else if (WIFSIGNALED(status)) result.exitStatus = -1, result.signal = WTERMSIG(status);
    return result;
}

}  // namespace robust
