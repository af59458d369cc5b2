// Entry of FLASHSAV.EXE: the DOS start (flashprog/dos/dos_start.cpp), the
// buffers (files move through the staging buffer), then the program.
#include "buffers.h"
#include "dos/dos.h"
#include "flashsave.h"

void DosStart() {
    char** argv;
    int argc = DosStartProgram("flashsave", argv);
    if (!SetUpBuffers()) DosFail("flashsave", ": not enough memory for the buffers\r\n");
    ProgramExit(uint8_t(FlashsaveMain(argc, argv, "FLASHSAV", "FLASHPRO")));
}
