// A bench of simulated boards for romsend-many's tests: boardsims on
// pseudo-terminals, each with its own link, flash image and event log in
// one temporary folder, the three files beside them, and romsend-many run
// on them with its output watched as it comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "run_program.h"

namespace manytest {

using Bytes = std::vector<uint8_t>;

// One boardsim of the bench.
struct SimBoard {
    pid_t pid = -1;
    std::string link;    // the port romsend-many is given
    std::string flash;   // its flash image
    std::string events;  // its event log
    std::string line_log;  // every byte it received
    // The board's reset button (SIGUSR1): its monitor signs on.
    void Reset() const;
    // Flash bytes 1C0000H on, as many as `length`; empty without an image.
    Bytes FlashFrom1C0000(size_t length) const;
    std::vector<std::string> EventLines() const;
};

class BoardBench {
public:
    // The three files: a BIOS of `bios_length` bytes.
    explicit BoardBench(size_t bios_length);
    ~BoardBench();
    BoardBench(const BoardBench&) = delete;
    BoardBench& operator=(const BoardBench&) = delete;

    // Starts a boardsim with `options` on the link `name` in the folder;
    // false when it did not get ready.
    bool AddBoard(const std::string& name, const std::vector<std::string>& options);
    const std::vector<SimBoard>& boards() const { return boards_; }
    const SimBoard* BoardOn(const std::string& port) const;

    const testsupport::TempDir& dir() const { return dir_; }
    const Bytes& bios() const { return bios_; }
    // "--", then the three files.
    std::vector<std::string> Files() const;

private:
    testsupport::TempDir dir_;
    Bytes bios_;
    std::vector<SimBoard> boards_;
};

struct ManyRun {
    int exit_status = -1;  // -1: killed, or still running at the time limit
    std::string out, err;
    pid_t pid = -1;        // romsend-many's, while it ran
};

// Runs romsend-many with `args`; after each piece of standard output,
// `watch` is called with all output so far and the run (to send signals).
ManyRun RunMany(const std::vector<std::string>& args,
                const std::function<void(const std::string& out, const ManyRun& run)>& watch = nullptr,
                std::chrono::seconds limit = std::chrono::seconds(240));

// For each port whose plain line "PORT: waiting for the monitor" is in
// `out` and has not been seen before, presses that board's reset button:
// the board signs on after its romsend waits for it, as on a bench where
// each board is reset (or switched on) once romsend-many runs.
void ResetBoardsAsTheirRomsendsWait(const BoardBench& bench, const std::string& out, std::vector<std::string>& done);

// The pids of the running children of `pid` (its romsends).
std::vector<pid_t> ChildrenOf(pid_t pid);

}  // namespace manytest
