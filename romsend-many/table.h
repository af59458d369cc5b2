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

// What a board asks of the operator, most urgent first: the order of the
// rows and of the head line's counts.
enum class RowState { ResetNow, Failed, Verify, Running, Loaded };
RowState StateOf(const BenchPort& board);

// The bench's time left: the longest of its boards', a board still waiting
// for its monitor counted with its whole load from now; negative when no
// board is running.
double BenchSecondsLeft(const std::vector<BenchPort>& boards, Clock::time_point now);

// The live table, at most `width` characters a line (0: no limit) and
// `height` lines (0: no limit): the head line (the counts, the bench's time
// left, a progress bar), the column heads, one row per board in the order
// of StateOf; rows that do not fit are summed up in a last line by what
// they hold ("12 more loaded").
std::vector<std::string> LiveTable(const std::vector<BenchPort>& boards, Clock::time_point now, size_t width,
                                   size_t height = 0);

// "[m:ss] PORT: phase" for a board whose phase changed or that ended;
// `since` is the start of the bench.
std::string PlainLine(const BenchPort& board, Clock::time_point since, Clock::time_point now);

// The summary: a table of port, outcome, exit status, time, resends and
// log file; a line for each board that was not loaded and why; the count.
std::string Summary(const std::vector<BenchPort>& boards);

// Draws the live table in place on the terminal of standard output: each
// drawing is a frame of `output`, which goes back up over the last one
// written, and each line is written over. The cursor is hidden from the
// first drawing until the table is destroyed; a change of the terminal's
// size (Resized, on SIGWINCH, or a size other than the last drawing's)
// clears the screen before the next drawing, so that no row of an earlier
// size stays behind, also when a burst of resizes ends at the size the
// last drawing had.
class TableOnTerminal {
public:
    explicit TableOnTerminal(ConsoleOutput& output) : output_(output) {}
    ~TableOnTerminal();
    TableOnTerminal(const TableOnTerminal&) = delete;
    TableOnTerminal& operator=(const TableOnTerminal&) = delete;
    void Draw(const std::vector<BenchPort>& boards, Clock::time_point now);
    // The terminal was resized (SIGWINCH): the next drawing is a whole one.
    void Resized() { resized_ = true; }

private:
    ConsoleOutput& output_;
    bool cursor_hidden_ = false;
    unsigned short rows_ = 0, columns_ = 0;  // the terminal's size at the last drawing
    bool resized_ = false;                   // a SIGWINCH came since the last drawing
    std::string last_;  // its text (empty before the first), so an unchanged table is not sent again
};

}  // namespace many
