// The packet stream of the real romsend against boardsim pacing its line at
// a given bit rate (default: a 64 KB image at 115,200 bit/s).
//
// The stream runs from the first packet to the answer to its EOT. On the
// console romsend prints "\n" right before it writes the first packet and
// "E" when the EOT's ACK has come, so the times at which those two bytes
// reach this program's pipe bound the stream. The line's own limit for the
// same bytes is 67 bytes out and 1 back per packet plus EOT and its ACK, at
// 10 bits a byte. Target for the ratio: at most 1.03.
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
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/verdict.h"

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

}  // namespace

int main(int argc, char** argv) {
    const long baud = argc > 1 ? std::atol(argv[1]) : 115200;
    const size_t image = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 65536;

    char tmpl[] = "/tmp/romsend_stream_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    fs::path dir = tmpl;
    fs::create_directories(dir / "received");
    write_file(dir / "dorn.bin", 300, 1);
    write_file(dir / "bios.rom", image, 2);
    write_file(dir / "reset.bin", 200, 3);
    std::string link = (dir / "com1").string();

    int sim_out[2];
    if (pipe(sim_out) != 0) return 1;
    pid_t sim = fork();
    if (sim == 0) {
        dup2(sim_out[1], 1);
        close(sim_out[0]);
        std::string b = std::to_string(baud);
        execl(BOARDSIM_PROGRAM, "boardsim", "--link", link.c_str(), "--baud", b.c_str(), "--flash",
              (dir / "flash.img").c_str(), "--received", (dir / "received").c_str(), "--timeout", "900",
              // Signs on again when romsend opens the line, which flushes it.
              "--dtr-reset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sim_out[1]);
    char ready[256] = {};
    ssize_t got = 0;
    for (int i = 0; i < 100 && std::string(ready).find('\n') == std::string::npos; ++i) {
        pollfd p = {sim_out[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(sim_out[0], ready + got, sizeof ready - 1 - static_cast<size_t>(got));
            if (n <= 0) break;
            got += n;
        }
    }
    if (std::string(ready).find("boardsim: ready") != 0) {
        std::fprintf(stderr, "boardsim did not start: %s\n", ready);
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

    const size_t packets = (image + 63) / 64;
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
    double stream = duration<double>(time_of(chunks, last + std::strlen(last_line) - 1) - time_of(chunks, first)).count();
    double limit = static_cast<double>(packets * 68 + 2) * 10.0 / static_cast<double>(baud);
    std::printf("stream (first packet to EOT answer)  %.3f s\n", stream);
    std::printf("line limit for the same bytes        %.3f s\n", limit);
    std::printf("ratio                                %.4f (target at most 1.03: %s)\n", stream / limit,
                Verdict(stream / limit <= 1.03));
    std::printf("whole run                            %.3f s, romsend exit %d\n", whole, WEXITSTATUS(status));
    std::printf("romsend CPU time                     %.3f s (user %.3f, system %.3f)\n", cpu,
                static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
                static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6);
    fs::remove_all(dir);
    return 0;
}
