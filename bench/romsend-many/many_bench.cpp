// romsend-many loading eight boards at once against loading one alone:
// boardsims pacing their lines at a given bit rate (default 115,200 bit/s),
// a 262,144-byte BIOS, the same three files for every board.
//
// Targets: the eight finish within 1.15 times the time of the one, and
// romsend-many's own CPU time (not its romsends') stays under 2 % of one
// core over the run of eight. Its CPU time is read from /proc once it has
// ended but before it is reaped (waitid with WNOWAIT), so the whole run,
// the summary included, counts.
//
// With "own" as the second argument the boards run what is uploaded
// (boardsim --run-uploads) and the three files are our board-side programs
// TVFLASH.BIN and TVRESET.BIN around the BIOS: each board's flash is then
// checked to hold the BIOS after the run.
//
// The boards sign on when their port is opened (boardsim's sign-on at
// open, a board that the port's DTR resets), so that nothing but
// romsend-many and its romsends runs on the bench's side during the load.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/boardsim_start.h"
#include "run_program.h"
#include "../support/runs.h"
#include "../support/verdict.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Filler(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    for (auto& byte : b) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    return b;
}

bool own = false;  // our board-side programs on boards that run them

// A boardsim on `link`, started and ready; its pid, or -1.
pid_t StartBoard(const fs::path& dir, int n, long baud) {
    std::vector<std::string> more = {"--stay", "--timeout", "1800"};
    if (own) more.push_back("--run-uploads");
    return StartBoardsim(BOARDSIM_PROGRAM, (dir / ("com" + std::to_string(n))).string(),
                         (dir / ("flash" + std::to_string(n))).string(), baud, more);
}

// Boards first .. first + count - 1 whose BIOS area holds the BIOS.
int BoardsHoldingTheBios(const fs::path& dir, int first, int count) {
    const std::vector<uint8_t> bios = SampleBios();
    int holding = 0;
    for (int i = first; i < first + count; ++i) {
        const std::vector<uint8_t> flash = testsupport::ReadFile((dir / ("flash" + std::to_string(i))).string());
        holding += flash.size() == 0x200000 && std::equal(bios.begin(), bios.end(), flash.begin() + 0x1C0000);
    }
    return holding;
}

struct Load {
    double seconds = 0;      // wall time of romsend-many
    double own_cpu = 0;      // romsend-many's own user + system time
    double romsends_cpu = 0; // its romsends', reaped by it
    int status = -1;
};

// Clock ticks of fields 14 to 17 of /proc/PID/stat: utime, stime, cutime, cstime.
bool CpuTicks(pid_t pid, long long ticks[4]) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return false;
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i) fields >> field;  // state .. cmajflt
    for (int i = 0; i < 4; ++i) fields >> ticks[i];
    return static_cast<bool>(fields);
}

// romsend-many on com`first` and the boards after it.
Load Run(const fs::path& dir, int first, int boards) {
    std::vector<std::string> words = {ROMSEND_MANY_PROGRAM, "--logs", (dir / "logs").string(), "--report",
                                      (dir / ("report" + std::to_string(boards) + ".json")).string()};
    for (int i = first; i < first + boards; ++i) words.push_back((dir / ("com" + std::to_string(i))).string());
    for (const char* f : {"--", "dorn.bin", "bios.rom", "reset.bin"}) words.push_back(*f == '-' ? f : (dir / f).string());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Load load;
    const auto start = steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    load.seconds = duration<double>(steady_clock::now() - start).count();
    long long ticks[4] = {};
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (CpuTicks(pid, ticks)) {
        load.own_cpu = static_cast<double>(ticks[0] + ticks[1]) / tick;
        load.romsends_cpu = static_cast<double>(ticks[2] + ticks[3]) / tick;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    load.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    const long baud = argc > 1 ? std::atol(argv[1]) : 115200;
    own = argc > 2 && std::string(argv[2]) == "own";
    char tmpl[] = "/tmp/romsend_many_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const fs::path dir = tmpl;
    if (own) {
        const std::vector<uint8_t> program = testsupport::ReadFile(TVFLASH_FILE), reset = testsupport::ReadFile(TVRESET_FILE);
        if (program.empty() || reset.empty()) {
            std::fprintf(stderr, "romsend_many_bench: %s or %s is missing\n", TVFLASH_FILE, TVRESET_FILE);
            return 2;
        }
        testsupport::WriteFile((dir / "dorn.bin").string(), program);
        testsupport::WriteFile((dir / "reset.bin").string(), reset);
    } else {
        testsupport::WriteFile((dir / "dorn.bin").string(), Filler(3000, 1));
        testsupport::WriteFile((dir / "reset.bin").string(), Filler(600, 2));
    }
    testsupport::WriteFile((dir / "bios.rom").string(), SampleBios());
    std::vector<pid_t> sims;
    bool ready = true;
    // Nine boards: com0 for the run alone, com1 to com8 for the eight, each
    // fresh for its run.
    for (int i = 0; i < 9 && ready; ++i) {
        sims.push_back(StartBoard(dir, i, baud));
        ready = sims.back() > 0;
    }
    int result = 1;
    if (ready) {
        const Load one = Run(dir, 0, 1);
        const Load eight = Run(dir, 1, 8);
        const double ratio = eight.seconds / one.seconds;
        const double share = 100.0 * eight.own_cpu / eight.seconds;
        if (own)
            std::printf("our board-side programs (TVFLASH.BIN, TVRESET.BIN) on boards that run them, monitor line %ld "
                        "bit/s, BIOS 262144 bytes (256 blocks)\n",
                        baud);
        else std::printf("line %ld bit/s, BIOS 262144 bytes (4096 packets), Dorn 3000 and reset 600 bytes\n", baud);
        std::printf("one board alone                    %.2f s, exit status %d\n", one.seconds, one.status);
        std::printf("eight boards at once               %.2f s, exit status %d\n", eight.seconds, eight.status);
        // romsend-many ends when its last board has: each board took at most
        // the run's time.
        const int holding = own ? BoardsHoldingTheBios(dir, 0, 9) : 9;
        if (own) std::printf("boards whose BIOS area holds the BIOS: %d of 9\n", holding);
        std::printf("eight over one                     %.3f (target at most 1.15: %s)\n", ratio,
                    Verdict(ratio <= 1.15 && one.status == 0 && eight.status == 0 && holding == 9));
        std::printf("romsend-many's own CPU, eight      %.3f s = %.2f %% of one core (target under 2 %%: %s)\n",
                    eight.own_cpu, share, Verdict(share < 2.0));
        std::printf("its eight romsends' CPU            %.2f s (one alone: %.2f s)\n", eight.romsends_cpu,
                    one.romsends_cpu);
        result = one.status == 0 && eight.status == 0 && holding == 9 ? 0 : 1;
    }
    for (pid_t p : sims)
        if (p > 0) kill(p, SIGTERM);
    for (pid_t p : sims)
        if (p > 0) waitpid(p, nullptr, 0);
    fs::remove_all(dir);
    return result;
}
