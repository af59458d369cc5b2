// Pieces shared by the DOS platform files: the register block of the
// interrupt calls, the segments the program runs in, and the routines of
// start.S.
#pragma once

#include <stdint.h>

#include "../platform.h"

struct DosRegisters {
    uint16_t ax, bx, cx, dx, si, di, ds, es, flags;
};

enum : uint16_t { CarryFlag = 0x0001 };

extern "C" {
extern DosRegisters DosRegs;
extern uint16_t DosPspSegment;
extern uint16_t FarTarget[2];
extern uint16_t DataSegment;  // in the code segment: read it through DosDataSegment()

void DosInterrupt21();
void BiosInterrupt10();
void DosBreakEntry();
void DosCallFar(uint16_t segment, uint16_t offset);
void DosLoadFlatFs(const FlatDescriptorBlock* table);
[[noreturn]] void DosStart();
[[noreturn]] void DosBreak();
}

// The start of a program (dos_start.cpp), which each program's DosStart
// calls first: checks the processor's mode, shrinks the program's memory
// block, runs the static constructors; argv gets the arguments (argv[0]
// programName); the result is their count.
int DosStartProgram(const char* programName, char**& argv);
// Writes programName and message on standard error and ends with status 2.
[[noreturn]] void DosFail(const char* programName, const char* message);

uint16_t DosDataSegment();
uint16_t DosCodeSegment();

// The real-mode segment:offset of a pointer into the data segment,
// normalised to an offset below 16.
void DosFarPointer(const void* pointer, uint16_t& segment, uint16_t& offset);

// Calls interrupt 21h with AH = function and the other registers as set in
// DosRegs beforehand; false when DOS reports an error (carry set).
bool DosCall(uint8_t function);

// Writes bytes to a DOS handle without the console's break check paths.
void DosWriteHandle(uint16_t handle, const char* text, uint16_t length);
