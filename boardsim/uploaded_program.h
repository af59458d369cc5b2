// A program uploaded to 0070:0000 and started with "g 70:0" under
// --run-uploads: it runs on the board's emulated processor (BoardMachine)
// and has the line through the board's UART until it returns far to the
// monitor. Board time follows the line's clock: the processor runs at most
// a slice ahead of it, bytes reach the UART at the UART's own pace, and the
// UART's frames leave at the times it sends them.
#pragma once

#include <cstdint>

#include "board_machine.h"
#include "program.h"

namespace boardsim {

class UploadedProgram : public Program {
public:
    UploadedProgram(SerialBoard& board, BoardMachine& machine);

    void Enter(Time now) override;
    void OnByte(uint8_t byte, Time now) override;
    void OnTime(Time now) override;
    Time Wakeup() const override;
    void OnReset() override;
    void OnHostFlush(Time now) override;

private:
    enum class State { Running, Stopped, Done };

    uint64_t BoardAt(Time t) const;
    Time WallAt(uint64_t board_ns) const;
    // True when the bytes are garbled: both ends' speeds differ, or the
    // host's is more than the line carries; an event when that begins.
    bool SpeedsDiffer();
    void Transmit(uint8_t byte, uint64_t start, uint64_t frame_ns);
    void FlashCommand(board::FlashCommand command, uint32_t address);
    void NoteProgrammed();
    void Ended(BoardMachine::End end);

    BoardMachine& machine_;
    State state_ = State::Running;
    Time wall_base_{};
    uint64_t board_base_ = 0;
    uint64_t programmed_ = 0;           // flash bytes programmed since the last summary
    uint32_t programmed_first_ = 0;
    uint32_t mismatch_host_ = 0, mismatch_uart_ = 0;  // the speeds of the last mismatch noted
    bool beyond_line_ = false;          // the host's speed is above --line-max-speed (noted)
    bool heard_host_ = false;           // a byte came from the host since the start
};

}  // namespace boardsim
