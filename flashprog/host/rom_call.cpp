// The option-ROM call of the host build.
#include <cstdio>

#include "../machine.h"
#include "host_board.h"

void CallRomEntry(uint16_t segment, uint16_t offset) {
    HostBoard().NoteFarCall(segment, uint16_t(offset + 3));
    std::fprintf(stderr, "flashprog: this build cannot execute option-ROM code; the call was not made\n");
}
