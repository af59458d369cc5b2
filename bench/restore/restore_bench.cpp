// Runs `flashsave /R` of a 2,097,152-byte backup on the simulated board
// twice: over a flash that differs from it in every byte, then over the
// flash that run left (equal to the file); the host build first, then
// FLASHSAV.EXE on dosrun (the emulated PC) when it was built. Prints the
// modelled board time of each beside its target:
//   - differing everywhere: at most 1.2 times the flash's own minimum for
//     the work, 32 sector erases and 2,097,152 byte programs at the
//     model's typical times;
//   - equal: only the reading, at most 1.05 times one pass of 2,097,152
//     reads through the flash window, and no write through it.
// Each run is checked to have done its work: the flash equals the file.
// Last, FLASHSAV.EXE's code size in its 64 KB segment, when it was built.
//   restore_bench
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "amd_flash.h"
#include "run_program.h"
#include "torvane_board.h"
#include "../support/verdict.h"

namespace {

struct Figures {
    int exitStatus;
    std::string out;
    std::map<std::string, unsigned long long> stats;
};

// One restore of whole.rom by the host build, or by FLASHSAV.EXE on dosrun.
Figures Restore(const testsupport::TempDir& dir, bool dos) {
    testsupport::RunOptions o;
    o.cwd = dir.path();
    o.args = {"/R", "WHOLE.ROM"};
    o.env["TORVANE_FLASH_IMAGE"] = dir.File("flash.bin");
    o.env["TORVANE_STATS"] = dir.File("stats.txt");
    o.timeoutMs = 1800000;
    std::string program = FLASHSAVE_PATH;
#ifdef FLASHSAV_EXE_PATH
    if (dos) {
        program = DOSRUN_PATH;
        o.args.insert(o.args.begin(), FLASHSAV_EXE_PATH);
    }
#endif
    testsupport::RunResult r = testsupport::RunProgram(program, o);
    Figures f{r.exitStatus, r.out, {}};
    std::ifstream in(dir.File("stats.txt"));
    std::string name;
    unsigned long long value;
    while (in >> name >> value) f.stats[name] = value;
    return f;
}

// 2 MB without an FFH byte, so that every byte is programmed.
std::vector<uint8_t> Content(uint32_t seed) {
    std::vector<uint8_t> bytes(0x200000);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
        if (b == 0xFF) b = 0x7F;
    }
    return bytes;
}

// The value of a symbol of the DOS program's ELF image, or -1.
long Symbol(const char* elf, const char* name) {
    std::string command = std::string("nm '") + elf + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, p)) {
        char symbol[128];
        unsigned long v;
        char kind;
        if (std::sscanf(line, "%lx %c %127s", &v, &kind, symbol) == 3 && name == std::string(symbol)) value = long(v);
    }
    pclose(p);
    return value;
}

// Both runs of one build, checked and printed; false when one did not do
// its work.
bool Measure(const testsupport::TempDir& dir, bool dos, const std::vector<uint8_t>& file,
             const std::vector<uint8_t>& flash) {
    const char* name = dos ? "FLASHSAV.EXE on dosrun" : "flashsave";
    testsupport::WriteFile(dir.File("flash.bin"), flash);
    using T = board::AmdFlashTiming;
    const double minimumS = (2097152.0 * double(T::kByteProgramNs) + 32.0 * double(T::kSectorEraseNs)) / 1e9;
    const double readPassS = 2097152.0 * double(board::BusTiming::kWindowAccess) / 1e9;

    Figures differ = Restore(dir, dos);
    if (differ.exitStatus != 0 || differ.out.find("32 of 32 sectors differ") == std::string::npos ||
        testsupport::ReadFile(dir.File("flash.bin")) != file) {
        std::fprintf(stderr, "restore_bench: %s's restore over a differing flash did not do its work (status %d)\n%s",
                     name, differ.exitStatus, differ.out.c_str());
        return false;
    }
    Figures equal = Restore(dir, dos);
    if (equal.exitStatus != 0 || equal.out.find("already equals") == std::string::npos ||
        equal.stats["memory_writes"] != 0) {
        std::fprintf(stderr, "restore_bench: %s's restore over an equal flash wrote to it (status %d, %llu writes)\n%s",
                     name, equal.exitStatus, equal.stats["memory_writes"], equal.out.c_str());
        return false;
    }
    const double differS = double(differ.stats["board_ns"]) / 1e9, equalS = double(equal.stats["board_ns"]) / 1e9;
    std::printf("%s /R of a 2,097,152-byte backup, modelled board time\n", name);
    std::printf("  flash's own minimum       %.3f s (2,097,152 x %.0f us + 32 x %.1f s)\n", minimumS,
                double(T::kByteProgramNs) / 1000.0, double(T::kSectorEraseNs) / 1e9);
    std::printf("  over a flash that differs %.3f s, %.3f x the minimum (target <= 1.2: %s)\n", differS,
                differS / minimumS, Verdict(differS / minimumS <= 1.2));
    std::printf("  one pass of window reads  %.3f s (2,097,152 x %.0f ns)\n", readPassS,
                double(board::BusTiming::kWindowAccess));
    std::printf("  over an equal flash       %.3f s, %.3f x one read pass, %llu writes (target <= 1.05, none: %s)\n",
                equalS, equalS / readPassS, equal.stats["memory_writes"], Verdict(equalS / readPassS <= 1.05));
    if (dos)
        std::printf("  emulated instructions     %llu over the differing flash, %llu over the equal one\n",
                    differ.stats["instructions"], equal.stats["instructions"]);
    return true;
}

}  // namespace

int main() {
    testsupport::TempDir dir;
    const std::vector<uint8_t> file = Content(31), flash = Content(34);
    testsupport::WriteFile(dir.File("WHOLE.ROM"), file);
    if (!Measure(dir, false, file, flash)) return 1;
#ifdef FLASHSAV_EXE_PATH
    if (!Measure(dir, true, file, flash)) return 1;
#else
    std::printf("FLASHSAV.EXE                not built here (no g++ -m16)\n");
#endif
    const long code = Symbol(FLASHSAV_ELF_PATH, "__code_end");
    if (code < 0) std::printf("  FLASHSAV.EXE              not built here (no g++ -m16)\n");
    else
        std::printf("  FLASHSAV.EXE code         %ld of 65536 bytes (target: at most half the segment: %s)\n", code,
                    Verdict(code <= 32768));
    return 0;
}
