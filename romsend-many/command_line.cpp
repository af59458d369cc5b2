#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace many {

const char kUsage[] =
    "usage: romsend-many [--logs DIR] [--report FILE] [--sign-on-limit SECONDS] [--stall-limit SECONDS]\n"
    "                    [--romsend PROGRAM] PORT... -- DORN.BIN BIOS.ROM RESET.BIN\n"
    "       romsend-many --help | --version\n";

const char kHelp[] =
    "romsend-many: loads the same three files into many boards at once, one romsend per serial port\n"
    "(each romsend gets its PORT through ROMSEND_COM1). On a terminal a table shows each board's\n"
    "phase, resends, elapsed time and time left, redrawn in place; otherwise one line per change of\n"
    "phase. At the end a summary table on standard output and a JSON report of the run.\n"
    "\n"
    "  --logs DIR              the log folder (default: romsend-logs, made when missing); each run\n"
    "                          makes a folder in it named by its start time (2026-12-26T09-30-12)\n"
    "                          with each board's console (romsend's output) in PORT.log and the\n"
    "                          report in report.json\n"
    "  --report FILE           a copy of the run's report.json in FILE too\n"
    "  --sign-on-limit SECONDS a board whose monitor has not signed on by then fails as\n"
    "                          \"no monitor\" and its romsend is stopped (default 120)\n"
    "  --stall-limit SECONDS   a romsend that has written no event line for this long after the\n"
    "                          sign-on fails as \"stalled\" and is stopped (default 300; romsend's\n"
    "                          longest quiet wait, for the Dorn application's sign, is 135 s)\n"
    "                          SECONDS: plain decimal (\"90\", \"2.5\"), more than 0, at most 1000000\n"
    "  --romsend PROGRAM       the romsend to run (default: the one beside romsend-many, else PATH)\n"
    "  --help, --version       this text, or \"romsend-many VERSION\", on standard output\n"
"\n"
    "The three files are copied once, at the start, into a private folder that every romsend\n"
    "is handed (removed at the end); a BIOS.ROM shorter than 262144 bytes is refused. A board\n"
    "counts as loaded only when its romsend confirmed the whole BIOS stream and the reset upload;\n"
    "romsend's status 6 (every step acknowledged over a noisy line) is \"verify\", its status 7\n"
    "(our board-side program read the BIOS area back and it differs) \"digest\".\n"
    "\n"
    "Ctrl+C, SIGTERM and SIGHUP are passed to every romsend, to its process group (each gives its port\n"
    "back and says where it stopped, in its log), then the summary and the report follow.\n"
    "\n"
    "Exit status:\n"
    "  0        every board was loaded\n"
    "  1-100    that many boards were not loaded, \"verify\" ones included (100: 100 or more)\n"
    "  101      nothing was started: a bad command line, no ports, a port named twice, a file\n"
    "           that cannot be read or a BIOS.ROM not of 262,144 bytes, a log folder or a report that\n"
    "           cannot be made or written, too many ports for the open-file limit\n"
    "  102      the boards ran, but the report could not be written\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT (Ctrl+C) or SIGTERM, after the summary and the report\n";

namespace {

// Plain decimal seconds: digits, at most one point with digits after it;
// no sign, exponent, hexadecimal or blank (strtod would take all of them).
bool ParseSeconds(const char* text, double& out) {
    const char* p = text;
    size_t whole = 0, fraction = 0;
    while (*p >= '0' && *p <= '9') ++p, ++whole;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p) ++fraction;
    if (*p != '\0' || whole == 0 || (p[-1] == '.')) return false;
    const double v = std::strtod(text, nullptr);
    if (!(v > 0) || v > kLongestLimit) return false;
    out = v;
    return true;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error) {
    enum { kLogs = 1, kReport, kSignOnLimit, kStallLimit, kRomsend, kHelpOption, kVersionOption };
    static const option kOptions[] = {
        {"logs", required_argument, nullptr, kLogs},
        {"report", required_argument, nullptr, kReport},
        {"sign-on-limit", required_argument, nullptr, kSignOnLimit},
        {"stall-limit", required_argument, nullptr, kStallLimit},
        {"romsend", required_argument, nullptr, kRomsend},
        {"help", no_argument, nullptr, kHelpOption},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    // "+": options end at the first port, so that the "--" before the files
    // stays where it was given; ":" for our own messages.
    optind = 1;
    opterr = 0;
    for (;;) {
        int index = -1;
        int c = getopt_long(argc, argv, "+:h", kOptions, &index);
        if (c == -1) break;
        const char* value = optarg;
        const std::string name = index >= 0 ? std::string("--") + kOptions[index].name : std::string();
        switch (c) {
            case kLogs:
            case kReport:
            case kRomsend:
                if (*value == '\0') {
                    error = "an empty value for " + name;
                    return false;
                }
                (c == kLogs ? line.logs : c == kReport ? line.report : line.romsend) = value;
                break;
            case kSignOnLimit:
            case kStallLimit:
                if (!ParseSeconds(value, c == kSignOnLimit ? line.sign_on_limit : line.stall_limit)) {
                    error = "bad value for " + name + ": '" + value + "' (plain decimal seconds, more than 0, at most " +
                            std::to_string(static_cast<long>(kLongestLimit)) + ")";
                    return false;
                }
                break;
            case 'h':
            case kHelpOption: line.help = true; return true;
            case kVersionOption: line.version = true; return true;
            case ':': error = std::string(argv[optind - 1]) + " needs a value"; return false;
            default: error = std::string("unknown option '") + argv[optind - 1] + "'"; return false;
        }
    }
    // getopt_long took a "--" that stood right after the options (no ports).
    const bool dashes_taken = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
    std::vector<std::string> files;
    bool after_dashes = dashes_taken;
    for (int i = optind; i < argc; ++i) {
        if (!after_dashes && std::strcmp(argv[i], "--") == 0) {
            after_dashes = true;
            continue;
        }
        if (!after_dashes && argv[i][0] == '-') {
            error = std::string("'") + argv[i] + "' after a port: the options come before the ports";
            return false;
        }
        (after_dashes ? files : line.ports).push_back(argv[i]);
    }
    if (!after_dashes) {
        error = "no \"--\" before the three files";
        return false;
    }
    if (files.size() != 3) {
        error = "three files after \"--\" (DORN.BIN BIOS.ROM RESET.BIN), not " + std::to_string(files.size());
        return false;
    }
    if (line.ports.empty()) {
        error = "no ports were given";
        return false;
    }
    line.dorn = files[0];
    line.bios = files[1];
    line.reset = files[2];
    return true;
}

}  // namespace many
