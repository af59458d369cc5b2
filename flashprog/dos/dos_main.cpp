// Entry of FLASHPRO.EXE: the DOS start (dos_start.cpp), the buffers, then
// the program.
#include "../buffers.h"
#include "../flashprog.h"
#include "dos.h"

void DosStart() {
    char** argv;
    int argc = DosStartProgram("flashprog", argv);
    if (!SetUpBuffers()) DosFail("flashprog", ": not enough memory for the buffers\r\n");
    ProgramExit(uint8_t(FlashprogMain(argc, argv)));
}
