// Starting one romsend for one board: its port through ROMSEND_COM1, its
// event lines on a pipe (ROMSEND_EVENTS=fd:3), its standard output and
// error appended to the board's log file, standard input from /dev/null,
// and a process group of its own, so that a Ctrl+C at the terminal
// reaches romsend-many alone, which passes it on.
#pragma once

#include <string>
#include <vector>

#include "bench_port.h"

namespace many {

// The romsend to run: `chosen` when given; else the romsend in the folder
// of this program (`argv0`, or /proc/self/exe); else the first on PATH.
// Empty when none is found.
std::string FindRomsend(const std::string& chosen, const char* argv0);

// The log file's name for a port: the path without "/dev/", "/" made "_",
// and ".log"; "-2", "-3", ... when one of `taken` already has it.
std::string LogName(const std::string& port, const std::vector<std::string>& taken);

// Starts romsend with the three files for `board` (its port and log set).
// Sets board.pid and board.events_fd, or NotStarted with the reason.
void StartRomsend(BenchPort& board, const std::string& romsend, const std::vector<std::string>& files);

// Appends a line of romsend-many's own to a board's log.
void NoteInLog(const BenchPort& board, const std::string& line);

}  // namespace many
