// The PC the DOS program runs on (pc::Pc: a 486 whose conventional memory
// is its own and whose every other cycle goes to the simulated Torvane
// board) with what DOS and its BIOS add: the tick count at 0040:006CH
// following the board's clock (18.2 ticks a second), the services of the
// software interrupts, and the limit resets of DOSRUN_RESET_LIMITS.
// Instructions themselves cost no board time here.
#pragma once

#include <cstdint>

#include "pc.h"

namespace dosrun {

using pc::kConventionalTop;

// What serves the software interrupts (DOS and the BIOS).
class InterruptServices {
public:
    virtual ~InterruptServices() = default;
    virtual bool Serve(emulator::Cpu& cpu, uint8_t number) = 0;
};

class DosPc : public pc::Pc {
public:
    // resetLimits: every timer tick reloads DS, ES and GS with 64 KB limits,
    // as a driver that passes through protected mode in an interrupt does
    // (ResetLimitsSoon asks for one more between ticks).
    DosPc(board::Board& board, bool resetLimits);

    void SetServices(InterruptServices* services) { services_ = services; }

    uint32_t ReadMemory(uint32_t linear, unsigned bytes) override;
    bool SoftwareInterrupt(emulator::Cpu& cpu, uint8_t number) override;
    void AtInstructionBoundary(emulator::Cpu& cpu) override;

    void Attach(emulator::Cpu& cpu) { cpu_ = &cpu; }
    // The limits reset at the next instruction boundary with IF set, as at
    // a timer tick; the resets made so far.
    void ResetLimitsSoon();
    uint64_t limitResets() const { return limitResets_; }

protected:
    void AfterBoardCycle() override { Tick(); }

private:
    // Brings the tick count up to the board's clock; the ticks that passed
    // are delivered to the processor at the next instruction.
    void Tick();
    void RefreshTickCount();

    bool resetLimits_;
    InterruptServices* services_ = nullptr;
    emulator::Cpu* cpu_ = nullptr;
    uint64_t ticks_ = 0;            // timer ticks since the start
    uint64_t nextTickNs_;           // board time of the next tick
    uint64_t lastTickReadNs_ = ~uint64_t(0);
    bool resetDue_ = false;
    uint64_t limitResets_ = 0;
};

}  // namespace dosrun
