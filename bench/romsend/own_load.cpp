// Loads with our own board-side program (TVFLASH.BIN, TVRESET.BIN): the
// real romsend against boardsim running the programs on its emulated
// board (--run-uploads), the monitor's line paced at 9600 bit/s and the
// program's at its UART's speed, the board's flash timings modelled.
//
//   romsend_own_load_bench time [slow]
//       one whole load on a clean line: romsend's start to its exit, and
//       the BIOS blocks (the first block's phase line to the last A) over
//       the line's own limit for 262,144 bytes at 115,200 bit/s (22.76 s).
//       Targets: at most 35 s; at most 1.10. With slow also a load on a
//       board whose UART clock makes no faster speed (--uart-clock
//       1996800): it must stay at 9600 bit/s and end 0.
//   romsend_own_load_bench noise RATE LOADS [PARALLEL]
//       LOADS loads with RATE of the bytes changed in one bit in each
//       direction (--error-rate, --send-error-rate), PARALLEL at a time
//       (default 8), each with a seed of its own; a load not ended after
//       10 minutes is stopped (a monitor's prompts the noise corrupted
//       keep romsend waiting at the sign-on, as for a board not switched
//       on). Every load that ends 0
//       must have the BIOS area equal to the file; at 0.001 and below at
//       least 95 % must end 0.
//
// Every load's flash is read after boardsim has ended and compared with
// the BIOS file; a load that ended 0 with another BIOS area is a failure
// whatever the figures.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/boardsim_start.h"
#include "../support/runs.h"
#include "../support/verdict.h"
#include "run_program.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Load {
    fs::path dir;
    pid_t sim = -1, romsend = -1;
    int events = -1;       // read end of romsend's event pipe
    std::string partial;
    steady_clock::time_point start, blocks_begin, blocks_end, end;
    bool blocks_begun = false, blocks_ended = false;
    int status = -1;
    long resends = 0;
    std::string speed;     // the last speed event's rate and result
    bool flash_right = false;
    bool stopped = false;  // romsend had to be stopped (kLoadLimit)
    double sim_cpu = 0;    // boardsim's processor time, seconds (user and system)
};

// A load still running after this long is stopped (SIGTERM): romsend waits
// without end for a monitor whose prompts a noisy line corrupted, as it
// waits for a board that is not switched on.
constexpr auto kLoadLimit = std::chrono::seconds(600);

void StopIfOverdue(Load& l) {
    if (l.stopped || steady_clock::now() - l.start < kLoadLimit) return;
    kill(l.romsend, SIGTERM);
    l.stopped = true;
}

