// The one loop that watches every board's romsend: their event pipes, their
// ends (SIGCHLD), romsend-many's own stop signals, the sign-on limit, and on
// a terminal the redraws of the table. It sleeps in poll() until one of
// these is due; nothing is polled by turns.
#pragma once

#include <vector>

#include "bench_port.h"
#include "console_output.h"

namespace many {

struct SupervisorSettings {
    double sign_on_limit = 120;     // seconds without an event line while waiting for the monitor
    double stall_limit = 300;       // seconds without an event line after that
    double stop_grace = 5;          // seconds a stopped romsend has to end before SIGKILL
    bool terminal = false;          // standard output is a terminal: the live table
};

// Sets up the signal handling (the handlers, and the signals unblocked
// where a launcher left them blocked); before anything is made that a
// stop must take back (the snapshot, the run's folder).
// SIGINT and SIGHUP stay ignored when romsend-many was started with them
// ignored (nohup, a shell's job in the background): no handler of its own,
// and every romsend starts with them ignored too.
bool PrepareSignals();
// Whether `signal` was ignored when PrepareSignals ran (and so still is).
bool IgnoredAtStart(int signal);

// The first stop signal (SIGINT, SIGTERM, SIGHUP) that came since
// PrepareSignals, or 0; for the time before the loop runs.
int StopSignalSoFar();

// Runs until every board has ended; the table's frames and the plain lines
// go to `output`. Returns the stop signal romsend-many received (and passed
// on), or 0.
int Supervise(std::vector<BenchPort>& boards, const SupervisorSettings& settings, ConsoleOutput& output);

}  // namespace many
