// The PC the DOS program runs on: a 486 whose conventional memory
// (0-9FFFFH) is the runner's own and whose every other memory cycle and
// every port cycle go to the simulated Torvane board, with its bus trace.
// The BIOS tick count at 0040:006CH follows the board's clock (18.2 ticks
// a second); instructions themselves cost no board time.
#pragma once

#include <cstdint>
#include <vector>

#include "real_mode_cpu.h"
#include "torvane_board.h"

namespace dosrun {

constexpr uint32_t kConventionalTop = 0xA0000;

// What serves the software interrupts (DOS and the BIOS).
class InterruptServices {
public:
    virtual ~InterruptServices() = default;
    virtual bool Serve(emulator::Cpu& cpu, uint8_t number) = 0;
};

class Pc : public emulator::Bus {
public:
    // resetLimits: every timer tick reloads DS, ES and GS with 64 KB limits,
    // as a driver that passes through protected mode in an interrupt does
    // (ResetLimitsSoon asks for one more between ticks).
    Pc(board::Board& board, bool resetLimits);

    void SetServices(InterruptServices* services) { services_ = services; }
    board::Board& board() { return board_; }

    // Conventional memory, as DOS's services reach it.
    uint8_t* Ram() { return ram_.data(); }
    uint8_t Byte(uint32_t linear) { return ReadMemory(linear, 1); }
    uint16_t Word(uint32_t linear) { return uint16_t(ReadMemory(linear, 2)); }
    void SetByte(uint32_t linear, uint8_t v) { WriteMemory(linear, v, 1); }
    void SetWord(uint32_t linear, uint16_t v) { WriteMemory(linear, v, 2); }

    uint32_t ReadMemory(uint32_t linear, unsigned bytes) override;
    void WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) override;
    uint32_t InPort(uint16_t port, unsigned bytes) override;
    void OutPort(uint16_t port, uint32_t value, unsigned bytes) override;
    const uint8_t* PlainMemory(uint32_t linear, unsigned length) override;
    DirectMemory Direct() override;
    bool SoftwareInterrupt(emulator::Cpu& cpu, uint8_t number) override;
    void DescriptorTableLoaded(uint32_t base, uint16_t limit) override;
    void Cr0Written(uint32_t value) override;
    void FsLoaded(uint16_t selector, bool protectedMode) override;
    void CachesFlushed() override;
    void AtInstructionBoundary(emulator::Cpu& cpu) override;

    void Attach(emulator::Cpu& cpu) { cpu_ = &cpu; }
    // The limits reset at the next instruction boundary with IF set, as at
    // a timer tick; the resets made so far.
    void ResetLimitsSoon();
    uint64_t limitResets() const { return limitResets_; }

private:
    uint32_t BoardAddress(uint32_t linear) const;
    // Brings the tick count up to the board's clock; the ticks that passed
    // are delivered to the processor at the next instruction.
    void Tick();
    void RefreshTickCount();

    board::Board& board_;
    bool resetLimits_;
    std::vector<uint8_t> ram_;
    InterruptServices* services_ = nullptr;
    emulator::Cpu* cpu_ = nullptr;
    bool a20Open_ = false;
    uint64_t ticks_ = 0;            // timer ticks since the start
    uint64_t nextTickNs_;           // board time of the next tick
    uint64_t lastTickReadNs_ = ~uint64_t(0);
    bool resetDue_ = false;
    uint64_t limitResets_ = 0;
};

}  // namespace dosrun
