// The option-ROM call of the host build. The ROM's code runs on an
// emulated real-mode processor (libx86emu) whose memory is the simulated
// board's memory map and whose ports are the board's ports, so what the
// code does shows on the board and in its trace. This is the one file that
// includes the emulator's header.
//
// The call is made as the program makes it on the board: a far call to
// segment:offset+3 from a caller whose return address points at a HLT, so
// the ROM's far return ends the run there. The emulated processor lives for
// the whole run; its general registers, DS and ES are saved before each
// call and put back after it.
//
// Limits:
// - Software interrupts (INT n) return at once with the registers as they
//   are: the board has no BIOS or DOS services behind them.
// - A processor exception (divide error, invalid opcode, ...) ends the call.
// - A ROM that has not returned after RomInstructionLimit instructions is
//   stopped; so is one that halts elsewhere. Each case is reported on
//   standard error and the program goes on.
// - libx86emu steps SI/DI by 1 for word and dword INS/OUTS (plain IN and
//   OUT are right); no hardware interrupts are delivered.
#include <cinttypes>
#include <cstdio>

#include <x86emu.h>
#undef u8
#undef u16
#undef u32
#undef u64
#undef s8
#undef s16
#undef s32
#undef s64

#include "../machine.h"
#include "host_board.h"

namespace {

constexpr uint16_t kCallerSegment = 0x2000;  // the caller's return stub and stack, above the staging buffer
constexpr uint16_t kReturnStub = 0x0000;     // a HLT
constexpr uint16_t kStackTop = 0xFFFE;
constexpr uint8_t kHlt = 0xF4;
constexpr uint64_t kRomInstructionLimit = 10000000;

unsigned AccessWidth(unsigned type) {
    switch (type & 0xFF) {
    case X86EMU_MEMIO_16: return 2;
    case X86EMU_MEMIO_32: return 4;
    default: return 1;
    }
}

// Every memory and port access of the emulated code goes to the board.
unsigned BoardAccess(x86emu_t*, uint32_t address, uint32_t* value, unsigned type) {
    board::Board& b = HostBoard();
    unsigned width = AccessWidth(type);
    uint16_t port = uint16_t(address);
    switch (type & ~0xFFu) {
    case X86EMU_MEMIO_I:
        *value = width == 1 ? b.InByte(port) : width == 2 ? b.InWord(port) : b.InDword(port);
        return 0;
    case X86EMU_MEMIO_O:
        if (width == 1) b.OutByte(port, uint8_t(*value));
        else if (width == 2) b.OutWord(port, uint16_t(*value));
        else b.OutDword(port, *value);
        return 0;
    case X86EMU_MEMIO_W:
        for (unsigned i = 0; i < width; i++) b.WriteMemory(address + i, uint8_t(*value >> (8 * i)));
        return 0;
    default: {  // data read or instruction fetch
        uint32_t v = 0;
        for (unsigned i = 0; i < width; i++) v |= uint32_t(b.ReadMemory(address + i)) << (8 * i);
        *value = v;
        return 0;
    }
    }
}

// The exception that ended the current run (-1: none) and the address of
// the instruction that raised it.
int exceptionNumber = -1;
uint16_t exceptionCs, exceptionIp;

int Interrupt(x86emu_t* emu, uint8_t number, unsigned type) {
    if (type == INTR_TYPE_SOFT) return 1;  // INT n: handled, go on after it
    exceptionNumber = number;
    exceptionCs = emu->x86.saved_cs;
    exceptionIp = uint16_t(emu->x86.saved_eip);
    x86emu_stop(emu);
    return 1;
}

struct Emulator {
    x86emu_t* emu = nullptr;
    ~Emulator() {
        if (emu) x86emu_done(emu);
    }
    x86emu_t* Get() {
        if (!emu) {
            // No memory or port permissions of its own: every access goes
            // through BoardAccess, none to the host's real ports.
            emu = x86emu_new(0, 0);
            x86emu_set_memio_handler(emu, BoardAccess);
            x86emu_set_intr_handler(emu, Interrupt);
            x86emu_set_seg_register(emu, emu->x86.R_DS_SEL, kCallerSegment);
            x86emu_set_seg_register(emu, emu->x86.R_ES_SEL, kCallerSegment);
        }
        return emu;
    }
};
Emulator theEmulator;

struct SavedRegisters {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;
    uint16_t ds, es;
};

SavedRegisters Save(const x86emu_t* e) {
    const x86emu_regs_t& r = e->x86;
    return {r.R_EAX, r.R_EBX, r.R_ECX, r.R_EDX, r.R_ESI, r.R_EDI, r.R_EBP, r.R_ESP, r.R_DS, r.R_ES};
}

void Restore(x86emu_t* e, const SavedRegisters& s) {
    x86emu_regs_t& r = e->x86;
    r.R_EAX = s.eax, r.R_EBX = s.ebx, r.R_ECX = s.ecx, r.R_EDX = s.edx;
    r.R_ESI = s.esi, r.R_EDI = s.edi, r.R_EBP = s.ebp, r.R_ESP = s.esp;
    x86emu_set_seg_register(e, e->x86.R_DS_SEL, s.ds);
    x86emu_set_seg_register(e, e->x86.R_ES_SEL, s.es);
}

}  // namespace

