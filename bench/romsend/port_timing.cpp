// Read timings of the POSIX port layer with romsend's port set-up, on a
// pseudo-terminal:
// - an empty one-byte read (target: median 10 to 12 ms);
// - how soon a byte that arrives during a read is returned (target: median
//   at most 1 ms);
// - the CPU the real romsend uses while it waits on a silent line
//   (target: under 2 % of one CPU);
// - romsend's own share of a packet exchange: from the moment the board
//   writes its ACK to the moment the next 67-byte packet has reached the
//   board (pseudo-terminal both ways included).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "input_file.h"
#include "packets.h"
#include "port.h"
#include "pty_board.h"
#include "serial.h"
#include "../support/verdict.h"

using namespace std::chrono;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

// The figures of one measurement; with a target, the median's verdict.
void print_figures(const char* what, const std::vector<double>& ms, const char* target = nullptr,
                   bool (*met)(double median) = nullptr) {
    const double median = percentile(ms, 0.5);
    std::printf("%-40s n=%zu  min %.3f  median %.3f  p90 %.3f  max %.3f ms", what, ms.size(),
                *std::min_element(ms.begin(), ms.end()), median, percentile(ms, 0.9),
                *std::max_element(ms.begin(), ms.end()));
    if (target != nullptr) std::printf("  (target: %s: %s)", target, Verdict(met(median)));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 300;
    const int silent_seconds = argc > 2 ? std::atoi(argv[2]) : 10;

    PtyBoard& board = process_board();
    if (!board.ok()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }

    std::vector<double> empty;
    for (int i = 0; i < reads; ++i) {
        uint8_t b;
        auto t0 = steady_clock::now();
        read_port_byte(&b);
        empty.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    print_figures("empty one-byte read", empty, "median 10 to 12 ms", [](double m) { return m >= 10 && m <= 12; });

    // The byte is written at a random moment inside the 10 ms read.
    std::vector<double> latency;
    std::mt19937 random(1);
    for (int i = 0; i < reads; ++i) {
        int delay_us = std::uniform_int_distribution<int>(500, 8500)(random);
        steady_clock::time_point written;
        std::thread peer([&] {
            std::this_thread::sleep_for(microseconds(delay_us));
            written = steady_clock::now();
            board.send_byte('x');
        });
        uint8_t b = 0;
        int r = 0;
        steady_clock::time_point returned;
        for (int tries = 0; tries < 5 && r != 1; ++tries) {
            r = read_port_byte(&b);
            returned = steady_clock::now();
        }
        peer.join();
        if (r == 1) latency.push_back(duration<double, std::milli>(returned - written).count());
    }
    print_figures("byte arrival to read return", latency, "median at most 1 ms", [](double m) { return m <= 1; });

    // Packet turnaround: send_sp_file against an instant board.
    {
        char path[] = "/tmp/romsend_turnaround_XXXXXX";
        int fd = mkstemp(path);
        std::vector<uint8_t> image(64 * 2000, 0x5A);
        if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) return 1;
        close(fd);
        std::vector<double> turnaround;
        std::thread peer([&] {
            board.send_byte(0x06);  // the sign before the stream
            steady_clock::time_point acked{};
            for (;;) {
                Bytes p = board.receive(67, seconds(2));
                if (p.size() == 1 && p[0] == 0x04) {
                    board.send_byte(0x06);
                    break;
                }
                if (p.size() < 67) {
                    Bytes rest = board.receive(67 - p.size(), seconds(2));
                    p.insert(p.end(), rest.begin(), rest.end());
                }
                if (p.size() != 67) break;
                if (acked != steady_clock::time_point{})
                    turnaround.push_back(duration<double, std::milli>(steady_clock::now() - acked).count());
                acked = steady_clock::now();
                board.send_byte(0x06);
            }
        });
        FILE* saved = stdout;
        stdout = fopen("/dev/null", "w");
        InputFile file;
        const char* reason = nullptr;
        const bool opened = open_input_file(path, &file, &reason);
        if (opened) {
            send_sp_file(file);
            fclose(file.stream);
        }
        fclose(stdout);
        stdout = saved;
        peer.join();
        unlink(path);
        // Every packet after the first answered and followed by the next:
        // else the stream did not run, and there is nothing to show.
        if (!opened || turnaround.size() != 1999) {
            std::printf("packet turnaround: not measured (%s)\n",
                        opened ? "the stream did not run to its end" : reason);
            return 1;
        }
        print_figures("packet turnaround (ACK to next packet)", turnaround);
    }

    // The real program on a line that never answers, with real files: it
    // opens the port and waits for the monitor's prompt with one-byte
    // reads. That it waits there (and did not stop at once on a refusal)
    // is checked: still running at the end, its last event the wait for
    // the monitor, the connect text on its console.
    char folder[] = "/tmp/romsend_waiting_XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string dir = folder;
    const auto write_file = [&](const std::string& name, size_t size) {
        const std::string path = dir + "/" + name;
        std::vector<uint8_t> bytes(size, 0xA5);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
        std::fclose(f);
        return path;
    };
    const std::string dorn = write_file("dorn.bin", 3000), bios = write_file("bios.rom", 262144),
                      reset = write_file("reset.bin", 600), events = dir + "/events", console = dir + "/console";
    PtyBoard silent;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ROMSEND_COM1", silent.slave_path().c_str(), 1);
        setenv("ROMSEND_EVENTS", events.c_str(), 1);
        int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        execl(ROMSEND_PROGRAM, "romsend", dorn.c_str(), bios.c_str(), reset.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto t0 = steady_clock::now();
    std::this_thread::sleep_for(seconds(silent_seconds));
    int status = 0;
    const bool still_waiting = waitpid(pid, &status, WNOHANG) == 0;
    if (still_waiting) kill(pid, SIGKILL);
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double wall = duration<double>(steady_clock::now() - t0).count();
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const auto text_of = [](const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    };
    const std::string lines = text_of(events);
    const bool waited_for_monitor = lines.size() > 20 &&
                                    lines.compare(lines.size() - 20, 20, "\nphase name=monitor\n") == 0;
    const bool connected = text_of(console).find("Connect Null Modem Cable") != std::string::npos;
    for (const std::string& path : {dorn, bios, reset, events, console}) unlink(path.c_str());
    rmdir(folder);
    if (!still_waiting || !waited_for_monitor || !connected) {
        std::printf("romsend waiting on a silent line          did not wait for the monitor (%s%s%s): nothing measured"
                    "  (target: under 2 %%: not met)\n",
                    still_waiting ? "" : "it ended early; ", waited_for_monitor ? "" : "its last event is not the wait; ",
                    connected ? "" : "no connect text");
        return 1;
    }
    std::printf("romsend waiting on a silent line          %.1f s wall, %.3f s CPU = %.2f %% of one CPU"
                "  (target: under 2 %%: %s)\n",
                wall, cpu, 100.0 * cpu / wall, Verdict(100.0 * cpu / wall < 2));
    return 0;
}
