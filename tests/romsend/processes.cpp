/*
 * Starts the simulator and romsend as children and collects what they leave behind: exit status,
 * console text, logs and the flash image. A Rig writes its input files into a temporary folder,
 * BoardSim opens its link and logs in that folder, and a Scenario passes the link on to
 * run_romsend. That function forks through spawn_romsend, reads both output pipes until they close
 * or the time limit passes, and reaps the child. While reading, it watches the text so far to
 * decide when to reset the board or signal romsend.
 */
#include "processes.h"

#include "boardsim_process.h"
#include "other_user.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono;

// A file that cannot be opened gives an empty result, the same as an empty file, so callers cannot
// tell the two apart.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A linear congruential generator whose unsigned arithmetic wraps, so a seed gives the same bytes
// on each run. Bits 16 to 23 of the state become the byte: seed 1 steps to 0x41C67EA6 and yields
// 0xC6 first.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

Rig::Rig(size_t bios_length) : bios(pattern(bios_length, 3)) {
    fs::create_directories(dir / "received");
    dorn_path = dir.Write("dorn.bin", dorn);
    bios_path = dir.Write("bios.rom", bios);
    reset_path = dir.Write("reset.bin", reset);
}

std::vector<std::string> Rig::sim_options(std::vector<std::string> more) const {
    std::vector<std::string> o = {"--flash", (dir / "flash.img").string(), "--received", (dir / "received").string()};
    o.insert(o.end(), more.begin(), more.end());
    return o;
}

Bytes Rig::flash_top() const {
    Bytes f = read_file(dir / "flash.img");
    // 0x200000 - 0x1C0000 is 262,144 bytes, the BIOS size the tests use. An image of another size
    // gives an empty result instead of a read outside the vector.
    return f.size() == 0x200000 ? Bytes(f.begin() + 0x1C0000, f.end()) : Bytes();
}

// The pointers lead into the strings of `words`, which must stay alive and unchanged while the
// result is in use. execv needs the null at the end.
static std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

BoardSim::BoardSim(const TempDir& dir, const std::vector<std::string>& options) {
    link_ = (dir / "com1").string();
    log_ = dir / "line.log";
    events_ = dir / "events.txt";
    std::vector<std::string> words = {"--link", link_, "--log", log_.string(), "--events", events_.string(),
                                      "--timeout", "300"};
    words.insert(words.end(), options.begin(), options.end());
    int out = -1;
    pid_ = testsupport::SpawnBoardsim(BOARDSIM_PROGRAM, words, &out);
    // ready_ stays false here, which is how a test learns that the start failed.
    if (pid_ < 0) return;
    ready_ = testsupport::WaitForReadyLine(out, link_, 10000);
    close(out);
}

BoardSim::~BoardSim() {
    if (pid_ > 0) testsupport::StopProcess(pid_);
}

