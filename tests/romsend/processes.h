// Runs the real romsend program and the board simulator as child processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "pty_board.h"
#include "run_program.h"

using testsupport::TempDir;

Bytes read_file(const std::filesystem::path& path);
std::vector<std::string> read_lines(const std::filesystem::path& path);

// How often `what` occurs in `text`.
size_t count_of(const std::string& text, const std::string& what);

// n bytes of a fixed pseudo-random pattern.
Bytes pattern(size_t n, uint32_t seed);

// What every run uses: the three files in a folder of their own, and the
// options that give boardsim its flash image and upload folder there.
struct Rig {
    TempDir dir;
    Bytes dorn = pattern(300, 1), reset = pattern(200, 2), bios;
    std::string dorn_path, bios_path, reset_path;
    explicit Rig(size_t bios_length);
    std::vector<std::string> sim_options(std::vector<std::string> more) const;
    std::vector<std::string> args() const { return {dorn_path, bios_path, reset_path}; }
    // Flash bytes 1C0000H to 1FFFFFH; empty when there is no image.
    Bytes flash_top() const;
};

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
    // The board's reset button (SIGUSR1).
    void restart() const;
    // Ends boardsim: its side of the line closes, as an unplugged adapter.
    void stop();

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string link_;
    std::filesystem::path log_, events_;
};

struct RunResult;
struct RunOptions;

// A scenario of the program tests: the files of a Rig and boardsim with
// the Rig's options plus `more`, started (check sim.ready()); run() runs
// romsend on it and resets the board once romsend has opened the port, as
// a user does.
struct Scenario : Rig {
    BoardSim sim;
    Scenario(size_t bios_length, std::vector<std::string> more) : Rig(bios_length), sim(dir, sim_options(std::move(more))) {}
    RunResult run(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    RunResult run(const RunOptions& options) const;
};

struct RunResult {
    int exit_code = -1;  // -1: had to be stopped after the time limit, or killed
    int killed_by = 0;   // the signal that ended it, when it did not exit
    std::string out;     // everything romsend printed on standard output
    std::string err;     // and on standard error
    std::chrono::milliseconds took{0};
    std::chrono::milliseconds first_err{-1};  // when standard error began (-1: never)
};

struct RunOptions {
    std::chrono::milliseconds limit = std::chrono::seconds(60);
    // Once standard output holds this text, romsend gets `stop_signal`.
    std::string stop_when;
    int stop_signal = 0;
    // Standard error into the same pipe as standard output, to see the order.
    bool err_to_out = false;
    // Run as another user (nobody, when the tests run as root), from a copy
    // of romsend that user can reach (other_user.h).
    bool unprivileged = false;
    // Once romsend has opened the port (its connect text is out), this
    // board's reset button is pressed.
    const BoardSim* reset_when_connected = nullptr;
    // More environment for romsend (ROMSEND_EVENTS, ...).
    std::vector<std::pair<std::string, std::string>> env;
};

// Runs romsend with `args` and ROMSEND_COM1=`com1`; stops it after `limit`.
RunResult run_romsend(const std::vector<std::string>& args, const std::string& com1,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
RunResult run_romsend(const std::vector<std::string>& args, const std::string& com1, const RunOptions& options);

// Starts romsend in the background (for a second one to find the port busy).
pid_t start_romsend(const std::vector<std::string>& args, const std::string& com1);
