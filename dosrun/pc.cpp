#include "pc.h"

#include <cstring>

namespace dosrun {
namespace {

constexpr uint32_t kOneMegabyte = 0x100000;
constexpr uint32_t kTickCount = 0x46C;      // 0040:006C, dword
constexpr uint32_t kMidnightFlag = 0x470;   // 0040:0070
constexpr uint32_t kTicksPerDay = 0x1800B0;
constexpr unsigned kSlack = 16;             // decoding may look past the end of conventional memory

// Board time of the k-th tick of the 1193182 Hz / 65536 timer.
uint64_t TickTimeNs(uint64_t k) {
    unsigned __int128 ns = (unsigned __int128)k * 65536u * 1000000000u;
    return uint64_t((ns + 1193181u) / 1193182u);
}

}  // namespace

Pc::Pc(board::Board& board, bool resetLimits)
    : board_(board), resetLimits_(resetLimits), ram_(kConventionalTop + kSlack, 0), nextTickNs_(TickTimeNs(1)) {}

uint32_t Pc::BoardAddress(uint32_t linear) const { return a20Open_ ? linear : linear & ~kOneMegabyte; }

void Pc::Tick() {
    const uint64_t now = board_.NowNs();
    if (now < nextTickNs_) return;
    while (now >= nextTickNs_) nextTickNs_ = TickTimeNs(++ticks_ + 1);
    if (resetLimits_) ResetLimitsSoon();
}

void Pc::ResetLimitsSoon() {
    if (!cpu_) return;
    resetDue_ = true;
    cpu_->CallAtNextInstruction();
}

void Pc::RefreshTickCount() {
    uint32_t count = uint32_t(ticks_ % kTicksPerDay);
    std::memcpy(&ram_[kTickCount], &count, 4);
    ram_[kMidnightFlag] = ticks_ >= kTicksPerDay ? 1 : 0;
}

uint32_t Pc::ReadMemory(uint32_t linear, unsigned bytes) {
    if (linear + bytes <= kConventionalTop) {
        if (linear <= kMidnightFlag && linear + bytes > kTickCount) {
            // A program that reads the tick count again with nothing done on
            // the bus since is waiting for the clock: the board's time runs
            // on to the next tick.
            if (linear <= kTickCount && board_.NowNs() == lastTickReadNs_) board_.Advance(nextTickNs_ - board_.NowNs());
            Tick();
            RefreshTickCount();
            lastTickReadNs_ = board_.NowNs();
        }
        uint32_t v = 0;
        std::memcpy(&v, &ram_[linear], bytes);
        return v;
    }
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; i++) {
        uint32_t a = BoardAddress(linear + i);
        uint8_t b = a < kConventionalTop ? ram_[a] : board_.ReadMemory(a);
        v |= uint32_t(b) << (8 * i);
    }
    Tick();
    return v;
}

void Pc::WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) {
    if (linear + bytes <= kConventionalTop) {
        std::memcpy(&ram_[linear], &value, bytes);
        return;
    }
    for (unsigned i = 0; i < bytes; i++) {
        uint32_t a = BoardAddress(linear + i);
        if (a < kConventionalTop) ram_[a] = uint8_t(value >> (8 * i));
        else board_.WriteMemory(a, uint8_t(value >> (8 * i)));
    }
    Tick();
}

uint32_t Pc::InPort(uint16_t port, unsigned bytes) {
    uint32_t v = bytes == 1 ? board_.InByte(port) : bytes == 2 ? board_.InWord(port) : board_.InDword(port);
    Tick();
    return v;
}

void Pc::OutPort(uint16_t port, uint32_t value, unsigned bytes) {
    if (bytes == 1) board_.OutByte(port, uint8_t(value));
    else if (bytes == 2) board_.OutWord(port, uint16_t(value));
    else board_.OutDword(port, value);
    if (port == 0x92) a20Open_ = (value & 2) != 0;
    Tick();
}

const uint8_t* Pc::PlainMemory(uint32_t linear, unsigned length) {
    return linear + length <= kConventionalTop + kSlack ? &ram_[linear] : nullptr;
}

// Conventional memory above the vector table and the BIOS data area (whose
// tick count is kept on reading) needs no call per cycle.
Pc::DirectMemory Pc::Direct() { return {&ram_[0x1000], 0x1000, kConventionalTop}; }

bool Pc::SoftwareInterrupt(emulator::Cpu& cpu, uint8_t number) { return services_ && services_->Serve(cpu, number); }

void Pc::DescriptorTableLoaded(uint32_t base, uint16_t limit) {
    uint8_t descriptors[16];
    for (unsigned i = 0; i < sizeof descriptors; i++) descriptors[i] = uint8_t(ReadMemory(base + i, 1));
    board_.LoadDescriptorTable(base, limit, descriptors);
}

void Pc::Cr0Written(uint32_t value) { board_.WriteCr0(value); }

// Only a load in protected mode changes the limit the board records (the
// real-mode reload that follows keeps it).
void Pc::FsLoaded(uint16_t selector, bool protectedMode) {
    if (protectedMode) board_.LoadFs(selector);
}

void Pc::CachesFlushed() {
    board_.FlushCaches();
    Tick();
}

// A timer tick (or the instruction count) with DOSRUN_RESET_LIMITS: the
// interrupt comes when the processor takes interrupts (IF set), and the
// driver's pass through protected mode leaves DS, ES and GS with 64 KB
// limits.
void Pc::AtInstructionBoundary(emulator::Cpu& cpu) {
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
