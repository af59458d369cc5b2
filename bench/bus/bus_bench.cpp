// Throughput of the simulated bus as flashprog's machine access drives it:
// port reads and writes, and byte reads and writes through the flash
// window, with the trace off. Prints accesses per second of real time.
#include <chrono>
#include <cstdio>
#include <string>

#include "host/host_board.h"
#include "platform.h"
#include "../support/verdict.h"

namespace {

template <typename F>
double MillionsPerSecond(uint64_t count, F&& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(count) / seconds / 1e6;
}

}  // namespace

int main() {
    board::BoardSettings settings;
    std::string error;
    if (!HostBoard().Start(settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Open a 64 KB window at D0000H onto the flash (chip select 0, writable).
    OutByte(0x218, 0x26), OutDword(0x21A, 0xD0000);
    OutByte(0x218, 0x2E), OutDword(0x21A, 0xF30000);
    OutByte(0x218, 0x2A), OutDword(0x21A, 0xF000);
    OutByte(0x218, 0x5A), OutWord(0x21A, 0x0001);

    const uint64_t n = 50'000'000;
    volatile uint32_t sink = 0;
    double ports = MillionsPerSecond(n, [&] {
        for (uint64_t i = 0; i < n / 2; i++) {
            OutByte(0x218, uint8_t(i));
            sink = sink + InByte(0x219);
        }
    });
    double windowReads = MillionsPerSecond(n, [&] {
        uint32_t s = 0;
        for (uint64_t i = 0; i < n; i++) s += PeekByte(0xD000, uint16_t(i));
        sink = s;
    });
    double ramReads = MillionsPerSecond(n, [&] {
        uint32_t s = 0;
        for (uint64_t i = 0; i < n; i++) s += PeekByte(0x2000, uint16_t(i));
        sink = s;
    });
    double windowWrites = MillionsPerSecond(n / 5, [&] {
        for (uint64_t i = 0; i < n / 5; i++) PokeByte(0xD000, uint16_t(i), 0xFF);
    });
    (void)sink;
    const auto& c = HostBoard().counters();
    const double kTarget = 50;  // million simple accesses a second
    std::printf("simulated bus, trace off (target: at least 50 million simple accesses a second)\n");
    std::printf("  port index write + data read : %7.1f million accesses/s  %s\n", ports, Verdict(ports >= kTarget));
    std::printf("  byte reads through the window: %7.1f million accesses/s  %s\n", windowReads,
                Verdict(windowReads >= kTarget));
    std::printf("  byte reads of ordinary RAM   : %7.1f million accesses/s  %s\n", ramReads, Verdict(ramReads >= kTarget));
    std::printf("  byte writes through the window: %6.1f million accesses/s  %s\n", windowWrites,
                Verdict(windowWrites >= kTarget));
    std::printf("  modelled board time: %.3f s for %llu port and %llu memory accesses\n", double(HostBoard().NowNs()) / 1e9,
                (unsigned long long)(c.portReads + c.portWrites), (unsigned long long)(c.memoryReads + c.memoryWrites));
    return 0;
}
