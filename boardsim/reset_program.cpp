/*
 * Logs its start and at once asks for the monitor back.
 */
#include "reset_program.h"

#include "serial_board.h"

namespace boardsim {

void ResetProgram::Enter(Time /*now*/) {
    board_.Event("reset-program start");
    board_.ReturnToMonitor();
}

}  // namespace boardsim
