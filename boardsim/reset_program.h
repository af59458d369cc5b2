// The reset program: started after the flash has been written; the board
// notes it and the monitor takes the line again.
#pragma once

#include "program.h"

namespace boardsim {

class ResetProgram : public Program {
public:
    explicit ResetProgram(SerialBoard& board) : Program(board) {}
    void Enter(Time now) override;
    void OnByte(uint8_t, Time) override {}
};

}  // namespace boardsim
