// romsend-many: loads the same three files into many boards at once, one
// romsend per serial port, with a live table (on a terminal) or plain lines,
// a log file per board, a summary and a JSON report.
//
//   romsend-many [--logs DIR] [--report FILE] [--sign-on-limit SECONDS]
//                [--stall-limit SECONDS] [--romsend PROGRAM]
//                PORT... -- DORN.BIN BIOS.ROM RESET.BIN
//
// Exit status: 0 when every board was loaded, else the number of boards
// that were not (at most 100); 101 when nothing was started; 102 when the
// report could not be written; 128 + n when signal n stopped the bench
// (command_line.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_checks.h"
#include "bench_port.h"
#include "command_line.h"
#include "console_output.h"
#include "load_time.h"
#include "port_identity.h"
#include "program_header.h"
#include "report.h"
#include "romsend_child.h"
#include "shown_text.h"
#include "signal_names.h"
#include "snapshot.h"
#include "supervisor.h"
#include "table.h"
#include "torvane_version.h"

using namespace many;

namespace {

int Refuse(const std::string& why) {
    std::fprintf(stderr, "romsend-many: %s\n", Shown(why).c_str());
    return kExitRefused;
}

// romsend puts an upload's path, its length in decimal and two NULs into
// the 128 bytes of the YMODEM header block.
bool FitsUploadHeader(const SnapshotFile& file) {
    return file.snapshot_path.size() + std::to_string(file.size).size() + 2 <= 128;
}

std::string HostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

std::string UserName() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return std::to_string(getuid());
}

