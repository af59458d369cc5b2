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

// A whole BIOS: romsend-many refuses a shorter one.
constexpr size_t kBiosLength = 262144;

class BoardBench {
public:
    // The three files: a BIOS of kBiosLength bytes.
    BoardBench();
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

// A stand-in for romsend with --romsend, for what the real one cannot be
// made to do on cue: for its port P (ROMSEND_COM1) it writes the event
// lines of the file P.lines to ROMSEND_EVENTS's descriptor and exits with
// the status in P.status. Also, when these files exist: P.wait, a path to
// wait for first; P.replace, bytes to lay over the BIOS as given (its path
// in P.original), then P.replaced is made; P.hold, lines to write after a
// wait that only a signal ends (SIGINT, SIGTERM, SIGHUP: 128 + n);
// P.console, text for its console (its log). It
// records its arguments in P.args, the BIOS it was handed in P.bios and the
// mode of the folder that holds the copies in P.mode.
std::string WriteFakeRomsend(const testsupport::TempDir& dir);

// Errors of the report at `path` against its JSON Schema, one a line;
// empty when it is valid.
std::string ReportSchemaErrors(const std::string& path);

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
// The same under a shell that first runs `setup` ("ulimit -n 40").
ManyRun RunManyAfter(const std::string& setup, const std::vector<std::string>& args,
                     const std::function<void(const std::string& out, const ManyRun& run)>& watch = nullptr,
                     std::chrono::seconds limit = std::chrono::seconds(60));

// For each port whose plain line "PORT: waiting for the monitor" is in
// `out` and has not been seen before, presses that board's reset button:
// the board signs on after its romsend waits for it, as on a bench where
// each board is reset (or switched on) once romsend-many runs.
void ResetBoardsAsTheirRomsendsWait(const BoardBench& bench, const std::string& out, std::vector<std::string>& done);

// The pids of the running children of `pid` (its romsends).
std::vector<pid_t> ChildrenOf(pid_t pid);

}  // namespace manytest
