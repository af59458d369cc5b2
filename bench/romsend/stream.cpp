// The packet stream of the real romsend against boardsim pacing its line at
// a given bit rate (default: a whole BIOS image, 262,144 bytes, at 115,200
// bit/s; romsend refuses a shorter one, so the bench does too).
//
// The stream runs from the first packet to the answer to its EOT. On the
// console romsend prints "\n" right before it writes the first packet and
// "E" when the EOT's ACK has come, so the times at which those two bytes
// reach this program's pipe bound the stream. The line's own limit for the
// same bytes is 67 bytes out and 1 back per packet plus EOT and its ACK, at
// 10 bits a byte.
//
// Beyond the line, every packet's answer crosses the pseudo-terminal both
// ways (the kernel hands its bytes over in a work queue, some 0.15 to
// 0.25 ms a round trip) and waits for the board's wake-up at the moment
// the line delivers it. Neither is romsend's. The yardstick runs the same
// exchange with a host that answers at once, a pseudo-terminal of its own
// and a board that paces its answers as boardsim does (each byte arrives
// a byte time after the one before, the ACK a byte time after the last,
// written on a timer at that moment): what the real stream takes beyond
// the yardstick is romsend's (and boardsim's handling of the bytes). The
// yardstick runs before and after romsend's stream, and its mean counts.
// Target: the stream at most 1.03 times the yardstick.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/boardsim_start.h"
#include "../support/verdict.h"
#include "run_program.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

struct Chunk {
    size_t end;  // offset in the output after this chunk
    steady_clock::time_point at;
};

steady_clock::time_point time_of(const std::vector<Chunk>& chunks, size_t offset) {
    for (const Chunk& c : chunks) {
        if (offset < c.end) return c.at;
    }
    return chunks.back().at;
}

void write_file(const fs::path& p, size_t n, unsigned seed) {
    std::vector<char> b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<char>(seed >> 16);
    }
    std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(n));
}