// A boardsim on a folder of its own, and romsend on it.
bool StartLoad(Load& load, const fs::path& dir, const std::vector<std::string>& sim_more,
               const std::vector<std::string>& romsend_options) {
    load.dir = dir;
    fs::create_directories(dir);
    std::vector<std::string> more = {"--run-uploads", "--timeout", "1800", "--events", (dir / "sim.events").string()};
    more.insert(more.end(), sim_more.begin(), sim_more.end());
    load.sim = StartBoardsim(BOARDSIM_PROGRAM, (dir / "com1").string(), (dir / "flash.img").string(), 9600, more);
    if (load.sim < 0) return false;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    load.start = steady_clock::now();
    load.romsend = fork();
    if (load.romsend == 0) {
        close(pipe_fds[0]);
        const int out = open((dir / "romsend.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        dup2(pipe_fds[1], 3);
        setenv("ROMSEND_COM1", (dir / "com1").c_str(), 1);
        setenv("ROMSEND_EVENTS", "fd:3", 1);
        std::vector<std::string> words = {ROMSEND_PROGRAM};
        words.insert(words.end(), romsend_options.begin(), romsend_options.end());
        words.push_back(TVFLASH_FILE);
        words.push_back((dir.parent_path() / "bios.rom").string());
        words.push_back(TVRESET_FILE);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    load.events = pipe_fds[0];
    return true;
}

void TakeLine(Load& load, const std::string& line) {
    const auto now = steady_clock::now();
    if (line.rfind("phase name=stream", 0) == 0) {
        load.blocks_begin = now;
        load.blocks_begun = true;
    } else if (line == "packet n=256 of=256") {
        load.blocks_end = now;
        load.blocks_ended = true;
    } else if (line.rfind("speed ", 0) == 0) {
        load.speed = line.substr(6);
    } else if (line.rfind("outcome ", 0) == 0) {
        const size_t at = line.find("resends=");
        if (at != std::string::npos) load.resends = std::atol(line.c_str() + at + 8);
    }
}

// Takes what one load's event pipe holds; true once romsend has ended
// (its pipe closed, its status taken).
bool Pump(Load& l) {
    char buffer[4096];
    const ssize_t n = read(l.events, buffer, sizeof buffer);
    if (n <= 0) {
        close(l.events);
        l.events = -1;
        int status = 0;
        waitpid(l.romsend, &status, 0);
        l.end = steady_clock::now();
        l.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    l.partial.append(buffer, static_cast<size_t>(n));
    for (size_t lf; (lf = l.partial.find('\n')) != std::string::npos;) {
        TakeLine(l, l.partial.substr(0, lf));
        l.partial.erase(0, lf + 1);
    }
    return false;
}

// Ends the load's boardsim and compares its flash with the BIOS.
void Judge(Load& l, const std::vector<uint8_t>& bios) {
    kill(l.sim, SIGTERM);
    struct rusage usage {};
    wait4(l.sim, nullptr, 0, &usage);
    l.sim_cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const std::vector<uint8_t> flash = ReadAll(l.dir / "flash.img");
    l.flash_right = flash.size() == 0x200000 && std::equal(bios.begin(), bios.end(), flash.begin() + 0x1C0000);
}

// Waits until every load given has ended, then judges each.
void Finish(std::vector<Load*>& loads, const std::vector<uint8_t>& bios) {
    size_t open = loads.size();
    while (open > 0) {
        std::vector<pollfd> fds;
        for (Load* l : loads) fds.push_back({l->events, POLLIN, 0});
        poll(fds.data(), fds.size(), 1000);
        for (size_t i = 0; i < loads.size(); ++i) {
            if (loads[i]->events < 0) continue;
            StopIfOverdue(*loads[i]);
            if ((fds[i].revents & (POLLIN | POLLHUP)) && Pump(*loads[i])) --open;
        }
    }
    for (Load* l : loads) Judge(*l, bios);
}

double Seconds(steady_clock::time_point a, steady_clock::time_point b) { return duration<double>(b - a).count(); }

// The first of romsend's notes that tells why the load did not end 0: the
// first "romsend:" line after the line's speed was settled, or the summary.
std::string LastNote(const fs::path& out) {
    std::ifstream in(out, std::ios::binary);
    std::string line, first;
    bool after_speed = false;
    while (std::getline(in, line)) {
        const size_t at = line.find("romsend: ");
        if (at == std::string::npos) continue;
        const std::string note = line.substr(at + 9);
        if (note.rfind("the line runs at", 0) == 0 || note.rfind("BIOS blocks:", 0) == 0) {
            after_speed = true;
            continue;
        }
        if (first.empty() && (after_speed || note.rfind("status ", 0) == 0)) first = note;
    }
    return first.substr(0, 200);
}

int TimeLoads(const fs::path& dir, const std::vector<uint8_t>& bios, bool slow) {
    Load clean;
    if (!StartLoad(clean, dir / "clean", {}, {})) return 1;
    std::vector<Load*> loads = {&clean};
    Finish(loads, bios);
    const double whole = Seconds(clean.start, clean.end);
    const double blocks = clean.blocks_begun && clean.blocks_ended ? Seconds(clean.blocks_begin, clean.blocks_end) : -1;
    const double limit = 262144 * 10.0 / 115200;
    const bool done = clean.status == 0 && clean.flash_right;
    std::printf("clean line: exit status %d, BIOS area %s, speed %s, %ld sent again\n", clean.status,
                clean.flash_right ? "equal to the file" : "NOT equal to the file", clean.speed.c_str(), clean.resends);
    std::printf("romsend's start to its exit          %.2f s (target at most 35 s: %s)\n", whole,
                Verdict(done && whole <= 35.0));
    std::printf("BIOS blocks                          %.2f s; the line's own limit %.2f s\n", blocks, limit);
    std::printf("blocks over the line's limit         %.3f (target at most 1.10: %s)\n", blocks / limit,
                Verdict(done && blocks > 0 && blocks / limit <= 1.10));
    // What the emulated board costs the host: the suite runs several such
    // loads at once, on two cores too.
    std::printf("boardsim's processor time            %.2f s (%.0f %% of one core over the load; no target)\n",
                clean.sim_cpu, 100 * clean.sim_cpu / whole);
    int result = done ? 0 : 1;
    if (done) fs::remove_all(clean.dir);
    if (slow) {
        Load nine;
        if (!StartLoad(nine, dir / "slow", {"--uart-clock", "1996800"}, {})) return 1;
        std::vector<Load*> one = {&nine};
        Finish(one, bios);
        const bool stayed = nine.speed == "rate=9600 result=stayed";
        std::printf("a UART clock with no faster speed:  exit status %d, BIOS area %s, speed %s, %.1f s (target: "
                    "stays at 9600 and ends 0: %s)\n",
                    nine.status, nine.flash_right ? "equal to the file" : "NOT equal to the file", nine.speed.c_str(),
                    Seconds(nine.start, nine.end), Verdict(stayed && nine.status == 0 && nine.flash_right));
        if (!(stayed && nine.status == 0 && nine.flash_right)) result = 1;
        else fs::remove_all(nine.dir);
    }
    return result;
}

int NoisyLoads(const fs::path& dir, const std::vector<uint8_t>& bios, const std::string& rate, int count, int parallel) {
    std::map<int, int> statuses;
    int wrong_zero = 0, zero = 0, started = 0, ended = 0;
    double longest = 0, total = 0;
    long resends = 0;
    const auto bench_start = steady_clock::now();
    // A pool: a new load starts as soon as one has ended. A load that did
    // not end 0 with the image keeps its folder (boardsim's events, romsend's
    // output), named in its line.
    std::vector<std::unique_ptr<Load>> running;
    while (ended < count) {
        while (started < count && static_cast<int>(running.size()) < parallel) {
            auto l = std::make_unique<Load>();
            const int n = started++;
            if (!StartLoad(*l, dir / ("noise" + std::to_string(n)),
                           {"--error-rate", rate, "--send-error-rate", rate, "--seed", std::to_string(1000 + n)}, {}))
                return 1;
            running.push_back(std::move(l));
        }
        std::vector<pollfd> fds;
        for (const auto& l : running) fds.push_back({l->events, POLLIN, 0});
        poll(fds.data(), fds.size(), 1000);
        for (size_t i = running.size(); i-- > 0;) {
            Load& l = *running[i];
            StopIfOverdue(l);
            if (!(fds[i].revents & (POLLIN | POLLHUP)) || !Pump(l)) continue;
            Judge(l, bios);
            ++ended;
            ++statuses[l.status];
            if (l.status == 0) {
                ++zero;
                if (!l.flash_right) ++wrong_zero;
            }
            const double s = Seconds(l.start, l.end);
            longest = std::max(longest, s);
            total += s;
            resends += l.resends;
            if (l.status == 0 && l.flash_right) {
                fs::remove_all(l.dir);
            } else {
                // Kept, with what romsend said last, for a look afterwards.
                std::printf("  load %s: exit status %d after %.0f s, BIOS area %s; %s\n", l.dir.filename().c_str(),
                            l.status, s, l.flash_right ? "equal to the file" : "not the file's",
                            LastNote(l.dir / "romsend.out").c_str());
                std::fflush(stdout);
            }
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    std::printf("bench took %.0f s\n", Seconds(bench_start, steady_clock::now()));
    std::printf("%d loads, bytes changed in one bit at %s in each direction, %d at a time\n", count, rate.c_str(),
                parallel);
    for (const auto& [status, n] : statuses) std::printf("  exit status %3d: %d loads\n", status, n);
    std::printf("  mean %.1f s a load, longest %.1f s; %.1f frames sent again a load\n", total / count, longest,
                static_cast<double>(resends) / count);
    std::printf("ended 0 with a BIOS area other than the file: %d (target 0: %s)\n", wrong_zero,
                Verdict(wrong_zero == 0));
    const double share = 100.0 * zero / count;
    const bool low = std::atof(rate.c_str()) <= 0.001;
    std::printf("ended 0: %.1f %%%s\n", share,
                low ? (std::string(" (target at least 95 %: ") + Verdict(share >= 95.0) + ")").c_str() : "");
    return wrong_zero == 0 && (!low || share >= 95.0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "time";
    if (!fs::exists(TVFLASH_FILE) || !fs::exists(TVRESET_FILE)) {
        std::fprintf(stderr, "romsend_own_load_bench: %s or %s is missing\n", TVFLASH_FILE, TVRESET_FILE);
        return 2;
    }
    char tmpl[] = "/tmp/romsend_own_load_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const fs::path dir = tmpl;
    const std::vector<uint8_t> bios = SampleBios();
    testsupport::WriteFile((dir / "bios.rom").string(), bios);
    int result = 2;
    if (mode == "time") {
        result = TimeLoads(dir, bios, argc > 2 && std::string(argv[2]) == "slow");
    } else if (mode == "noise" && argc >= 4) {
        result = NoisyLoads(dir, bios, argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 8);
    } else {
        std::fprintf(stderr, "usage: romsend_own_load_bench time [slow] | noise RATE LOADS [PARALLEL]\n");
    }
    // What went wrong stays for a look: the folder goes only when no load
    // was kept in it (every load ended 0 with the image), whether or not
    // the targets were met.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(dir)) kept = kept || entry.is_directory();
    if (!kept) fs::remove_all(dir);
    else std::printf("the loads that did not end 0 are kept in %s\n", dir.c_str());
    return result;
}
