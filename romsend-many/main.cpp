// romsend-many: loads the same three files into many boards at once, one
// romsend per serial port, with a live table (on a terminal) or plain lines,
// a log file per board, a summary and a JSON report.
//
//   romsend-many [--logs DIR] [--report FILE] [--sign-on-limit SECONDS]
//                [--romsend PROGRAM] PORT... -- DORN.BIN BIOS.ROM RESET.BIN
//
// Exit status: 0 when every board was loaded, else the number of boards
// that were not (at most 100); 101 when nothing was started; 102 when the
// report could not be written (command_line.h).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_port.h"
#include "command_line.h"
#include "report.h"
#include "romsend_child.h"
#include "signal_names.h"
#include "supervisor.h"
#include "table.h"

using namespace many;

namespace {

int Refuse(const std::string& why) {
    std::fprintf(stderr, "romsend-many: %s\n", why.c_str());
    return kExitRefused;
}

// Packets of 64 bytes or blocks of 128 bytes a file of `size` bytes makes.
long Pieces(long long size, long piece) { return static_cast<long>((size + piece - 1) / piece); }

// Each file a readable plain file; its size in *size.
bool Readable(const std::string& path, long long* size, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    if (!S_ISREG(st.st_mode)) {
        why = path + ": not a file";
        return false;
    }
    *size = st.st_size;
    return true;
}

// The same device by two names (a link and its target) is the same port.
std::string SamePortKey(const std::string& port) {
    char resolved[PATH_MAX];
    return realpath(port.c_str(), resolved) != nullptr ? std::string(resolved) : port;
}

bool MakeFolder(const std::string& path, std::string& why, std::vector<std::string>& made) {
    std::string sofar;
    for (size_t at = 0; at != std::string::npos;) {
        const size_t slash = path.find('/', at + 1);
        sofar = path.substr(0, slash);
        at = slash;
        if (sofar.empty() || sofar == "/") continue;
        if (mkdir(sofar.c_str(), 0755) == 0) {
            made.push_back(sofar);
        } else if (errno != EEXIST) {
            why = sofar + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = path + ": not a folder";
        return false;
    }
    return true;
}

// The report can be made where it is to go: checked before any port is
// opened, so that a long run does not end without it.
bool ReportCanBeMade(const std::string& path, std::string& why) {
    const std::string probe = path + ".part";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
        why = "cannot write the report " + path + ": " + std::strerror(errno);
        return false;
    }
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, line, error)) {
        std::fprintf(stderr, "romsend-many: %s\n%s", error.c_str(), kUsage);
        return kExitRefused;
    }
    if (line.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }

    // Everything that would stop the whole bench is checked before any
    // romsend starts.
    Workload work;
    const std::vector<std::string> files = {line.dorn, line.bios, line.reset};
    long long sizes[3] = {};
    for (size_t i = 0; i < files.size(); ++i)
        if (!Readable(files[i], &sizes[i], error)) return Refuse("cannot read " + error + "; no port was opened");
    work.dorn_blocks = Pieces(sizes[0], 128);
    work.packets = Pieces(sizes[1], 64);
    work.reset_blocks = Pieces(sizes[2], 128);

    std::vector<std::string> keys;
    for (const std::string& port : line.ports) {
        const std::string key = SamePortKey(port);
        auto twice = std::find(keys.begin(), keys.end(), key);
        if (twice != keys.end())
            return Refuse("port " + port + " is named twice (as " + line.ports[twice - keys.begin()] + " and " + port + ")");
        keys.push_back(key);
    }
    const std::string romsend = FindRomsend(line.romsend, argv[0]);
    if (romsend.empty())
        return Refuse(line.romsend.empty() ? "romsend was found neither beside romsend-many nor on PATH (--romsend PROGRAM)"
                                           : "--romsend " + line.romsend + ": not a program");
    // A refusal from here on takes back the folders made for the logs.
    std::vector<std::string> made;
    auto refuse_after_folder = [&made](const std::string& why) {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder) rmdir(folder->c_str());
        return Refuse(why);
    };
    if (!MakeFolder(line.logs, error, made)) return refuse_after_folder("cannot make the log folder " + error);
    if (!line.report.empty() && !ReportCanBeMade(line.report, error)) return refuse_after_folder(error);
    if (!PrepareSignals()) return refuse_after_folder(std::string("cannot set up the signals: ") + std::strerror(errno));

    std::vector<BenchPort> boards(line.ports.size());
    std::vector<std::string> names;
    for (size_t i = 0; i < boards.size(); ++i) {
        BenchPort& b = boards[i];
        b.port = line.ports[i];
        names.push_back(LogName(b.port, names));
        b.log = line.logs + "/" + names.back();
        b.work = work;
    }
    for (BenchPort& b : boards) StartRomsend(b, romsend, files);

    SupervisorSettings settings;
    settings.sign_on_limit = line.sign_on_limit;
    settings.stall_limit = line.stall_limit;
    settings.terminal = isatty(STDOUT_FILENO) == 1;
    const int stopped_by = Supervise(boards, settings);

    WriteAll(STDOUT_FILENO, "\n" + Summary(boards));
    if (stopped_by != 0)
        std::fprintf(stderr, "romsend-many: stopped by %s, passed on to every romsend (each board's log says where it stopped)\n",
                     SignalName(stopped_by));
    int not_loaded = 0;
    for (const BenchPort& b : boards)
        if (b.outcome != Outcome::Loaded) ++not_loaded;
    if (!line.report.empty() && !WriteReport(line.report, boards, error)) {
        std::fprintf(stderr, "romsend-many: cannot write the report: %s\n", error.c_str());
        return kExitNoReport;
    }
    return std::min(not_loaded, kMostCounted);
}