// What each board's load moves, for the time left: with our board-side
// flash program first (its header, program_header.h) its two stages and
// its blocks, else the supplier's upload and packet stream.
LoadWork WorkOf(const std::vector<SnapshotFile>& files) {
    std::vector<uint8_t> bytes(kFlashProgramMax);
    size_t got = 0;
    if (FILE* f = std::fopen(files[0].snapshot_path.c_str(), "rb")) {
        got = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ProgramHeader header;
    char reason[300];
    if (read_program_header(bytes.data(), got, static_cast<int64_t>(files[0].size), &header, reason, sizeof reason) ==
        ProgramKind::Flash)
        return own_load_work(header.stage1_length, header.stage2_length, static_cast<long long>(files[2].size));
    return load_work_of(static_cast<long long>(files[0].size), static_cast<long long>(files[1].size),
                        static_cast<long long>(files[2].size));
}

// "2 boards loaded over a noisy line: verify them on the board"
std::string VerifyNote(const std::vector<BenchPort>& boards) {
    const long n = std::count_if(boards.begin(), boards.end(), [](const BenchPort& b) { return b.outcome == Outcome::Verify; });
    if (n == 0) return "";
    return n == 1 ? "1 board loaded over a noisy line: verify it on the board\n"
                  : std::to_string(n) + " boards loaded over a noisy line: verify them on the board\n";
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, line, error)) {
        std::fprintf(stderr, "romsend-many: %s\n%s", Shown(error).c_str(), kUsage);
        return kExitRefused;
    }
    if (line.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    if (line.version) {
        std::printf("romsend-many %s\n", TORVANE_VERSION);
        return 0;
    }

    RunRecord run;
    run.started_wall = WallClock::now();
    run.started = Clock::now();
    run.command_line.assign(argv, argv + argc);
    run.sign_on_limit = line.sign_on_limit;
    run.stall_limit = line.stall_limit;
    run.host = HostName();
    run.user = UserName();

    // Everything that would stop the whole bench is checked before any
    // romsend starts; a stop signal from here on takes back what was made.
    if (!PrepareSignals()) return Refuse(std::string("cannot set up the signals: ") + std::strerror(errno));
    std::vector<std::string> keys;
    for (const std::string& port : line.ports) {
        const std::string key = RealPath(port).empty() ? port : RealPath(port);
        auto twice = std::find(keys.begin(), keys.end(), key);
        if (twice != keys.end())
            return Refuse("port " + port + " is named twice (as " + line.ports[twice - keys.begin()] + " and " + port + ")");
        keys.push_back(key);
    }
    run.romsend = FindRomsend(line.romsend, argv[0]);
    if (run.romsend.empty())
        return Refuse(line.romsend.empty() ? "romsend was found neither beside romsend-many nor on PATH (--romsend PROGRAM)"
                                           : "--romsend " + line.romsend + ": not a program");
    if (!FileLimitFits(line.ports.size(), error)) return Refuse(error + "; no port was opened");
    if (!line.report.empty() && !ReportCanBeMade(line.report, ReportBytes(line.ports.size()), error))
        return Refuse(error);

    Snapshot snapshot;
    if (!snapshot.Take(line.dorn, line.bios, line.reset, error)) return Refuse(error + "; no port was opened");
    for (const SnapshotFile& file : snapshot.files())
        if (file.role != "bios" && !FitsUploadHeader(file))
            return Refuse(file.given_path + ": its copy's path " + file.snapshot_path +
                          " is too long for the upload's header (set TMPDIR to a shorter folder)");
    run.files = snapshot.files();

    // The log folder and this run's folder in it; a refusal from here on
    // takes them back.
    std::vector<std::string> made;
    auto refuse_after_folder = [&made](const std::string& why) {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder) rmdir(folder->c_str());
        return Refuse(why);
    };
    if (!MakeFolder(line.logs, made, error)) return refuse_after_folder("cannot make the log folder " + error);
    if (!MakeRunFolder(line.logs, WallClock::to_time_t(run.started_wall), run.folder, error))
        return refuse_after_folder("cannot make the run's folder in the log folder: " + error);
    made.push_back(run.folder);
    // A full drive takes folders but no logs or report: what the run's
    // start writes must fit, or nothing is begun.
    if (!RoomFor(run.folder + "/report.json.part", RunFolderBytes(line.ports.size()), error))
        return refuse_after_folder("cannot write in the log folder " + line.logs + ": " + error);
    if (const int stop = StopSignalSoFar()) {
        refuse_after_folder(std::string("stopped by ") + SignalName(stop) + " before any board was started");
        return kExitSignalBase + stop;
    }

    const LoadWork work = WorkOf(run.files);
    std::vector<BenchPort> boards(line.ports.size());
    std::vector<std::string> names;
    for (size_t i = 0; i < boards.size(); ++i) {
        BenchPort& b = boards[i];
        b.port = line.ports[i];
        b.real_path = RealPath(b.port);
        b.serial = AdapterSerial(b.real_path);
        names.push_back(LogName(b.port, names));
        b.log = run.folder + "/" + names.back();
        b.work = work;
    }
    for (BenchPort& b : boards) StartRomsend(b, run.romsend, snapshot.Paths());

    ConsoleOutput output(STDOUT_FILENO);
    SupervisorSettings settings;
    settings.sign_on_limit = line.sign_on_limit;
    settings.stall_limit = line.stall_limit;
    settings.terminal = isatty(STDOUT_FILENO) == 1;
    run.stop_signal = Supervise(boards, settings, output);
    run.ended_wall = WallClock::now();
    // Every romsend has ended: nobody reads the copies any more.
    snapshot.Remove();

    const long not_loaded =
        std::count_if(boards.begin(), boards.end(), [](const BenchPort& b) { return b.outcome != Outcome::Loaded; });
    run.exit_status = run.stop_signal != 0 ? kExitSignalBase + run.stop_signal
                                           : static_cast<int>(std::min<long>(not_loaded, kMostCounted));
    // The report first: a terminal held by Ctrl+S keeps back the summary,
    // not the record.
    const std::string report = ReportText(run, boards);
    bool reported = WriteReport(run.folder + "/report.json", report, error);
    if (reported && !line.report.empty()) reported = WriteReport(line.report, report, error);
    output.Line("\n" + Summary(boards) + VerifyNote(boards));
    output.Finish();
    if (run.stop_signal != 0)
        std::fprintf(stderr, "romsend-many: stopped by %s, passed on to every romsend (each board's log says where it stopped)\n",
                     SignalName(run.stop_signal));
    if (!reported) {
        std::fprintf(stderr, "romsend-many: cannot write the report: %s\n", Shown(error).c_str());
        return kExitNoReport;
    }
    return run.exit_status;
}
