// The board's processor side with --run-uploads: the emulated 486 in the
// PC model (conventional memory 0-9FFFFH of its own, the A20 gate), the
// simulated board behind it (board::Board over boardsim's flash), the
// 16550 UART at 3F8H, the monitor's far-return stub and stack, and the
// clock: every instruction costs kInstructionNs of board time on top of
// what its bus cycles cost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc.h"
#include "poll_loop.h"
#include "real_mode_cpu.h"
#include "torvane_board.h"
#include "uart_16550.h"

namespace boardsim {

class BoardMachine : public pc::Pc, public board::FlashListener {
public:
    // 50 ns an instruction: 20 million a second, what a 486 at 40 MHz
    // makes of simple real-mode code (about two clocks an instruction).
    static constexpr uint64_t kInstructionNs = board::BusTiming::kInstruction;
    // Where a program is started, and what it returns to: a HLT in the
    // monitor's ROM at F000:FFE0, on the monitor's stack below 0000:0700.
    static constexpr uint16_t kProgramSegment = 0x0070;
    static constexpr uint16_t kReturnSegment = 0xF000, kReturnOffset = 0xFFE0;
    static constexpr uint16_t kMonitorStackTop = 0x0700;

    enum class End {
        Running,   // the time limit was reached; the program goes on
        Returned,  // far return to the monitor
        Fault,     // a processor exception, an INT through an unset vector
        Hung,      // HLT with interrupts off: nothing will wake it
        Reset,     // port 92H bit 0: the board resets itself
    };

    // Takes a started board; its UART's clock is `uart_clock_hz`.
    explicit BoardMachine(std::unique_ptr<board::Board> board, uint32_t uart_clock_hz = Uart16550::kClockHz);
    ~BoardMachine() override;

    // A fresh processor at 0070:0000 on what memory holds, the UART as the
    // monitor leaves it.
    void StartProgram();
    // Runs until board time reaches `limit` or the program ends.
    End RunUntil(uint64_t limit);
    // What ended it (for the event log): "exception 0DH at 0070:0012", ...
    const std::string& end_text() const { return end_text_; }

    // Board time now, the instructions run since the last bus cycle included.
    uint64_t Now() const;
    Uart16550& uart() { return *uart_; }
    emulator::Cpu& cpu() { return *cpu_; }
    uint64_t instructions() const { return cpu_ ? cpu_->Instructions() : 0; }
    // Poll-loop turns taken as done without running them, since the start.
    uint64_t skipped_turns() const { return skipped_turns_; }
    // Off: every turn of a poll loop is run (to compare with what skipping gives).
    void set_skip_polls(bool on) { skip_polls_ = on; }

    // Told of each flash command (the board's log writes it).
    std::function<void(board::FlashCommand, uint32_t)> on_flash;

    uint32_t ReadMemory(uint32_t linear, unsigned bytes) override;
    void WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) override;
    uint32_t InPort(uint16_t port, unsigned bytes) override;
    void OutPort(uint16_t port, uint32_t value, unsigned bytes) override;
    bool SoftwareInterrupt(emulator::Cpu& cpu, uint8_t number) override;
    // All of conventional memory: nothing is kept there on reading.
    DirectMemory Direct() override { return {Ram(), 0, pc::kConventionalTop}; }
    void FlashCommandTaken(board::FlashCommand command, uint32_t address) override;

protected:
    void BeforeCycle() override { Sync(); }
    void AfterBoardCycle() override { ++board_cycles_; }

private:
    // Charges the instructions run since the last call to the board's clock.
    void Sync();
    void Finish(End end, const std::string& text);
    // After a UART read stopped the processor: the poll noted, and the
    // turns of a poll loop skipped up to `limit` when it is one.
    void TakePoll(uint64_t limit);

    std::unique_ptr<board::Board> board_;
    std::unique_ptr<emulator::Cpu> cpu_;
    uint32_t uart_clock_hz_;
    std::unique_ptr<Uart16550> uart_;
    uint64_t synced_ = 0;  // instructions already charged
    End end_ = End::Running;
    PollLoop loop_;
    bool poll_pending_ = false;
    PollState poll_;
    uint64_t board_cycles_ = 0, device_cycles_ = 0;
    uint64_t skipped_turns_ = 0;
    bool skip_polls_ = true;
    // While a program polls the UART, its memory cycles go through the
    // bus so that the poll loop sees them; back to direct memory once it
    // has not polled for a while.
    bool watching_ = false;
    uint64_t last_poll_instructions_ = 0;
    std::string end_text_;
};

}  // namespace boardsim
