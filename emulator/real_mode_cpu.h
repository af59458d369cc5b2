// An emulated 486-class processor in real mode (libx86emu underneath),
// with the library's known faults mended: what the host build's option-ROM
// call and the DOS runner both run code on. The processor knows nothing of
// what it is wired to: every memory and port cycle, every software
// interrupt and the processor events that a machine may want to record
// (descriptor table load, CR0 write, FS load, cache flush) go to a Bus.
#pragma once

#include <cstdint>
#include <memory>

namespace emulator {

// Register numbers as the instruction encoding has them.
enum class Reg : uint8_t { Eax, Ecx, Edx, Ebx, Esp, Ebp, Esi, Edi };
enum class Seg : uint8_t { Es, Cs, Ss, Ds, Fs, Gs };

enum : uint32_t { CarryFlag = 0x0001, ZeroFlag = 0x0040, TrapFlag = 0x0100, InterruptFlag = 0x0200,
                  DirectionFlag = 0x0400 };

class Cpu;

class Bus {
public:
    virtual ~Bus() = default;
    // A memory or port cycle of bytes (1, 2 or 4) at a linear address; bytes
    // are in little-endian order.
    virtual uint32_t ReadMemory(uint32_t linear, unsigned bytes) = 0;
    virtual void WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) = 0;
    virtual uint32_t InPort(uint16_t port, unsigned bytes) = 0;
    virtual void OutPort(uint16_t port, uint32_t value, unsigned bytes) = 0;
    // The bytes at [linear, linear + length) where they can be looked at
    // without a bus cycle (to decode an instruction before it runs), or
    // null (then the instruction runs unmended).
    virtual const uint8_t* PlainMemory(uint32_t linear, unsigned length) = 0;
    // Memory the processor may read and write directly, without the calls
    // above (plain RAM with nothing to record): bytes [start, end) at
    // base[0 ..]. Asked once, when the Cpu is made.
    struct DirectMemory {
        uint8_t* base = nullptr;
        uint32_t start = 0, end = 0;
    };
    virtual DirectMemory Direct() { return {}; }

    // INT n (and INT3, INTO): true when the machine has served it; false
    // sends it through the interrupt vector table as the processor does.
    virtual bool SoftwareInterrupt(Cpu&, uint8_t) { return true; }
    // Processor events, reported after the instruction took effect.
    virtual void DescriptorTableLoaded(uint32_t /*base*/, uint16_t /*limit*/) {}
    virtual void Cr0Written(uint32_t /*value*/) {}
    // An FS load; protectedMode tells whether CR0.PE was set at the load.
    virtual void FsLoaded(uint16_t /*selector*/, bool /*protectedMode*/) {}
    virtual void CachesFlushed() {}
    // Called between two instructions after Cpu::CallAtNextInstruction.
    virtual void AtInstructionBoundary(Cpu&) {}
};

enum class RunEnd {
    Halted,            // HLT
    Exception,         // a processor exception (ExceptionNumber, ExceptionCs:ExceptionIp)
    InstructionLimit,  // the instruction budget of Run ran out
    Stopped,           // Stop() was called (from a bus callback)
};

class Cpu {
public:
    explicit Cpu(Bus& bus);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uint32_t Get(Reg r) const;
    void Set(Reg r, uint32_t value);
    uint16_t Get16(Reg r) const { return uint16_t(Get(r)); }
    void Set16(Reg r, uint16_t value) { Set(r, (Get(r) & 0xFFFF0000u) | value); }
    uint8_t Get8(Reg r) const { return uint8_t(Get(r)); }                    // AL, CL, DL, BL
    uint8_t GetHigh8(Reg r) const { return uint8_t(Get(r) >> 8); }           // AH, CH, DH, BH
    void Set8(Reg r, uint8_t value) { Set(r, (Get(r) & 0xFFFFFF00u) | value); }
    uint32_t Eip() const;
    void SetEip(uint32_t value);
    uint32_t Flags() const;
    void SetFlags(uint32_t value);
    uint16_t Selector(Seg s) const;
    uint32_t Base(Seg s) const;
    uint32_t Limit(Seg s) const;
    // Loads a segment register as a real-mode instruction does (base =
    // selector * 16; the limit as it was).
    void LoadSegment(Seg s, uint16_t selector);
    void SetLimit(Seg s, uint32_t limit);
    uint32_t Cr0() const;
    void SetCr0(uint32_t value);
    // Instructions executed so far.
    uint64_t Instructions() const;
    // Sets that count (a machine that stands in for instructions it did not
    // run, a poll loop's, or takes back ones it ran on trial).
    void SetInstructions(uint64_t count);
    // CS:IP of the instruction now running (inside a bus callback) or last run.
    uint16_t InstructionCs() const;
    uint16_t InstructionIp() const;

    // Runs until HLT, an exception, Stop() or (budget > 0) after budget
    // more instructions.
    RunEnd Run(uint64_t budget = 0);
    void Stop();
    int ExceptionNumber() const { return exceptionNumber_; }
    uint16_t ExceptionCs() const { return exceptionCs_; }
    uint16_t ExceptionIp() const { return exceptionIp_; }

    // A real-mode interrupt entry as the processor makes it: FLAGS, CS and
    // the return IP pushed, IF and TF cleared, CS:IP from the vector table.
    void EnterInterrupt(uint8_t number, uint16_t returnCs, uint16_t returnIp);
    void Push16(uint16_t value);
    uint16_t Pop16();

    void CallAtNextInstruction() { boundaryCallWanted_ = true; }
    // Off: every memory cycle goes through the bus, the Direct() memory
    // too (a machine that watches what a stretch of code reads and
    // writes); on again: the bus's Direct() memory as at the start.
    void SetDirectMemory(bool on) { direct_ = on ? bus_.Direct() : Bus::DirectMemory{}; }

    struct State;  // the library's state and the mends' bookkeeping (real_mode_cpu.cpp)

private:
    friend struct Mends;
    friend struct CpuCallbacks;
    void NoteException(int number);
    Bus& bus_;
    Bus::DirectMemory direct_;
    std::unique_ptr<State> state_;
    bool boundaryCallWanted_ = false;
    bool stopRequested_ = false;
    int exceptionNumber_ = -1;
    uint16_t exceptionCs_ = 0, exceptionIp_ = 0;
};

}  // namespace emulator
