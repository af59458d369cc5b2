// Runs `dosrun FLASHPRO.EXE 0` (the batch-mode BIOS copy of a 262,144-byte
// BIOS.ROM) several times and prints wall time, the runner's processor time,
// emulated instructions and instructions a second (median of the runs)
// beside their targets. The processor time (user and system, of the child)
// shows what the wall time would be on a machine with a core to spare.
//   dosrun_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "run_program.h"
#include "../support/runs.h"
#include "../support/verdict.h"

namespace {

constexpr double kWallTargetS = 5.0;
constexpr double kInstructionsTarget = 110e6;  // the DOS build's bus and buffer calls inline
constexpr double kRateTarget = 17e6;           // the first prototype's 17 million a second

// Processor time used by the children that ended so far, in seconds.
double ChildrenCpuSeconds() {
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs < 1) runs = 1;
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("BIOS.ROM"), SampleBios());

    std::vector<double> wall, cpu, rate;
    unsigned long long instructions = 0;
    std::printf("run  wall s  cpu s  instructions  M instr/s  exit\n");
    for (int i = 0; i < runs; i++) {
        std::remove(dir.File("flash.bin").c_str());
        testsupport::RunOptions o;
        o.cwd = dir.path();
        o.args = {FLASHPRO_EXE_PATH, "0"};
        o.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.bin");
        o.env["TORVANE_STATS"] = dir.File("stats.txt");
        o.timeoutMs = 600000;
        const auto start = std::chrono::steady_clock::now();
        const double cpuBefore = ChildrenCpuSeconds();
        testsupport::RunResult r = testsupport::RunProgram(DOSRUN_PATH, o);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double c = ChildrenCpuSeconds() - cpuBefore;
        std::map<std::string, unsigned long long> stats;
        std::ifstream in(dir.File("stats.txt"));
        std::string name;
        unsigned long long value;
        while (in >> name >> value) stats[name] = value;
        instructions = stats["instructions"];
        std::printf("%3d  %6.2f  %5.2f  %12llu  %9.2f  %d\n", i + 1, s, c, instructions,
                    double(instructions) / s / 1e6, r.exitStatus);
        if (r.exitStatus != 0) {
            std::fprintf(stderr, "dosrun_bench: dosrun ended with status %d: %s\n", r.exitStatus, r.err.c_str());
            return 1;
        }
        wall.push_back(s);
        cpu.push_back(c);
        rate.push_back(double(instructions) / s);
    }
    const double w = Median(wall), ips = Median(rate);
    std::printf("\ndosrun FLASHPRO.EXE 0 (median of %d runs)\n", runs);
    std::printf("  emulated instructions     %.1f M   (target <= %.0f M: %s)\n", double(instructions) / 1e6,
                kInstructionsTarget / 1e6, Verdict(double(instructions) <= kInstructionsTarget));
    std::printf("  wall time                 %.2f s     (target <= %.0f s: %s)\n", w, kWallTargetS,
                Verdict(w <= kWallTargetS));
    std::printf("  processor time            %.2f s\n", Median(cpu));
    std::printf("  instructions a second     %.1f M     (target >= %.0f M: %s)\n", ips / 1e6, kRateTarget / 1e6,
                Verdict(ips >= kRateTarget));
    return 0;
}