// The yardstick: packets exchanges of 67 bytes out and an ACK back, then
// one of a byte (the EOT), between an ideal host and a board paced at baud
// as boardsim paces its line, over a pseudo-terminal. Its time from the
// first packet to the last answer, or a negative time when it did not run
// to its end.
double ideal_stream(long baud, size_t packets) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) return -1;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &t);
    const auto byte_time = nanoseconds(10'000'000'000LL / baud);
    pid_t board = fork();
    if (board == 0) {  // boardsim's pacing, with nothing else to do
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        close(slave);
        steady_clock::time_point in_free{};
        size_t got = 0;
        for (size_t answered = 0; answered <= packets;) {
            uint8_t buffer[256];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) _exit(1);
            const auto now = steady_clock::now();
            for (ssize_t i = 0; i < n; ++i) in_free = std::max(in_free, now) + byte_time;
            got += static_cast<size_t>(n);
            if (got < (answered < packets ? 67u : 1u)) continue;
            got = 0;
            const auto due = in_free + byte_time;
            for (auto left = due - steady_clock::now(); left > nanoseconds::zero(); left = due - steady_clock::now()) {
                const auto ns = duration_cast<nanoseconds>(left).count();
                timespec ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
                ppoll(nullptr, 0, &ts, nullptr);
            }
            const uint8_t ack = 0x06;
            if (write(master, &ack, 1) != 1) _exit(1);
            ++answered;
        }
        // The last answer must reach the host before this end closes:
        // the pseudo-terminal would drop it. The host's close ends the read.
        for (;;) {
            uint8_t rest;
            const ssize_t n = read(master, &rest, 1);
            if (n <= 0 && !(n < 0 && errno == EINTR)) break;
        }
        _exit(0);
    }
    close(master);
    uint8_t packet[67] = {0x01};
    size_t answered = 0;
    const auto start = steady_clock::now();
    for (; answered <= packets; ++answered) {
        const size_t size = answered < packets ? sizeof packet : 1;
        if (write(slave, packet, size) != static_cast<ssize_t>(size)) break;
        uint8_t ack = 0;
        if (read(slave, &ack, 1) != 1 || ack != 0x06) break;
    }
    const double took = duration<double>(steady_clock::now() - start).count();
    close(slave);
    int status = 0;
    waitpid(board, &status, 0);
    if (answered == packets + 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return took;
    std::printf("yardstick: %zu of %zu answers, board status %d\n", answered, packets + 1, status);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const long baud = argc > 1 ? std::atol(argv[1]) : 115200;
    const long image_bytes = argc > 2 ? std::atol(argv[2]) : 262144;
    if (image_bytes != 262144) {
        std::fprintf(stderr, "romsend_stream_bench: IMAGE_BYTES %ld is not the 262,144 bytes of the BIOS area, the one "
                             "size romsend loads\n",
                     image_bytes);
        return 2;
    }
    const size_t image = static_cast<size_t>(image_bytes);

    char tmpl[] = "/tmp/romsend_stream_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    fs::path dir = tmpl;
    fs::create_directories(dir / "received");
    write_file(dir / "dorn.bin", 300, 1);
    write_file(dir / "bios.rom", image, 2);
    write_file(dir / "reset.bin", 200, 3);
    std::string link = (dir / "com1").string();

    // --dtr-reset: it signs on again when romsend opens the line, which flushes it.
    const pid_t sim = StartBoardsim(BOARDSIM_PROGRAM, link, (dir / "flash.img").string(), baud,
                                    {"--received", (dir / "received").string(), "--timeout", "900"});
    if (sim < 0) return 1;

    const size_t packets = (image + 63) / 64;
    const double ideal_before = ideal_stream(baud, packets);  // (see ideal_after)
    if (ideal_before <= 0) {
        std::printf("the yardstick did not run to its end\n");
        kill(sim, SIGTERM);
        waitpid(sim, nullptr, 0);
        fs::remove_all(dir);
        return 1;
    }
    int out[2];
    if (pipe(out) != 0) return 1;
    auto start = steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ROMSEND_COM1", link.c_str(), 1);
        dup2(out[1], 1);
        close(out[0]);
        execl(ROMSEND_PROGRAM, "romsend", (dir / "dorn.bin").c_str(), (dir / "bios.rom").c_str(),
              (dir / "reset.bin").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    std::vector<Chunk> chunks;
    for (;;) {
        char buffer[8192];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        chunks.push_back({text.size(), steady_clock::now()});
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double whole = duration<double>(steady_clock::now() - start).count();
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);

    size_t first = text.find("\nWriting packet #    1 of 4096.");
    char last_line[64];
    std::snprintf(last_line, sizeof last_line, "Writing packet # %4zu of 4096. \rE", packets);
    size_t last = text.find(last_line);
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("image %zu bytes, %zu packets, line %ld bit/s\n", image, packets, baud);
    if (first == std::string::npos || last == std::string::npos || chunks.empty()) {
        std::printf("the stream did not run to its end; romsend exit %d\n", WEXITSTATUS(status));
        fs::remove_all(dir);
        return 1;
    }
    // Only a load that went in whole, with nothing sent again, is timed.
    const std::vector<uint8_t> flash = testsupport::ReadFile((dir / "flash.img").string()),
                               bios = testsupport::ReadFile((dir / "bios.rom").string());
    const bool loaded = WIFEXITED(status) && WEXITSTATUS(status) == 0 && flash.size() == 0x200000 &&
                        bios.size() >= 0x40000 && std::equal(bios.begin(), bios.begin() + 0x40000, flash.begin() + 0x1C0000);
    if (!loaded) {
        std::printf("not loaded (romsend exit %d, or the flash is not the BIOS): nothing is measured\n",
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        fs::remove_all(dir);
        return 1;
    }
    // Once before romsend's run and once after it, so that a machine whose
    // load drifts meets both at its mean.
    const double ideal_after = ideal_stream(baud, packets);
    const double ideal = (ideal_before + ideal_after) / 2;
    if (ideal_after <= 0) {
        std::printf("the yardstick did not run to its end\n");
        fs::remove_all(dir);
        return 1;
    }
    double stream = duration<double>(time_of(chunks, last + std::strlen(last_line) - 1) - time_of(chunks, first)).count();
    double limit = static_cast<double>(packets * 68 + 2) * 10.0 / static_cast<double>(baud);
    std::printf("stream (first packet to EOT answer)  %.3f s\n", stream);
    std::printf("line limit for the same bytes        %.3f s\n", limit);
    std::printf("stream / line limit                  %.4f\n", stream / limit);
    std::printf("yardstick (ideal host, same pacing)  %.3f s, %.4f of the line limit\n", ideal, ideal / limit);
    std::printf("beyond the line, per packet          %.3f ms (yardstick %.3f ms, romsend %.3f ms)\n",
                (stream - limit) * 1e3 / static_cast<double>(packets), (ideal - limit) * 1e3 / static_cast<double>(packets),
                (stream - ideal) * 1e3 / static_cast<double>(packets));
    std::printf("stream / yardstick                   %.4f (target at most 1.03: %s)\n", stream / ideal,
                Verdict(stream / ideal <= 1.03));
    std::printf("whole run                            %.3f s, romsend exit %d\n", whole, WEXITSTATUS(status));
    std::printf("romsend CPU time                     %.3f s (user %.3f, system %.3f)\n", cpu,
                static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
                static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6);
    fs::remove_all(dir);
    return 0;
}
