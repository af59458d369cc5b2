// The emulated processor: libx86emu set up with every memory and port
// cycle going to the Bus, software interrupts offered to the Bus first,
// exceptions ending the run, and the mends in the code handler.
#include "cpu_state.h"

namespace emulator {
namespace {

Cpu& CpuOf(x86emu_t* emu) { return *static_cast<Cpu*>(emu->_private); }

unsigned Width(unsigned type) {
    switch (type & 0xFF) {
    case X86EMU_MEMIO_16: return 2;
    case X86EMU_MEMIO_32: return 4;
    default: return 1;
    }
}

}  // namespace

// The library's callbacks reach the Cpu through these (friends of nothing:
// they use the public interface and the bus the Cpu hands them).
struct CpuCallbacks {
    static unsigned Memory(x86emu_t* emu, uint32_t address, uint32_t* value, unsigned type) {
        Cpu& cpu = CpuOf(emu);
        const unsigned width = Width(type);
        const unsigned kind = type & ~0xFFu;
        const Bus::DirectMemory& d = cpu.direct_;
        if (kind != X86EMU_MEMIO_I && kind != X86EMU_MEMIO_O && address >= d.start && address + width <= d.end) {
            uint8_t* p = d.base + (address - d.start);
            if (kind == X86EMU_MEMIO_W) {
                for (unsigned i = 0; i < width; i++) p[i] = uint8_t(*value >> (8 * i));
            } else {
                uint32_t v = 0;
                for (unsigned i = 0; i < width; i++) v |= uint32_t(p[i]) << (8 * i);
                *value = v;
            }
            return 0;
        }
        Bus& bus = cpu.bus_;
        switch (kind) {
        case X86EMU_MEMIO_I: *value = bus.InPort(uint16_t(address), width); break;
        case X86EMU_MEMIO_O: bus.OutPort(uint16_t(address), *value, width); break;
        case X86EMU_MEMIO_W: bus.WriteMemory(address, *value, width); break;
        default: *value = bus.ReadMemory(address, width); break;  // data read or instruction fetch
        }
        return 0;
    }

    static int Interrupt(x86emu_t* emu, uint8_t number, unsigned type) {
        Cpu& cpu = CpuOf(emu);
        // INT n comes as exactly INTR_TYPE_SOFT; the divide error as a soft
        // interrupt with INTR_MODE_RESTART, a fault like the others.
        if (type == INTR_TYPE_SOFT) return BusOf(cpu).SoftwareInterrupt(cpu, number) ? 1 : 0;
        cpu.NoteException(number);
        x86emu_stop(emu);
        return 1;
    }

    static int Code(x86emu_t* emu) { return Mends::BeforeInstruction(CpuOf(emu)) ? 1 : 0; }