// Polls without blocking so that the limit holds. Death by a signal is reported as 128 plus its
// number, for example 137 for SIGKILL.
int BoardSim::wait_exit(milliseconds limit) {
    auto end = steady_clock::now() + limit;
    while (pid_ > 0 && steady_clock::now() < end) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // The child is reaped and its number may be reused, so the destructor, stop() and
            // restart() must no longer signal it.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

void BoardSim::restart() const {
    if (pid_ > 0) kill(pid_, SIGUSR1);
}

void BoardSim::stop() {
    if (pid_ > 0) testsupport::StopProcess(pid_);
    pid_ = -1;
}

// Returns the child's pid, or -1 when fork fails. A negative descriptor leaves that output as
// inherited. Entries in `env` are set after ROMSEND_COM1 and can replace it.
static pid_t spawn_romsend(const std::vector<std::string>& args, const std::string& com1, int out_fd, int err_fd,
                           const std::string& program = ROMSEND_PROGRAM, bool unprivileged = false,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ROMSEND_COM1", com1.c_str(), 1);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (out_fd >= 0) dup2(out_fd, 1);
        if (err_fd >= 0) dup2(err_fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // The user changes after the redirections are in place. _exit ends the child without
        // running the test program's exit handlers or flushing its copied buffers; 126 and 127
        // tell a failed user change from a failed execv.
        if (unprivileged && !testsupport::BecomeOtherUser()) _exit(126);
        std::vector<char*> argv = argv_of(words);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

RunResult run_romsend(const std::vector<std::string>& args, const std::string& com1, milliseconds limit) {
    RunOptions options;
    options.limit = limit;
    return run_romsend(args, com1, options);
}

// When the copy or a pipe cannot be made, the result keeps exit_code -1 and romsend is not
// started.
RunResult run_romsend(const std::vector<std::string>& args, const std::string& com1, const RunOptions& options) {
    RunResult run;
    // The other user runs a copy: the build may lie where only we can enter.
    std::optional<testsupport::ProgramForOtherUser> copy;
    if (options.unprivileged) {
        copy.emplace(ROMSEND_PROGRAM);
        if (copy->path().empty()) {
            run.err = "test: " + copy->problem() + "\n";
            return run;
        }
    }
    int out[2], err[2];
    if (pipe(out) != 0) return run;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    auto start = steady_clock::now();
    pid_t pid = spawn_romsend(args, com1, out[1], options.err_to_out ? out[1] : err[1],
                              copy ? copy->path() : ROMSEND_PROGRAM, options.unprivileged, options.env);
    // The parent must give up its write ends, or the reads below would not see end of file after
    // romsend exits and the loop would run to the limit.
    close(out[1]);
    close(err[1]);
    auto end = start + options.limit;
    bool stop_sent = false;
    bool reset_sent = false;
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) break;
        // Waits at most 200 ms at a time, then checks the limit again. poll skips entries whose
        // descriptor is -1, which marks a pipe already at its end.
        if (poll(p, 2, static_cast<int>(std::min<long long>(left, 200))) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || p[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // Taken before the append, so it marks the first piece. With err_to_out the text
                // arrives through the other pipe and first_err stays -1.
                if (i == 1 && run.err.empty()) run.first_err = duration_cast<milliseconds>(steady_clock::now() - start);
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(p[i].fd);
                p[i].fd = -1;
            }
        }
        // Searches all output so far, because the text may arrive split over several reads; the
        // flag keeps the reset to one.
        if (!reset_sent && options.reset_when_connected != nullptr &&
            run.out.find("Connect Null Modem Cable from this host COM1 to Torvane COM1.\n") != std::string::npos) {
            options.reset_when_connected->restart();
            reset_sent = true;
        }
        if (!stop_sent && options.stop_signal != 0 && run.out.find(options.stop_when) != std::string::npos) {
            kill(pid, options.stop_signal);
            stop_sent = true;
        }
    }
    int status = 0;
    // A pipe still open here means the loop ended at the limit.
    if (p[0].fd >= 0 || p[1].fd >= 0) {
        // Over the limit: stop it, keep what it printed.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.exit_code = -1;
    } else {
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) {
            run.exit_code = WEXITSTATUS(status);
        } else {
            // exit_code keeps its initial -1, so killed_by tells this end from a timeout.
            run.killed_by = WTERMSIG(status);
        }
    }
    for (pollfd& q : p) {
        if (q.fd >= 0) close(q.fd);
    }
    run.took = duration_cast<milliseconds>(steady_clock::now() - start);
    return run;
}

RunResult Scenario::run(milliseconds limit) const {
    RunOptions options;
    options.limit = limit;
    return run(options);
}

RunResult Scenario::run(const RunOptions& options) const {
    RunOptions with_reset = options;
    // Replaces whatever board the caller's options named with this scenario's own.
    with_reset.reset_when_connected = &sim;
    return run_romsend(args(), sim.link(), with_reset);
}

// Does not wait: the caller must stop and reap the process by the returned pid.
pid_t start_romsend(const std::vector<std::string>& args, const std::string& com1) {
    int null = open("/dev/null", O_WRONLY);
    pid_t pid = spawn_romsend(args, com1, null, null);
    close(null);
    return pid;
}

