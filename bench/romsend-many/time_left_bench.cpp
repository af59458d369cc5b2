// How well romsend-many's time left foretells a load: one romsend against a
// boardsim pacing its line at a given bit rate (default 9600 bit/s, the
// line's speed romsend sets), a BIOS of a given size (default 262,144
// bytes), a 3000-byte Dorn application and a 600-byte reset program. Its
// event lines are read as romsend-many reads them and fed to a board of the
// bench (BenchPort), whose time left is taken ten times a second.
//
// Target: at every tenth of the run after the first (10 % to 90 %), the
// time left shown divided by the time that really was left is within 0.97
// to 1.03. Beside it: romsend's own note at the start of the stream, its
// stream time against the stream's real time and the clock time it gave
// for the load's end against the end. The load must have ended
// with status 0 and the flash must hold the BIOS, or the figures count for
// nothing.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/boardsim_start.h"
#include "../support/runs.h"
#include "../support/verdict.h"
#include "bench_port.h"
#include "event_line.h"
#include "run_program.h"

namespace fs = std::filesystem;
using many::Clock;

namespace {

struct Sample {
    double at, left;  // seconds since romsend started; the time left shown then
};

double Since(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

int main(int argc, char** argv) {
    const long baud = argc > 1 ? std::atol(argv[1]) : 9600;
    const long bios_size = argc > 2 ? std::atol(argv[2]) : 262144;
    if (baud <= 0 || bios_size != 262144) {
        std::fprintf(stderr, "usage: romsend_many_time_left_bench [BITS_PER_SECOND] [BIOS_BYTES]\n"
                             "(BIOS_BYTES the 262,144 bytes of the BIOS area, the one size romsend takes)\n");
        return 2;
    }
    char pattern[] = "/tmp/time-left-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    std::vector<uint8_t> bios = SampleBios();
    bios.resize(static_cast<size_t>(bios_size), 0x5A);
    testsupport::WriteFile((dir / "dorn.bin").string(), std::vector<uint8_t>(3000, 0x90));
    testsupport::WriteFile((dir / "bios.rom").string(), bios);
    testsupport::WriteFile((dir / "reset.bin").string(), std::vector<uint8_t>(600, 0xC3));
    const std::string link = (dir / "com").string(), flash = (dir / "flash").string();
    const pid_t sim = StartBoardsim(BOARDSIM_PROGRAM, link, flash, baud, {"--timeout", "3600"});
    if (sim < 0) return 1;

    int events[2];
    if (pipe(events) != 0) return 1;
    const Clock::time_point started = Clock::now();
    const pid_t romsend = fork();
    if (romsend == 0) {
        close(events[0]);
        dup2(events[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        setenv("ROMSEND_COM1", link.c_str(), 1);
        setenv("ROMSEND_EVENTS", "fd:3", 1);
        execl(ROMSEND_PROGRAM, "romsend", (dir / "dorn.bin").c_str(), (dir / "bios.rom").c_str(),
              (dir / "reset.bin").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(events[1]);

    // The board as romsend-many keeps it, fed with the event lines as they
    // come; its time left sampled ten times a second.
    many::BenchPort board;
    board.port = link;
    board.started = started;
    board.work = load_work_of(3000, bios_size, 600);
    std::vector<Sample> samples;
    double stream_begun = -1, stream_done = -1;
    std::string partial;
    Clock::time_point next_sample = started;
    for (;;) {
        pollfd p = {events[0], POLLIN, 0};
        const int wait = static_cast<int>(std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(next_sample - Clock::now()).count()));
        if (poll(&p, 1, wait) > 0) {
            char buffer[4096];
            const ssize_t n = read(events[0], buffer, sizeof buffer);
            if (n <= 0) break;
            partial.append(buffer, static_cast<size_t>(n));
            const Clock::time_point now = Clock::now();
            for (size_t lf; (lf = partial.find('\n')) != std::string::npos;) {
                many::EventLine event;
                if (many::ParseEventLine(partial.substr(0, lf), event)) {
                    board.ApplyEvent(event, now);
                    if (event.name == "phase" && event.Text("name") == "stream") stream_begun = Since(started, now);
                    if (event.name == "packet") stream_done = Since(started, now);
                }
                partial.erase(0, lf + 1);
            }
        }
        const Clock::time_point now = Clock::now();
        if (now >= next_sample) {
            if (board.pace.begun()) samples.push_back({Since(started, now), board.SecondsLeft(now)});
            next_sample += std::chrono::milliseconds(100);
        }
    }
    int status = 0;
    waitpid(romsend, &status, 0);
    const Clock::time_point ended_at = Clock::now();
    const double total = Since(started, ended_at);
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);

    // The BIOS area holds the file's first 262,144 bytes (the board takes no more).
    const std::vector<uint8_t> image = testsupport::ReadFile(flash);
    const bool loaded = WIFEXITED(status) && WEXITSTATUS(status) == 0 && image.size() == 0x200000 &&
                        std::equal(bios.begin(), bios.begin() + 0x40000, image.begin() + 0x1C0000);
    std::printf("romsend at %ld bit/s, %ld packets: %.1f s, %s\n", baud, board.work.packets, total,
                loaded ? "loaded, the flash holds the BIOS" : "NOT loaded");
    if (!loaded || samples.empty()) {
        fs::remove_all(dir);
        return 1;
    }

    bool met = true;
    for (int tenth = 1; tenth <= 9; ++tenth) {
        const double at = total * tenth / 10;
        const Sample* nearest = &samples.front();
        for (const Sample& s : samples)
            if (std::fabs(s.at - at) < std::fabs(nearest->at - at)) nearest = &s;
        const double actual = total - nearest->at;
        const double ratio = nearest->left / actual;
        const bool ok = ratio >= 0.97 && ratio <= 1.03;
        met = met && ok;
        std::printf("  at %2d %%: %7.1f s left shown, %7.1f s left in fact: %.3f\n", tenth * 10, nearest->left, actual,
                    ratio);
    }
    std::printf("time left / actual at every tenth from 10 %% to 90 %%: target 0.97 to 1.03: %s\n", Verdict(met));

    // romsend's note: "about M min S s" for the stream, which in fact ran
    // from its phase line to its last packet.
    std::ifstream err(dir / "stderr");
    const std::string text((std::istreambuf_iterator<char>(err)), {});
    std::smatch m;
    if (std::regex_search(text, m, std::regex("BIOS stream: .*about (?:(\\d+) min )?(\\d+) s at")) &&
        stream_begun >= 0 && stream_done > stream_begun) {
        const double said = (m[1].matched ? std::stod(m[1]) * 60 : 0) + std::stod(m[2]);
        std::printf("romsend's note: the stream about %.0f s, in fact %.1f s: %.3f\n", said, stream_done - stream_begun,
                    said / (stream_done - stream_begun));
    } else {
        std::printf("romsend's note on the stream was not found\n");
        met = false;
    }
    // And the clock time it gave for the load's end, against the end.
    if (std::regex_search(text, m, std::regex("the whole load at about (\\d\\d):(\\d\\d):(\\d\\d)"))) {
        const std::time_t now = std::time(nullptr);
        const std::tm* local = std::localtime(&now);
        const long said = std::stol(m[1]) * 3600 + std::stol(m[2]) * 60 + std::stol(m[3]);
        long ended = local->tm_hour * 3600L + local->tm_min * 60 + local->tm_sec - std::lround(Since(ended_at, Clock::now()));
        long off = said - ended;
        if (off > 43200) off -= 86400;
        if (off < -43200) off += 86400;
        std::printf("romsend's note: the load to end at %s:%s:%s, %+ld s from its end\n", m[1].str().c_str(),
                    m[2].str().c_str(), m[3].str().c_str(), off);
    } else {
        std::printf("romsend's note on the load's end was not found\n");
        met = false;
    }
    fs::remove_all(dir);
    return met ? 0 : 1;
}