    static Bus& BusOf(Cpu& cpu) { return cpu.bus_; }
};

Cpu::Cpu(Bus& bus) : bus_(bus), direct_(bus.Direct()), state_(std::make_unique<State>()) {
    // No memory or port permissions of the library's own: every cycle goes
    // to the bus, none to the host's ports.
    x86emu_t* e = x86emu_new(0, 0);
    state_->emu = e;
    e->_private = this;
    x86emu_set_memio_handler(e, CpuCallbacks::Memory);
    x86emu_set_intr_handler(e, CpuCallbacks::Interrupt);
    x86emu_set_code_handler(e, CpuCallbacks::Code);
    e->x86.R_CR0 = 0x00000010;  // a 486 after reset: ET set, real mode
}

Cpu::~Cpu() { x86emu_done(state_->emu); }

uint32_t Cpu::Get(Reg r) const {
    const x86emu_regs_t& x = state_->emu->x86;
    switch (r) {
    case Reg::Eax: return x.R_EAX;
    case Reg::Ecx: return x.R_ECX;
    case Reg::Edx: return x.R_EDX;
    case Reg::Ebx: return x.R_EBX;
    case Reg::Esp: return x.R_ESP;
    case Reg::Ebp: return x.R_EBP;
    case Reg::Esi: return x.R_ESI;
    case Reg::Edi: return x.R_EDI;
    }
    return 0;
}

void Cpu::Set(Reg r, uint32_t value) {
    x86emu_regs_t& x = state_->emu->x86;
    switch (r) {
    case Reg::Eax: x.R_EAX = value; break;
    case Reg::Ecx: x.R_ECX = value; break;
    case Reg::Edx: x.R_EDX = value; break;
    case Reg::Ebx: x.R_EBX = value; break;
    case Reg::Esp: x.R_ESP = value; break;
    case Reg::Ebp: x.R_EBP = value; break;
    case Reg::Esi: x.R_ESI = value; break;
    case Reg::Edi: x.R_EDI = value; break;
    }
}

uint32_t Cpu::Eip() const { return state_->emu->x86.R_EIP; }
void Cpu::SetEip(uint32_t value) { state_->emu->x86.R_EIP = value; }
uint32_t Cpu::Flags() const { return state_->emu->x86.R_EFLG; }
void Cpu::SetFlags(uint32_t value) { state_->emu->x86.R_EFLG = value | 0x2; }
uint16_t Cpu::Selector(Seg s) const { return state_->emu->x86.seg[unsigned(s)].sel; }
uint32_t Cpu::Base(Seg s) const { return state_->emu->x86.seg[unsigned(s)].base; }
uint32_t Cpu::Limit(Seg s) const { return state_->emu->x86.seg[unsigned(s)].limit; }

void Cpu::LoadSegment(Seg s, uint16_t selector) {
    sel_t& r = state_->emu->x86.seg[unsigned(s)];
    r.sel = selector;
    r.base = uint32_t(selector) << 4;
}

void Cpu::SetLimit(Seg s, uint32_t limit) { state_->emu->x86.seg[unsigned(s)].limit = limit; }
uint32_t Cpu::Cr0() const { return state_->emu->x86.R_CR0; }
void Cpu::SetCr0(uint32_t value) { state_->emu->x86.R_CR0 = value; }
uint64_t Cpu::Instructions() const { return state_->emu->x86.R_TSC; }
void Cpu::SetInstructions(uint64_t count) { state_->emu->x86.R_TSC = count; }
uint16_t Cpu::InstructionCs() const { return state_->emu->x86.saved_cs; }
uint16_t Cpu::InstructionIp() const { return uint16_t(state_->emu->x86.saved_eip); }

void Cpu::NoteException(int number) {
    exceptionNumber_ = number;
    exceptionCs_ = state_->emu->x86.saved_cs;
    exceptionIp_ = uint16_t(state_->emu->x86.saved_eip);
}

RunEnd Cpu::Run(uint64_t budget) {
    x86emu_t* e = state_->emu;
    stopRequested_ = false;
    exceptionNumber_ = -1;
    e->max_instr = budget ? e->x86.R_TSC + budget : 0;
    // Not X86EMU_RUN_NO_CODE: it stops at the bytes 00 00, which are an
    // ordinary instruction (ADD [BX+SI],AL).
    x86emu_run(e, budget ? X86EMU_RUN_MAX_INSTR : 0);
    Mends::FinishPrevious(*this);
    if (exceptionNumber_ >= 0) return RunEnd::Exception;
    if (stopRequested_) return RunEnd::Stopped;
    if (budget && e->x86.R_TSC >= e->max_instr) return RunEnd::InstructionLimit;
    return RunEnd::Halted;
}

void Cpu::Stop() {
    stopRequested_ = true;
    x86emu_stop(state_->emu);
}

void Cpu::Push16(uint16_t value) {
    x86emu_regs_t& x = state_->emu->x86;
    x.R_SP = uint16_t(x.R_SP - 2);
    bus_.WriteMemory(x.R_SS_BASE + x.R_SP, value, 2);
}

uint16_t Cpu::Pop16() {
    x86emu_regs_t& x = state_->emu->x86;
    uint16_t value = uint16_t(bus_.ReadMemory(x.R_SS_BASE + x.R_SP, 2));
    x.R_SP = uint16_t(x.R_SP + 2);
    return value;
}

void Cpu::EnterInterrupt(uint8_t number, uint16_t returnCs, uint16_t returnIp) {
    Push16(uint16_t(Flags()));
    Push16(returnCs);
    Push16(returnIp);
    SetFlags(Flags() & ~uint32_t(InterruptFlag | TrapFlag));
    uint32_t vector = bus_.ReadMemory(uint32_t(number) * 4, 4);
    LoadSegment(Seg::Cs, uint16_t(vector >> 16));
    SetEip(vector & 0xFFFF);
}

}  // namespace emulator
