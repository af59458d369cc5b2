#include "reset_program.h"

#include "board.h"

namespace boardsim {

void ResetProgram::enter(Time /*now*/) {
    board_.event("reset-program start");
    board_.return_to_monitor();
}

}  // namespace boardsim
