// The reset program: started after the flash has been written; the board
// notes it and the monitor takes the line again.
#pragma once

#include "program.h"

namespace boardsim {

class ResetProgram : public Program {
public:
    explicit ResetProgram(Board& board) : Program(board) {}
    void enter(Time now) override;
    void on_byte(uint8_t, Time) override {}
};

}  // namespace boardsim
