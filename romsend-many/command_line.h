// romsend-many's command line:
//   romsend-many [OPTIONS] PORT... -- DORN.BIN BIOS.ROM RESET.BIN
#pragma once

#include <string>
#include <vector>

namespace many {

struct CommandLine {
    std::vector<std::string> ports;
    std::string dorn, bios, reset;
    std::string logs = "romsend-logs";  // --logs: one log file per port in it
    std::string report;                 // --report: the JSON report, when given
    double sign_on_limit = 120;         // --sign-on-limit: seconds
    double stall_limit = 300;           // --stall-limit: seconds without an event line, once signed on
    std::string romsend;                // --romsend: the loader to run (default: beside this program)
    bool help = false;
    bool version = false;
};

// The longest limit taken, in seconds (11 days and a half).
constexpr double kLongestLimit = 1000000;

// Parses argv (getopt_long). False with a message in `error` for a bad
// command line; with --help or --version true and `help` or `version` set,
// nothing else checked.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error);

// The synopsis (after a bad command line, on standard error) and what
// --help adds to it (on standard output).
extern const char kUsage[];
extern const char kHelp[];

// Exit statuses of romsend-many besides the count of boards not loaded.
constexpr int kMostCounted = 100;    // 1 to 100: that many boards not loaded (100: 100 or more)
constexpr int kExitRefused = 101;    // nothing started: bad command line, a port twice, no ports, a file missing
constexpr int kExitNoReport = 102;   // the boards ran, but the report could not be written
// Stopped by a signal (passed on to every romsend): 128 + its number,
// 129 SIGHUP, 130 SIGINT, 143 SIGTERM, as a shell gives for a program it ended.
constexpr int kExitSignalBase = 128;

}  // namespace many
