// Inside the emulated processor: the library's machine state and what the
// mends carry from one instruction to the next. Only the emulator's own
// files include this (it brings in the library's header and its macros).
#pragma once

#include <x86emu.h>
#undef u8
#undef u16
#undef u32
#undef u64
#undef s8
#undef s16
#undef s32
#undef s64

#include "real_mode_cpu.h"

namespace emulator {

struct Cpu::State {
    x86emu_t* emu = nullptr;
    // A shift whose count in CL was masked to 5 bits for the library: CL's
    // value to put back once it has run.
    bool restoreCl = false;
    uint8_t savedCl = 0;
    // A processor event to report once the instruction has run.
    enum class Event : uint8_t { None, DescriptorTable, Cr0, Fs } event = Event::None;
    bool fsInProtectedMode = false;
};

// The instructions libx86emu gets wrong, put right in its code handler,
// which runs before every instruction (mends.cpp).
struct Mends {
    // Finishes what the previous instruction left (CL, processor events),
    // then runs the instructions the library would get wrong, one after
    // the other, until the next one is for the library. True stops the run.
    static bool BeforeInstruction(Cpu& cpu);
    static void FinishPrevious(Cpu& cpu);
};

}  // namespace emulator
