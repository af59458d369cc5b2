/*
 * Starts simulated boards as child processes, runs romsend-many on them and collects what it
 * prints. A BoardBench writes the input files into its temporary folder, and AddBoard adds boards
 * whose links serve as the ports. RunMany and RunManyAfter both go through RunWords, which reads
 * the two output pipes in one loop and passes the standard output so far to the caller's watch
 * function. Tests press reset buttons and send signals from that callback, while the program still
 * runs.
 */
#include "board_bench.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boardsim_process.h"

namespace manytest {

using namespace std::chrono;

namespace {

// The same length and seed give the same bytes in every run. Each byte is bits 16 to 23 of the
// next generator state: seed 1 becomes 1103527590, so the first byte is 0xC6.
Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& byte : b) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    return b;
}

}  // namespace

void SimBoard::Reset() const {
    // The guard matters because kill with 0 or -1 would signal a whole group of processes instead
    // of one board.
    if (pid > 0) kill(pid, SIGUSR1);
}

Bytes SimBoard::FlashFrom1C0000(size_t length) const {
    Bytes image = testsupport::ReadFile(flash);
    // An image of another size also gives an empty result. From 0x1C0000 to the end there are
    // 0x40000 bytes, so length must not exceed 262144.
    if (image.size() != 0x200000) return {};
    return Bytes(image.begin() + 0x1C0000, image.begin() + 0x1C0000 + static_cast<long>(length));
}

