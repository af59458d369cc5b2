// What libx86emu 3.5 gets wrong, put right before the library runs the
// instruction (its code handler runs before every instruction):
// - Shifts and rotates by CL (D2, D3, SHLD/SHRD 0F A5/AD) with CL of 32
//   or more give 0; a real processor uses CL modulo 32. CL is masked for
//   the library's run and put back afterwards. (Not mended: a shift of
//   CX/ECX itself by a CL of 32 or more, which would need the count and
//   the operand in the one register.)
// - INS/OUTS (6C-6F) step SI/DI by 1 for words and dwords: run here.
// - LOOP/LOOPE/LOOPNE/JCXZ (E0-E3) with a 32-bit address size count in CX
//   instead of ECX: run here.
// - CPUID (0F A2) raises invalid opcode: run here (a 486 with CPUID).
// Also noted here for the bus: LGDT, MOV CR0, loads of FS and WBINVD.
// (X86EMU_RUN_NO_CODE, which stops at the bytes 00 00, is simply not used.)
#include "cpu_state.h"

namespace emulator {
namespace {

struct Decoded {
    unsigned length = 0;     // prefixes and opcode bytes so far
    bool operand32 = false;
    bool address32 = false;
    int segment = -1;        // a segment override, or -1
    bool repeat = false;     // F2 or F3
};

Decoded Prefixes(const uint8_t* code, bool code32) {
    Decoded d;
    d.operand32 = d.address32 = code32;
    for (; d.length < 14; d.length++) {
        switch (code[d.length]) {
        case 0x26: d.segment = int(Seg::Es); break;
        case 0x2E: d.segment = int(Seg::Cs); break;
        case 0x36: d.segment = int(Seg::Ss); break;
        case 0x3E: d.segment = int(Seg::Ds); break;
        case 0x64: d.segment = int(Seg::Fs); break;
        case 0x65: d.segment = int(Seg::Gs); break;
        case 0x66: d.operand32 = !code32; break;
        case 0x67: d.address32 = !code32; break;
        case 0xF0: break;
        case 0xF2: case 0xF3: d.repeat = true; break;
        default: return d;
        }
    }
    return d;
}

// True when a ModR/M memory operand's address uses ECX (then CL cannot be
// changed under it).
bool AddressUsesEcx(const uint8_t* modrm, bool address32) {
    unsigned mod = modrm[0] >> 6, rm = modrm[0] & 7;
    if (mod == 3 || !address32) return false;  // a register, or 16-bit addressing (never CX)
    if (rm == 1) return true;
    if (rm != 4) return false;
    unsigned sib = modrm[1];
    return (sib & 7) == 1 || ((sib >> 3) & 7) == 1;
}

}  // namespace

void Mends::FinishPrevious(Cpu& cpu) {
    Cpu::State& s = *cpu.state_;
    x86emu_regs_t& x = s.emu->x86;
    if (s.restoreCl) {
        x.R_CL = s.savedCl;
        s.restoreCl = false;
    }
    Cpu::State::Event event = s.event;
    s.event = Cpu::State::Event::None;
    if (cpu.exceptionNumber_ >= 0) return;  // the instruction did not complete
    switch (event) {
    case Cpu::State::Event::None: break;
    case Cpu::State::Event::DescriptorTable: cpu.bus_.DescriptorTableLoaded(x.R_GDT_BASE, uint16_t(x.R_GDT_LIMIT)); break;
    case Cpu::State::Event::Cr0: cpu.bus_.Cr0Written(x.R_CR0); break;
    case Cpu::State::Event::Fs: cpu.bus_.FsLoaded(x.R_FS, s.fsInProtectedMode); break;
    }
}

namespace {

// INS/OUTS, once or with REP, as the processor does them: SI or DI steps
// by the width. False (with the exception noted) on a limit violation.
bool StringPortIo(Cpu& cpu, Bus& bus, uint8_t opcode, const Decoded& d) {
    unsigned width = (opcode & 1) ? (d.operand32 ? 4 : 2) : 1;
    bool input = opcode <= 0x6D;
    Reg index = input ? Reg::Edi : Reg::Esi;
    Seg seg = input ? Seg::Es : (d.segment >= 0 ? Seg(d.segment) : Seg::Ds);
    uint32_t mask = d.address32 ? 0xFFFFFFFFu : 0xFFFFu;
    int32_t step = (cpu.Flags() & DirectionFlag) ? -int32_t(width) : int32_t(width);
    uint16_t port = cpu.Get16(Reg::Edx);
    for (;;) {
        uint32_t count = cpu.Get(Reg::Ecx) & mask;
        if (d.repeat && count == 0) return true;
        uint32_t offset = cpu.Get(index) & mask;
        if (offset + width - 1 > cpu.Limit(seg)) return false;
        uint32_t linear = cpu.Base(seg) + offset;
        if (input) bus.WriteMemory(linear, bus.InPort(port, width), width);
        else bus.OutPort(port, bus.ReadMemory(linear, width), width);
        cpu.Set(index, (cpu.Get(index) & ~mask) | ((offset + uint32_t(step)) & mask));
        if (!d.repeat) return true;
        cpu.Set(Reg::Ecx, (cpu.Get(Reg::Ecx) & ~mask) | ((count - 1) & mask));
    }
}

// LOOP, LOOPE, LOOPNE and JCXZ with the count in ECX; returns the next EIP.
uint32_t LoopWithEcx(Cpu& cpu, uint8_t opcode, int8_t displacement, uint32_t next, bool operand32) {
    uint32_t count = cpu.Get(Reg::Ecx);
    bool zero = (cpu.Flags() & ZeroFlag) != 0;
    bool jump;
    if (opcode == 0xE3) {
        jump = count == 0;
    } else {
        cpu.Set(Reg::Ecx, --count);
        jump = count != 0 && (opcode == 0xE2 || (opcode == 0xE1 ? zero : !zero));
    }
    if (!jump) return next;
    uint32_t target = next + uint32_t(int32_t(displacement));
    return operand32 ? target : (target & 0xFFFF);
}

// CPUID of a 486-class processor without an FPU: leaf 0 (highest leaf 1,
// the maker's string), leaf 1 (family 4, model 8); other leaves 0.
void Cpuid(Cpu& cpu) {
    static const char kMaker[] = "TorvaneSoC86";
    auto word = [](int at) {
        return uint32_t(uint8_t(kMaker[at])) | uint32_t(uint8_t(kMaker[at + 1])) << 8 |
               uint32_t(uint8_t(kMaker[at + 2])) << 16 | uint32_t(uint8_t(kMaker[at + 3])) << 24;
    };
    uint32_t leaf = cpu.Get(Reg::Eax);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (leaf == 0) a = 1, b = word(0), d = word(4), c = word(8);
    else if (leaf == 1) a = 0x00000480;
    cpu.Set(Reg::Eax, a), cpu.Set(Reg::Ebx, b), cpu.Set(Reg::Ecx, c), cpu.Set(Reg::Edx, d);
}

}  // namespace

bool Mends::BeforeInstruction(Cpu& cpu) {
    FinishPrevious(cpu);
    Cpu::State& s = *cpu.state_;
    x86emu_t* e = s.emu;
    x86emu_regs_t& x = e->x86;
    for (;;) {
        if (cpu.boundaryCallWanted_) {
            cpu.boundaryCallWanted_ = false;
            cpu.bus_.AtInstructionBoundary(cpu);
            if (cpu.stopRequested_) return true;
        }
        const bool code32 = ACC_D(x.R_CS_ACC);
        const uint32_t ip = x.R_EIP;
        const uint32_t at = x.R_CS_BASE + ip;
        const Bus::DirectMemory& direct = cpu.direct_;
        const uint8_t* code = at >= direct.start && at + 16 <= direct.end ? direct.base + (at - direct.start)
                                                                         : cpu.bus_.PlainMemory(at, 16);
        if (!code) return false;
        Decoded d = Prefixes(code, code32);
        const uint8_t* op = code + d.length;
        unsigned length;  // of an instruction run here
        switch (op[0]) {
        case 0xD2:
        case 0xD3:
        case 0x0F:
            if (op[0] == 0x0F) {
                switch (op[1]) {
                case 0xA5:
                case 0xAD: op++; break;  // SHLD/SHRD by CL: masked below
                case 0xA2: Cpuid(cpu), length = d.length + 2; goto ran;
                case 0x09: cpu.bus_.CachesFlushed(), length = d.length + 2; goto ran;
                case 0x01:
                    if (((op[2] >> 3) & 7) == 2) s.event = Cpu::State::Event::DescriptorTable;  // LGDT
                    return false;
                case 0x22:
                    if (((op[2] >> 3) & 7) == 0) s.event = Cpu::State::Event::Cr0;  // MOV CR0, r32
                    return false;
                case 0xA1:  // POP FS
                case 0xB4:  // LFS
                    s.event = Cpu::State::Event::Fs;
                    s.fsInProtectedMode = x.R_CR0 & 1;
                    return false;
                default: return false;
                }
            }
            // Not when CL's own register is an operand (ModR/M 11 xxx 001, or
            // SHLD/SHRD's source xx 001 xxx) or in the address.
            if ((x.R_CL & 0xE0) && (op[1] & 0xC7) != 0xC1 && !(op[0] != 0xD2 && op[0] != 0xD3 && ((op[1] >> 3) & 7) == 1) &&
                !AddressUsesEcx(op + 1, d.address32)) {
                s.restoreCl = true;
                s.savedCl = x.R_CL;
                x.R_CL &= 0x1F;
            }
            return false;
        case 0x8E:
            if (((op[1] >> 3) & 7) == 4) {  // MOV FS, r/m16
                s.event = Cpu::State::Event::Fs;
                s.fsInProtectedMode = x.R_CR0 & 1;
            }
            return false;
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
            if (!StringPortIo(cpu, cpu.bus_, op[0], d)) {
                cpu.NoteException(0x0D);
                return true;
            }
            length = d.length + 1;
            goto ran;
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3: {
            if (!d.address32 || code32) return false;  // the library counts CX right
            uint32_t next = ip + d.length + 2;
            if (!code32) next &= 0xFFFF;
            x.R_EIP = LoopWithEcx(cpu, op[0], int8_t(op[1]), next, d.operand32);
            length = 0;
            goto counted;
        }
        default: return false;
        }
    ran:
        x.R_EIP = code32 ? ip + length : uint16_t(ip + length);
    counted:
        x.R_TSC++;
        x.saved_cs = x.R_CS;
        x.saved_eip = x.R_EIP;
        if (cpu.stopRequested_ || (e->max_instr && x.R_TSC >= e->max_instr)) return true;
    }
}

}  // namespace emulator
