/*
 * Starts programs for the tests and collects what they print and how they end. A run goes either
 * through pipes, where one call feeds the input, gathers both outputs and waits for the end, or
 * through a pseudo-terminal session that the test drives step by step. Both fork, hand the child
 * to the same exec step and decode the wait status the same way. Time limits are deadlines on the
 * steady clock, recomputed before each wait. The remaining helpers provide temporary folders,
 * whole-file reads and writes, and searches in captured terminal text.
 */
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever". Fractions are cut off,
// so 0.4 ms left already counts as expired.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// Runs in the forked child and leaves with _exit, so the test process's exit handlers and buffered
// streams are not run a second time. A failed setup shows up as exit status 126, a failed exec as
// 127. Variables are unset before others are set, so a name in both lists ends up set. There is no
// PATH search, and a relative path is resolved after the chdir.
[[noreturn]] void ExecChild(const std::string& path, const RunOptions& options) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
    if (options.fileSizeLimit >= 0) {
        struct rlimit limit = {rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    signal(SIGXFSZ, SIG_DFL);  // an ignored signal would stay ignored across exec
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
}

// A process killed by SIGKILL gives exit status -1 and signal 9; a normal exit gives its status
// and signal 0.
void Decode(int status, int& exitStatus, int& sig) {
    if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status), sig = 0;
    else if (WIFSIGNALED(status)) exitStatus = -1, sig = WTERMSIG(status);
}

}  // namespace

// One poll loop both feeds the input and drains the two outputs, so a child that fills one pipe
// cannot block while the parent waits on another. The pipes are close-on-exec: the child keeps
// just the copies on 0, 1 and 2, and so can see the end of its own input.
RunResult RunProgram(const std::string& path, const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setsid();  // no controlling terminal: standard input is a plain pipe
        ExecChild(path, options);
    }
    // While the parent held a write end of the output pipes, reading them would never report end
    // of file and each run would last until its timeout.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // POLLOUT promises room for some bytes, not for the whole input; a blocking write of a long
    // input could stall here with the outputs undrained.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    RunResult result;
    size_t written = 0;
    if (options.input.empty()) close(in[1]), in[1] = -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        struct pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        int left = RemainingMs(deadline);
        if (left == 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, n, left) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            // POLLHUP counts too: a closed pipe may report it without POLLIN, and the read that
            // then returns 0 marks the output as ended.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = write(in[1], options.input.data() + written, options.input.size() - written);
                if (w > 0) written += size_t(w);
                // A child that stopped reading gives EPIPE; the rest of the input is counted as
                // written so that the pipe is closed and no longer polled.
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
            // The condition sees all standard output so far, so a text split over two reads is
            // still found. SIGINT goes out once, and reading continues until the outputs close.
            if (fds[i].fd == out[0] && options.interruptWhen && !result.interrupted &&
                options.interruptWhen(result.out)) {
                kill(pid, SIGINT);
                result.interrupted = true;
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (!result.timedOut) {
        // Output closed; the process may still be ending.
        for (;;) {
            pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (RemainingMs(deadline) == 0) {
                result.timedOut = true;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(1000);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    Decode(status, result.exitStatus, result.signal);
    return result;
}

// The tmpfs covers the working folder inside a private mount namespace and vanishes with it, so
// the names left there go to a list beside the folder. options.cwd must be absolute, or the list
// would land inside the mount. Status 125 means the mount failed. A program ended by a signal is
// reported through the shell's exit status, usually 128 plus its number, not in the result's
// signal.
RunResult RunOnDriveOfItsOwn(const std::string& path, const RunOptions& options, const std::string& mountOptions,
                             std::string& left) {
    static const char kScript[] =
        "options=$1 list=$2; shift 2\n"
        "mount -t tmpfs -o \"$options\" tmpfs \"$PWD\" && cd \"$PWD\" || exit 125\n"
        "\"$@\"; status=$?\n"
        "ls -A > \"$list\"; exit $status\n";
    const std::string list = options.cwd + ".left";
    RunOptions o = options;
    o.args = {"-rm", "--", "sh", "-c", kScript, "sh", mountOptions, list, path};
    o.args.insert(o.args.end(), options.args.begin(), options.args.end());
    // With an old list gone, a run that fails before writing one leaves `left` empty.
    std::remove(list.c_str());
    RunResult r = RunProgram("/usr/bin/unshare", o);
    std::vector<uint8_t> names = ReadFile(list);
    left.assign(names.begin(), names.end());
    std::remove(list.c_str());
    return r;
}

// Probed once per process with a 64 KB drive, then remembered; a system may forbid such namespaces
// to ordinary users.
bool DrivesOfTheirOwnWork() {
    static const bool works = [] {
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        std::string left;
        return RunOnDriveOfItsOwn("/bin/true", o, "size=64k", left).exitStatus == 0;
    }();
    return works;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    WriteFile(File(name), bytes);
    return File(name);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<uint8_t> ErasedFlash() { return std::vector<uint8_t>(0x200000, 0xFF); }

// For ESC "[1;31mOK" the scan stops at the final byte "m" and the loop's own step moves on to "O".
// An unfinished sequence drops the rest of the text.
std::string StripEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\x1b') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() && !(text[j] >= '@' && text[j] <= '~')) j++;
            i = j;
        } else {
            i++;  // ESC 7, ESC 8
        }
    }
    return out;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, since the
// search would then never advance.
size_t CountOf(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        count++;
    return count;
}

PtySession::PtySession(const std::string& path, const RunOptions& options) {
    struct winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) ExecChild(path, options);
    pid_ = pid;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

// A process already reaped by Wait is not signalled, as its pid may belong to another by now.
PtySession::~PtySession() {
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtySession::Send(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t w = write(master_, keys.data() + done, keys.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += size_t(w);
    }
}

void PtySession::ReadAvailable(int waitMs) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return;
    char buffer[65536];
    ssize_t r = read(master_, buffer, sizeof buffer);
    if (r > 0) output_.append(buffer, size_t(r));
}

// Searches everything read since the start, so text from an earlier screen matches at once.
bool PtySession::WaitFor(const std::string& text, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(text) == std::string::npos) {
        int left = RemainingMs(deadline);
        if (left == 0) return false;
        ReadAvailable(left < 50 ? left : 50);
    }
    return true;
}

void PtySession::ReadFor(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (int left = RemainingMs(deadline); left > 0; left = RemainingMs(deadline)) ReadAvailable(left < 50 ? left : 50);
}

// Reads while waiting, because a child blocked on a full terminal could not exit. Returns -1 on
// timeout and also when a signal ended the program.
int PtySession::Wait(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended_) {
        ReadAvailable(10);
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            int sig = 0;
            Decode(status, status_, sig);
            break;
        }
        if (RemainingMs(deadline) == 0) return -1;
    }
    // Output may still be queued after the exit; this collects it, waiting at most about 100 ms.
    for (int i = 0; i < 20; i++) ReadAvailable(5);
    return status_;
}

void PtySession::Signal(int sig) { kill(pid_, sig); }

// Allows 300 waits of 10 ms, about 3 seconds, before SIGKILL. The pid must be an unreaped child of
// this process.
void StopProcess(int pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Error output is merged in, so a failing stty shows in the returned text.
std::string LineSettingsOf(const std::string& device) {
    std::string text;
    FILE* p = popen(("stty -g -F '" + device + "' 2>&1").c_str(), "r");
    if (p == nullptr) return text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
    pclose(p);
    return text;
}

}  // namespace testsupport