std::vector<std::string> SimBoard::EventLines() const {
    std::vector<std::string> lines;
    std::ifstream in(events);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

BoardBench::BoardBench() : bios_(Pattern(kBiosLength, 3)) {
    // The tests expect 3 upload blocks for these 300 bytes and 2 for the 200 of reset.bin, so the
    // sizes cannot change alone.
    dir_.Write("dorn.bin", Pattern(300, 1));
    dir_.Write("bios.rom", bios_);
    dir_.Write("reset.bin", Pattern(200, 2));
}

// The body runs before the members are destroyed, so the boards stop while their folder still
// exists.
BoardBench::~BoardBench() {
    for (const SimBoard& b : boards_)
        if (b.pid > 0) testsupport::StopProcess(b.pid);
}

bool BoardBench::AddBoard(const std::string& name, const std::vector<std::string>& options) {
    SimBoard b;
    b.link = dir_.File(name);
    // Files are numbered by the boards added so far, which keeps odd characters of a link's name
    // out of them.
    b.flash = dir_.File(std::to_string(boards_.size()) + ".flash");
    b.events = dir_.File(std::to_string(boards_.size()) + ".events");
    b.line_log = dir_.File(std::to_string(boards_.size()) + ".line");
    std::vector<std::string> words = {"--link", b.link, "--flash", b.flash, "--events", b.events,
                                      "--log", b.line_log, "--timeout", "600", "--stay"};
    words.insert(words.end(), options.begin(), options.end());
    int out = -1;
    b.pid = testsupport::SpawnBoardsim(BOARDSIM_PROGRAM, words, &out);
    if (b.pid < 0) return false;
    const bool ready = testsupport::WaitForReadyLine(out, b.link, 10000);
    close(out);
    // A board that did not get ready is kept too, so that the destructor stops its process.
    boards_.push_back(b);
    return ready;
}

// The pointer goes into boards_, and a later AddBoard may move the elements and leave it dangling.
const SimBoard* BoardBench::BoardOn(const std::string& port) const {
    for (const SimBoard& b : boards_)
        if (b.link == port) return &b;
    return nullptr;
}

std::vector<std::string> BoardBench::Files() const {
    return {"--", dir_.File("dorn.bin"), dir_.File("bios.rom"), dir_.File("reset.bin")};
}

// The script records its arguments before any wait but copies the BIOS after it, so P.bios shows
// what a late reader gets. Its traps are set before the held lines go out, so a test that signals
// on seeing them finds the traps ready. Events go to descriptor 3, a fixed number. An unsignalled
// hold ends after 1200 sleeps of 0.05 s, about 60 s.
std::string WriteFakeRomsend(const testsupport::TempDir& dir) {
    const std::string path = dir.File("fake-romsend");
    testsupport::WriteFile(path, std::string(R"SH(#!/bin/sh
p=$ROMSEND_COM1
printf '%s\n' "$@" > "$p.args"
stat -c %a "$(dirname "$(dirname "$2")")" > "$p.mode"
if [ -f "$p.wait" ]; then while [ ! -e "$(cat "$p.wait")" ]; do sleep 0.02; done; fi
if [ -f "$p.replace" ]; then cp "$p.replace" "$(cat "$p.original")"; touch "$p.replaced"; fi
cat "$2" > "$p.bios"
grep SigIgn /proc/$$/status > "$p.sigign" 2>/dev/null
[ -f "$p.console" ] && cat "$p.console"
[ -f "$p.lines" ] && cat "$p.lines" >&3
if [ -f "$p.hold" ]; then
  # The stop signal comes to the whole process group, these sleeps too
  # (the shell's word for a sleep it ended is kept out of the log).
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  cat "$p.hold" >&3
  n=0
  { while [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done; } 2>/dev/null
fi
exit "$(cat "$p.status")"
)SH"));
    chmod(path.c_str(), 0755);
    return path;
}

std::string ReportSchemaErrors(const std::string& path) {
    testsupport::RunOptions o;
    o.args = {REPORT_VALIDATOR, REPORT_SCHEMA, path};
    const testsupport::RunResult r = testsupport::RunProgram(PYTHON3_PROGRAM, o);
    if (r.exitStatus == 0) return "";
    return "report " + path + " fails its schema (status " + std::to_string(r.exitStatus) + "):\n" + r.out + r.err;
}

namespace {

ManyRun RunWords(std::vector<std::string> words, const std::function<void(const std::string&, const ManyRun&)>& watch,
                 seconds limit) {
    ManyRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) return run;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    run.pid = fork();
    if (run.pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a write end, the pipe would never report its end and the loop would
    // run to the limit.
    close(out[1]);
    close(err[1]);
    const auto end = steady_clock::now() + limit;
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    while ((p[0].fd >= 0 || p[1].fd >= 0) && steady_clock::now() < end) {
        // Waking at least every 200 ms lets the loop notice the time limit when the program is
        // silent.
        if (poll(p, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || p[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
                if (i == 0 && watch) watch(run.out, run);
            } else {
                close(p[i].fd);
                // poll skips negative descriptors, so the other pipe is still read.
                p[i].fd = -1;
            }
        }
    }
    int status = 0;
    // A pipe still open here means the limit passed; without the kill, waitpid could block on a
    // running program.
    if (p[0].fd >= 0 || p[1].fd >= 0) {
        kill(run.pid, SIGKILL);
        for (pollfd& q : p)
            if (q.fd >= 0) close(q.fd);
    }
    waitpid(run.pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

ManyRun RunMany(const std::vector<std::string>& args,
                const std::function<void(const std::string&, const ManyRun&)>& watch, seconds limit) {
    std::vector<std::string> words = {ROMSEND_MANY_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    return RunWords(words, watch, limit);
}

ManyRun RunManyAfter(const std::string& setup, const std::vector<std::string>& args,
                     const std::function<void(const std::string&, const ManyRun&)>& watch, seconds limit) {
    // The shell takes the program as $0 and the rest as $@. exec keeps the pid, so signals sent to
    // run.pid reach romsend-many; if setup fails, it does not run.
    std::vector<std::string> words = {"/bin/sh", "-c", setup + " && exec \"$0\" \"$@\"", ROMSEND_MANY_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    return RunWords(words, watch, limit);
}

void ResetBoardsAsTheirRomsendsWait(const BoardBench& bench, const std::string& out, std::vector<std::string>& done) {
    for (const SimBoard& b : bench.boards()) {
        if (std::find(done.begin(), done.end(), b.link) != done.end()) continue;
        // Matching from "] " to the newline keeps board1 from matching board10. A line cut by the
        // pipe is found on a later call, since out holds everything so far.
        if (out.find("] " + b.link + ": waiting for the monitor\n") == std::string::npos) continue;
        done.push_back(b.link);
        b.Reset();
    }
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

}  // namespace manytest
