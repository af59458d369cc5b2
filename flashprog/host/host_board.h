// The simulated board that the host build's machine access drives.
#pragma once

#include "torvane_board.h"

board::Board& HostBoard();
