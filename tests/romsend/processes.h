// Runs the real romsend program and the board simulator as child processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "pty_board.h"

// A temporary folder of the test's own, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string write(const std::string& name, const Bytes& content) const;

private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
std::vector<std::string> read_lines(const std::filesystem::path& path);

// boardsim on a link in `dir`, with its byte log and event log there.
class BoardSim {
public:
    BoardSim(const TempDir& dir, const std::vector<std::string>& options);
    ~BoardSim();
    bool ready() const { return ready_; }
    const std::string& link() const { return link_; }
    Bytes log() const { return read_file(log_); }
    std::vector<std::string> events() const { return read_lines(events_); }
    // Waits for boardsim to end by itself (it does about 1 s after the speed
    // command); returns its exit status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string link_;
    std::filesystem::path log_, events_;
};

struct RunResult {
    int exit_code = -1;  // -1: had to be stopped after the time limit
    std::string out;     // everything romsend printed
    std::chrono::milliseconds took{0};
};

// Runs romsend with `args` and ROMSEND_COM1=`com1`; stops it after `limit`.
RunResult run_romsend(const std::vector<std::string>& args, const std::string& com1,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// Starts romsend in the background (for a second one to find the port busy).
pid_t start_romsend(const std::vector<std::string>& args, const std::string& com1);
void stop_process(pid_t pid);
