// The start of a program of the DOS build, after start.S has set the
// segments, the stack and the BSS, shared by every program's DosStart:
// checks that the processor is in real mode, gives back the memory the
// program does not use, runs the static constructors and splits the
// command line.
#include "dos.h"

extern "C" {
uint16_t DosPspSegment;
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
}

namespace {

enum : uint16_t { StandardError = 2 };

bool InVirtual8086Mode() {
    uint16_t status;
    asm("smsw %0" : "=r"(status));
    return (status & 1) != 0;  // protection enabled: a memory manager runs DOS in virtual-8086 mode
}

void WriteError(const char* text) {
    uint16_t n = 0;
    while (text[n]) n++;
    DosWriteHandle(StandardError, text, n);
}

// The command tail at PSP:80H (its length, then the text and a CR), split
// at blanks and tabs.
char commandTail[128];
char* arguments[64];

int SplitCommandLine(const char* programName) {
    uint8_t length = PeekByte(DosPspSegment, 0x80);
    if (length > 126) length = 126;
    for (uint8_t i = 0; i < length; i++) commandTail[i] = char(PeekByte(DosPspSegment, uint16_t(0x81 + i)));
    commandTail[length] = 0;
    int count = 0;
    arguments[count++] = const_cast<char*>(programName);
    char* p = commandTail;
    for (;;) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (*p == 0 || *p == '\r') {
            *p = 0;
            break;
        }
        if (count < 63) arguments[count++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') p++;
        if (*p == '\r') *p = 0;
    }
    arguments[count] = nullptr;
    return count;
}

}  // namespace

void DosFail(const char* programName, const char* message) {
    WriteError(programName);
    WriteError(message);
    ProgramExit(2);
}

int DosStartProgram(const char* programName, char**& argv) {
    if (InVirtual8086Mode())
        DosFail(programName, ": the processor runs in virtual-8086 mode (a memory manager is loaded);"
                             " start DOS without it\r\n");
    // Keep the program's own memory (PSP, code, the 64 KB data segment);
    // the rest goes back to DOS for the buffers.
    DosRegs = DosRegisters{};
    DosRegs.es = DosPspSegment;
    DosRegs.ds = DosDataSegment();
    DosRegs.bx = uint16_t(DosDataSegment() + 0x1000 - DosPspSegment);
    DosCall(0x4A);
    for (void (**constructor)() = __init_array_start; constructor != __init_array_end; constructor++) (*constructor)();
    argv = arguments;
    return SplitCommandLine(programName);
}
