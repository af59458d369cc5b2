#include "dos_pc.h"

#include <cstring>

namespace dosrun {
namespace {

constexpr uint32_t kTickCount = 0x46C;      // 0040:006C, dword
constexpr uint32_t kMidnightFlag = 0x470;   // 0040:0070
constexpr uint32_t kTicksPerDay = 0x1800B0;

// Board time of the k-th tick of the 1193182 Hz / 65536 timer.
uint64_t TickTimeNs(uint64_t k) {
    unsigned __int128 ns = (unsigned __int128)k * 65536u * 1000000000u;
    return uint64_t((ns + 1193181u) / 1193182u);
}

}  // namespace

DosPc::DosPc(board::Board& board, bool resetLimits)
    : pc::Pc(board), resetLimits_(resetLimits), nextTickNs_(TickTimeNs(1)) {}

void DosPc::Tick() {
    const uint64_t now = board().NowNs();
    if (now < nextTickNs_) return;
    while (now >= nextTickNs_) nextTickNs_ = TickTimeNs(++ticks_ + 1);
    if (resetLimits_) ResetLimitsSoon();
}

void DosPc::ResetLimitsSoon() {
    if (!cpu_) return;
    resetDue_ = true;
    cpu_->CallAtNextInstruction();
}

void DosPc::RefreshTickCount() {
    uint32_t count = uint32_t(ticks_ % kTicksPerDay);
    std::memcpy(&Ram()[kTickCount], &count, 4);
    Ram()[kMidnightFlag] = ticks_ >= kTicksPerDay ? 1 : 0;
}

uint32_t DosPc::ReadMemory(uint32_t linear, unsigned bytes) {
    if (linear <= kMidnightFlag && linear + bytes > kTickCount) {
        // A program that reads the tick count again with nothing done on
        // the bus since is waiting for the clock: the board's time runs
        // on to the next tick.
        board::Board& b = board();
        if (linear <= kTickCount && b.NowNs() == lastTickReadNs_) b.Advance(nextTickNs_ - b.NowNs());
        Tick();
        RefreshTickCount();
        lastTickReadNs_ = b.NowNs();
    }
    return pc::Pc::ReadMemory(linear, bytes);
}

bool DosPc::SoftwareInterrupt(emulator::Cpu& cpu, uint8_t number) { return services_ && services_->Serve(cpu, number); }

// A timer tick (or the instruction count) with DOSRUN_RESET_LIMITS: the
// interrupt comes when the processor takes interrupts (IF set), and the
// driver's pass through protected mode leaves DS, ES and GS with 64 KB
// limits.
void DosPc::AtInstructionBoundary(emulator::Cpu& cpu) {
    if (!resetDue_) return;
    if (!(cpu.Flags() & emulator::InterruptFlag)) {
        cpu.CallAtNextInstruction();
        return;
    }
    resetDue_ = false;
    limitResets_++;
    for (emulator::Seg s : {emulator::Seg::Ds, emulator::Seg::Es, emulator::Seg::Gs}) cpu.SetLimit(s, 0xFFFF);
}

}  // namespace dosrun
