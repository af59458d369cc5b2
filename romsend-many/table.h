// What romsend-many shows: the live table (on a terminal), the plain lines
// (otherwise) and the summary at the end.
#pragma once

#include <string>
#include <vector>

#include "bench_port.h"
#include "console_output.h"

namespace many {

// "m:ss", or "h:mm:ss" from an hour on; "-" for a negative time.
std::string Duration(double seconds);

// One line per board, the column heads first; each line at most `width`
// characters (0: no limit).
std::vector<std::string> LiveTable(const std::vector<BenchPort>& boards, Clock::time_point now, size_t width);

// "[m:ss] PORT: phase" for a board whose phase changed or that ended;
// `since` is the start of the bench.
std::string PlainLine(const BenchPort& board, Clock::time_point since, Clock::time_point now);

// The summary: a table of port, outcome, exit status, time, resends and
// log file; a line for each board that was not loaded and why; the count.
std::string Summary(const std::vector<BenchPort>& boards);

// Draws the live table in place on the terminal of standard output: each
// drawing is a frame of `output`, which goes back up over the last one
// written, and each line is written over.
class TableOnTerminal {
public:
    explicit TableOnTerminal(ConsoleOutput& output) : output_(output) {}
    void Draw(const std::vector<BenchPort>& boards, Clock::time_point now);

private:
    ConsoleOutput& output_;
    std::string last_;  // its text, so an unchanged table is not sent again
};

}  // namespace many
