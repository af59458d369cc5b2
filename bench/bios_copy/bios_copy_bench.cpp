// Runs `flashprog 0` (the batch-mode BIOS copy of a 262,144-byte
// BIOS.ROM) on the simulated board several times and prints, per run and
// as the median: wall time, the process's peak memory, the modelled board
// time, bus accesses, window-register writes, WBINVD count, and the
// modelled time over the flash's own minimum for the same work (262,144
// byte programs and four sector erases at the model's typical times).
//   bios_copy_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "amd_flash.h"
#include "run_program.h"
#include "../support/runs.h"
#include "../support/verdict.h"

namespace {

// Measures a child process from outside and sets its figures against targets. main writes the
// input file once into a temporary directory, then calls RunOnce for each run, which starts the
// program there and returns its wall time, peak memory, exit status and the counters it left in a
// stats file. Wall time and peak memory are reduced to medians; the counters in the summary are
// those of the last run. The first run with a non-zero status ends the bench before any summary.
struct Figures {
    double wallS = 0;
    double peakMB = 0;
    std::map<std::string, unsigned long long> stats;
    int exitStatus = -1;
};

Figures RunOnce(const testsupport::TempDir& dir) {
    Figures f;
    const std::string statsPath = dir.File("stats.txt");
    const std::string flashPath = dir.File("flash.bin");
    // Without this a run could start from the flash image that the previous one left in the shared
    // directory.
    unlink(flashPath.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // The chdir comes before execl, so a relative FLASHPROG_PATH would be looked up from the
        // temporary directory. Failures leave through _exit, which skips destructors and the stdio
        // buffers copied from the parent; 126 means no chdir, 127 no exec.
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        // Standard error stays connected, so the child's error messages still reach the terminal.
        dup2(null, 0);
        dup2(null, 1);
        setenv("TORVANE_FLASH_IMAGE", flashPath.c_str(), 1);
        setenv("TORVANE_STATS", statsPath.c_str(), 1);
        execl(FLASHPROG_PATH, FLASHPROG_PATH, "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak of all runs so far.
    wait4(pid, &status, 0, &usage);
    f.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peakMB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    // A child ended by a signal has no exit status and becomes -1, which main treats as a failure
    // too.
    f.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(statsPath);
    std::string name;
    unsigned long long value;
    while (in >> name >> value) f.stats[name] = value;
    return f;
}


}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    // atoi gives 0 for text that is not a number, so such an argument means one run and the
    // medians have at least one value.
    if (runs < 1) runs = 1;
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("BIOS.ROM"), SampleBios());

    using T = board::AmdFlashTiming;
    // Nanoseconds to seconds: each microsecond of byte program time adds about 0.262 s over
    // 262,144 bytes.
    const double minimumS = (262144.0 * double(T::kByteProgramNs) + 4.0 * double(T::kSectorEraseNs)) / 1e9;

    std::vector<double> wall, peak;
    Figures last;
    std::printf("run  wall s  peak MB  board s  ratio  exit\n");
    for (int i = 0; i < runs; i++) {
        Figures f = RunOnce(dir);
        double boardS = double(f.stats["board_ns"]) / 1e9;
        std::printf("%3d  %6.3f  %7.1f  %7.3f  %5.3f  %d\n", i + 1, f.wallS, f.peakMB, boardS, boardS / minimumS,
                    f.exitStatus);
        if (f.exitStatus != 0) {
            std::fprintf(stderr, "bios_copy_bench: flashprog ended with status %d\n", f.exitStatus);
            return 1;
        }
        wall.push_back(f.wallS);
        peak.push_back(f.peakMB);
        last = f;
    }
    auto& s = last.stats;
    const double boardS = double(s["board_ns"]) / 1e9;
    const unsigned long long bus = s["port_reads"] + s["port_writes"] + s["memory_reads"] + s["memory_writes"];
    std::printf("\nbatch-mode BIOS copy of 262,144 bytes (median of %d runs)\n", runs);
    std::printf("  wall time                 %.3f s        (target < 0.5 s: %s)\n", Median(wall), Verdict(Median(wall) < 0.5));
    std::printf("  peak memory               %.1f MB        (target < 32 MB: %s)\n", Median(peak), Verdict(Median(peak) < 32));
    std::printf("  modelled board time       %.3f s\n", boardS);
    std::printf("  bus accesses              %llu (ports %llu, memory reads %llu, memory writes %llu)\n", bus,
                s["port_reads"] + s["port_writes"], s["memory_reads"], s["memory_writes"]);
    std::printf("  window-register writes    %llu\n", s["window_register_writes"]);
    std::printf("  WBINVD                    %llu\n", s["cache_flushes"]);
    std::printf("  flash's own minimum       %.3f s (262,144 x %.0f us + 4 x %.1f s)\n", minimumS,
                double(T::kByteProgramNs) / 1000.0, double(T::kSectorEraseNs) / 1e9);
    std::printf("  modelled / minimum        %.3f          (target <= 1.5: %s)\n", boardS / minimumS,
                Verdict(boardS / minimumS <= 1.5));
    // A missed target shows only in the printed verdict; the exit status stays 0.
    return 0;
}
