// Entry of FLASHSAV.EXE: the DOS start (flashprog/dos/dos_start.cpp), then
// the program. It needs neither of flashprog's buffers.
#include "dos/dos.h"
#include "flashsave.h"
#include "machine.h"

void DosStart() {
    char** argv;
    int argc = DosStartProgram("flashsave", FlatDescriptorTable, argv);
    ProgramExit(uint8_t(FlashsaveMain(argc, argv)));
}
