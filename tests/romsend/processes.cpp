#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono;

TempDir::TempDir() {
    char tmpl[] = "/tmp/romsend_test_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const Bytes& content) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return p.string();
}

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
    std::vector<std::string> words = {BOARDSIM_PROGRAM, "--link", link_, "--log", log_.string(),
                                      "--events", events_.string(), "--timeout", "300"};
    words.insert(words.end(), options.begin(), options.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv = argv_of(words);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    // "boardsim: ready PATH" on one line.
    std::string text;
    auto end = steady_clock::now() + 10s;
    while (text.find('\n') == std::string::npos && steady_clock::now() < end) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    ready_ = text == "boardsim: ready " + link_ + "\n";
}

BoardSim::~BoardSim() {
    if (pid_ > 0) stop_process(pid_);
}

int BoardSim::wait_exit(milliseconds limit) {
    auto end = steady_clock::now() + limit;
    while (pid_ > 0 && steady_clock::now() < end) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

static pid_t spawn_romsend(const std::vector<std::string>& args, const std::string& com1, int out_fd) {
    std::vector<std::string> words = {ROMSEND_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ROMSEND_COM1", com1.c_str(), 1);
        if (out_fd >= 0) dup2(out_fd, 1);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::vector<char*> argv = argv_of(words);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

RunResult run_romsend(const std::vector<std::string>& args, const std::string& com1, milliseconds limit) {
    RunResult run;
    int out[2];
    if (pipe(out) != 0) return run;
    auto start = steady_clock::now();
    pid_t pid = spawn_romsend(args, com1, out[1]);
    close(out[1]);
    auto end = start + limit;
    bool open_pipe = true;
    while (open_pipe) {
        auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<size_t>(n));
        } else {
            open_pipe = false;
        }
    }
    int status = 0;
    if (open_pipe) {
        // Over the limit: stop it, keep what it printed.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.exit_code = -1;
    } else {
        waitpid(pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(out[0]);
    run.took = duration_cast<milliseconds>(steady_clock::now() - start);
    return run;
}

pid_t start_romsend(const std::vector<std::string>& args, const std::string& com1) {
    int null = open("/dev/null", O_WRONLY);
    pid_t pid = spawn_romsend(args, com1, null);
    close(null);
    return pid;
}

void stop_process(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