void CallRomEntry(uint16_t segment, uint16_t offset) {
    board::Board& b = HostBoard();
    const uint16_t entry = uint16_t(offset + 3);
    b.NoteFarCall(segment, entry);
    x86emu_t* e = theEmulator.Get();
    const SavedRegisters saved = Save(e);

    // The caller: the HLT the far return comes back to, and the far call's
    // return address (CS, then IP) pushed on its stack.
    const uint32_t caller = uint32_t(kCallerSegment) * 16;
    b.WriteMemory(caller + kReturnStub, kHlt);
    const uint16_t sp = uint16_t(kStackTop - 4);
    b.WriteMemory(caller + sp + 2, uint8_t(kCallerSegment));
    b.WriteMemory(caller + sp + 3, uint8_t(kCallerSegment >> 8));
    b.WriteMemory(caller + sp + 0, uint8_t(kReturnStub));
    b.WriteMemory(caller + sp + 1, uint8_t(kReturnStub >> 8));

    x86emu_regs_t& r = e->x86;
    r.R_CR0 &= ~1u;  // real mode, whatever a previous ROM left
    x86emu_set_seg_register(e, r.R_SS_SEL, kCallerSegment);
    r.R_ESP = sp;
    x86emu_set_seg_register(e, r.R_CS_SEL, segment);
    r.R_EIP = entry;

    exceptionNumber = -1;
    const uint64_t startCount = r.R_TSC;
    e->max_instr = startCount + kRomInstructionLimit;
    x86emu_run(e, X86EMU_RUN_MAX_INSTR | X86EMU_RUN_NO_CODE);
    const uint64_t executed = r.R_TSC - startCount;
    b.Advance(executed * board::BusTiming::kInstruction);

    const uint16_t cs = r.R_CS, ip = r.R_IP;
    if (exceptionNumber >= 0) {
        std::fprintf(stderr,
                     "flashprog: the extension ROM raised processor exception %02XH at %04X:%04X; the call was ended\n",
                     unsigned(exceptionNumber), exceptionCs, exceptionIp);
    } else if (cs != kCallerSegment || ip != kReturnStub + 1) {
        if (executed >= kRomInstructionLimit)
            std::fprintf(stderr,
                         "flashprog: the extension ROM did not return within %" PRIu64
                         " instructions (stopped at %04X:%04X); the call was ended\n",
                         kRomInstructionLimit, cs, ip);
        else
            std::fprintf(stderr, "flashprog: the extension ROM halted at %04X:%04X without returning; the call was ended\n",
                         cs, uint16_t(ip - 1));
    }
    Restore(e, saved);
}
