// What romsend-many shows: the live table (on a terminal), the plain lines
// (otherwise) and the summary at the end.
#pragma once

#include <string>
#include <vector>

#include "bench_port.h"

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

// Draws the live table in place on a terminal: the cursor goes back up
// over the last drawing and each line is written over.
class TableOnTerminal {
public:
    explicit TableOnTerminal(int fd) : fd_(fd) {}
    void Draw(const std::vector<BenchPort>& boards, Clock::time_point now);

private:
    int fd_;
    size_t drawn_ = 0;  // lines of the last drawing
    std::string last_;  // its text, so an unchanged table is not sent again
};

// Writes all of `text` to `fd`.
void WriteAll(int fd, const std::string& text);

}  // namespace many
