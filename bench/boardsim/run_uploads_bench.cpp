// boardsim --run-uploads, three figures beside their targets:
// - the emulated instruction rate: a program of simple instructions
//   (spin.bin), its instructions (from the "program returned" event) per
//   second of wall time and of boardsim's processor time;
// - boardsim's processor while a program waits for a byte on an idle line
//   (echo.bin in its LSR loop, 5 s): target under 5% of one core;
// - boardsim's processor while a program takes bytes at 115,200 bit/s
//   (sink.bin, reading every byte within the FIFO's time, 5 s of bytes
//   sent as fast as the line takes them): no byte lost, no overrun.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "upload.h"
#include "verdict.h"

using namespace std::chrono;

namespace {

// boardsim's user and system time so far, in seconds.
double ProcessorSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; i++) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

bool Start(Sim& sim, const std::string& name) {
    Bytes file = read_file(std::string(BOARDSIM_PROGRAMS) + "/" + name + ".bin");
    if (file.empty() || !sim.start({"--run-uploads", "--timeout", "120"}) || !sim.connect() ||
        !upload(sim, name + ".bin", file) || !sim.set_speed(115200)) {
        std::printf("%s: could not be started on the board\n", name.c_str());
        return false;
    }
    sim.send("g 70:0\r");
    sim.receive_until("g 70:0\r\n", milliseconds(1000));
    return true;
}

uint64_t ReturnedInstructions(const Sim& sim) {
    for (const std::string& e : sim.events()) {
        unsigned long long n = 0;
        if (std::sscanf(e.c_str(), "program returned after %llu instructions", &n) == 1) return n;
    }
    return 0;
}

}  // namespace

int main() {
    bool all = true;
    {
        Sim sim;
        if (!Start(sim, "spin")) return 1;
        double cpu0 = ProcessorSeconds(sim.pid());
        auto t0 = steady_clock::now();
        std::string done = text_of(sim.receive_until("done\r\n\r\n:", milliseconds(30000)));
        double wall = duration<double>(steady_clock::now() - t0).count();
        double cpu = ProcessorSeconds(sim.pid()) - cpu0;
        uint64_t n = ReturnedInstructions(sim);
        bool ok = done == "done\r\n\r\n:" && n > 12000000;
        double rate = cpu > 0 ? double(n) / cpu : 0;
        std::printf("instruction rate: %" PRIu64 " instructions in %.2f s wall (%.1f million a second; the board's "
                    "budget is 20 million), %.2f s of boardsim's processor: %.1f million a second of host time "
                    "(target: at least 20 million, the budget, so that a busy program keeps pace) %s\n",
                    n, wall, n / wall / 1e6, cpu, rate / 1e6, Verdict(ok && rate >= 20e6));
        all = all && ok && rate >= 20e6;
    }
    {
        Sim sim;
        if (!Start(sim, "echo")) return 1;
        sim.receive_until("echo ready\r\n", milliseconds(2000));
        sim.receive_quiet(milliseconds(200));
        double cpu0 = ProcessorSeconds(sim.pid());
        sleep(5);
        double share = (ProcessorSeconds(sim.pid()) - cpu0) / 5.0;
        sim.send("xq");
        bool ok = text_of(sim.receive_until("bye\r\n:", milliseconds(2000))) == "xbye\r\n:";
        std::printf("idle line: a program waiting for a byte for 5 s used %.2f%% of one core (target: under 5%%) %s\n",
                    100 * share, Verdict(ok && share < 0.05));
        all = all && ok && share < 0.05;
    }
    {
        Sim sim;
        if (!Start(sim, "sink")) return 1;
        sim.receive_until("sink\r\n", milliseconds(2000));
        const unsigned units = 225;  // 57,600 bytes: 5 s at 115,200 bit/s
        sim.send(Bytes{uint8_t(units), uint8_t(units >> 8)});
        double cpu0 = ProcessorSeconds(sim.pid());
        auto t0 = steady_clock::now();
        sim.send(pattern(units * 256));
        std::string got = text_of(sim.receive_until("\r\n:", milliseconds(20000)));
        double wall = duration<double>(steady_clock::now() - t0).count();
        double share = (ProcessorSeconds(sim.pid()) - cpu0) / wall;
        std::string expected = "got " + std::to_string(units * 256) + " oe 0\r\n\r\n:";
        bool ok = got == expected;
        std::printf("115,200 bit/s: %u bytes taken in %.2f s (%.0f bytes a second; the line's 11,520), %s, "
                    "boardsim used %.1f%% of one core (target: every byte, no overrun) %s\n",
                    units * 256, wall, units * 256 / wall, got.substr(0, got.find('\r')).c_str(), 100 * share,
                    Verdict(ok));
        all = all && ok;
    }
    return all ? 0 : 1;
}
