// The option-ROM call of the host build. The ROM's code runs on the
// emulated real-mode processor (emulator/) whose memory is the simulated
// board's memory map and whose ports are the board's ports, so what the
// code does shows on the board and in its trace.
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
// - No hardware interrupts are delivered.
#include <cinttypes>
#include <cstdio>

#include "../machine.h"
#include "host_board.h"
#include "real_mode_cpu.h"

namespace {

using emulator::Reg;
using emulator::Seg;

constexpr uint16_t kCallerSegment = 0x2000;  // the caller's return stub and stack, above the staging buffer
constexpr uint16_t kReturnStub = 0x0000;     // a HLT
constexpr uint16_t kStackTop = 0xFFFE;
constexpr uint8_t kHlt = 0xF4;
constexpr uint64_t kRomInstructionLimit = 10000000;
constexpr uint32_t kRamTop = 0xC0000;

// Every memory and port cycle of the emulated code goes to the board, and
// the processor events to its trace.
class BoardBus : public emulator::Bus {
public:
    uint32_t ReadMemory(uint32_t linear, unsigned bytes) override {
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; i++) v |= uint32_t(HostBoard().ReadMemory(linear + i)) << (8 * i);
        return v;
    }
    void WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) override {
        for (unsigned i = 0; i < bytes; i++) HostBoard().WriteMemory(linear + i, uint8_t(value >> (8 * i)));
    }
    uint32_t InPort(uint16_t port, unsigned bytes) override {
        board::Board& b = HostBoard();
        return bytes == 1 ? b.InByte(port) : bytes == 2 ? b.InWord(port) : b.InDword(port);
    }
    void OutPort(uint16_t port, uint32_t value, unsigned bytes) override {
        board::Board& b = HostBoard();
        if (bytes == 1) b.OutByte(port, uint8_t(value));
        else if (bytes == 2) b.OutWord(port, uint16_t(value));
        else b.OutDword(port, value);
    }
    // The board's RAM can be looked at without a bus cycle; windows and
    // the ROM cannot (a flash read may be a status read).
    const uint8_t* PlainMemory(uint32_t linear, unsigned length) override {
        return linear + length <= kRamTop ? HostBoard().RamPointer(linear) : nullptr;
    }
    void DescriptorTableLoaded(uint32_t base, uint16_t limit) override {
        uint8_t descriptors[16] = {};
        if (const uint8_t* table = PlainMemory(base, sizeof descriptors))
            for (unsigned i = 0; i < sizeof descriptors; i++) descriptors[i] = table[i];
        HostBoard().LoadDescriptorTable(base, limit, descriptors);
    }
    void Cr0Written(uint32_t value) override { HostBoard().WriteCr0(value); }
    void FsLoaded(uint16_t selector, bool protectedMode) override {
        if (protectedMode) HostBoard().LoadFs(selector);
    }
    void CachesFlushed() override { HostBoard().FlushCaches(); }
};

struct Emulator {
    BoardBus bus;
    emulator::Cpu cpu{bus};
    Emulator() {
        cpu.LoadSegment(Seg::Ds, kCallerSegment);
        cpu.LoadSegment(Seg::Es, kCallerSegment);
    }
};

Emulator& TheEmulator() {
    static Emulator e;
    return e;
}

struct SavedRegisters {
    uint32_t general[8];
    uint16_t ds, es;
};

SavedRegisters Save(const emulator::Cpu& cpu) {
    SavedRegisters s;
    for (int r = 0; r < 8; r++) s.general[r] = cpu.Get(Reg(r));
    s.ds = cpu.Selector(Seg::Ds);
    s.es = cpu.Selector(Seg::Es);
    return s;
}

void Restore(emulator::Cpu& cpu, const SavedRegisters& s) {
    for (int r = 0; r < 8; r++) cpu.Set(Reg(r), s.general[r]);
    cpu.LoadSegment(Seg::Ds, s.ds);
    cpu.LoadSegment(Seg::Es, s.es);
}

}  // namespace

void CallRomEntry(uint16_t segment, uint16_t offset) {
    board::Board& b = HostBoard();
    const uint16_t entry = uint16_t(offset + 3);
    b.NoteFarCall(segment, entry);
    emulator::Cpu& cpu = TheEmulator().cpu;
    const SavedRegisters saved = Save(cpu);

    // The caller: the HLT the far return comes back to, and the far call's
    // return address (CS, then IP) pushed on its stack.
    const uint32_t caller = uint32_t(kCallerSegment) * 16;
    b.WriteMemory(caller + kReturnStub, kHlt);
    const uint16_t sp = uint16_t(kStackTop - 4);
    b.WriteMemory(caller + sp + 2, uint8_t(kCallerSegment));
    b.WriteMemory(caller + sp + 3, uint8_t(kCallerSegment >> 8));
    b.WriteMemory(caller + sp + 0, uint8_t(kReturnStub));
    b.WriteMemory(caller + sp + 1, uint8_t(kReturnStub >> 8));

    cpu.SetCr0(cpu.Cr0() & ~1u);  // real mode, whatever a previous ROM left
    cpu.LoadSegment(Seg::Ss, kCallerSegment);
    cpu.Set(Reg::Esp, sp);
    cpu.LoadSegment(Seg::Cs, segment);
    cpu.SetEip(entry);

    const uint64_t startCount = cpu.Instructions();
    const emulator::RunEnd end = cpu.Run(kRomInstructionLimit);
    const uint64_t executed = cpu.Instructions() - startCount;
    b.Advance(executed * board::BusTiming::kInstruction);

    const uint16_t cs = cpu.Selector(Seg::Cs), ip = uint16_t(cpu.Eip());
    if (end == emulator::RunEnd::Exception) {
        std::fprintf(stderr,
                     "flashprog: the extension ROM raised processor exception %02XH at %04X:%04X; the call was ended\n",
                     unsigned(cpu.ExceptionNumber()), cpu.ExceptionCs(), cpu.ExceptionIp());
    } else if (cs != kCallerSegment || ip != kReturnStub + 1) {
        if (end == emulator::RunEnd::InstructionLimit)
            std::fprintf(stderr,
                         "flashprog: the extension ROM did not return within %" PRIu64
                         " instructions (stopped at %04X:%04X); the call was ended\n",
                         kRomInstructionLimit, cs, ip);
        else
            std::fprintf(stderr, "flashprog: the extension ROM halted at %04X:%04X without returning; the call was ended\n",
                         cs, uint16_t(ip - 1));
    }
    Restore(cpu, saved);
}
