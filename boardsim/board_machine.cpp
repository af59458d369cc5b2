#include "board_machine.h"

#include <cstdio>

namespace boardsim {

namespace {

constexpr uint16_t kSystemControlPortA = 0x92;
constexpr uint8_t kHlt = 0xF4;

std::string Hex(unsigned v, int digits) {
    char t[12];
    std::snprintf(t, sizeof t, "%0*X", digits, v);
    return t;
}

std::string Address(uint16_t cs, uint16_t ip) { return Hex(cs, 4) + ":" + Hex(ip, 4); }

}  // namespace

BoardMachine::BoardMachine(std::unique_ptr<board::Board> board, uint32_t uart_clock_hz)
    : pc::Pc(*board),
      board_(std::move(board)),
      uart_clock_hz_(uart_clock_hz),
      uart_(std::make_unique<Uart16550>([this] { return Now(); }, uart_clock_hz)) {
    board_->SetFlashListener(this);
    AddPortDevice(Uart16550::kBase, Uart16550::kBase + 7, *uart_);
    // The monitor's ROM: the HLT its programs return to.
    *board_->RamPointer(uint32_t(kReturnSegment) * 16 + kReturnOffset) = kHlt;
}

BoardMachine::~BoardMachine() { board_->SetFlashListener(nullptr); }

uint64_t BoardMachine::Now() const {
    uint64_t pending = cpu_ ? cpu_->Instructions() - synced_ : 0;
    return board_->NowNs() + pending * kInstructionNs;
}

void BoardMachine::Sync() {
    if (!cpu_) return;
    uint64_t n = cpu_->Instructions();
    board_->Advance((n - synced_) * kInstructionNs);
    synced_ = n;
}

void BoardMachine::StartProgram() {
    Sync();
    cpu_ = std::make_unique<emulator::Cpu>(*this);
    synced_ = cpu_->Instructions();
    // The UART as the monitor leaves it (callbacks are set afresh by the caller).
    *uart_ = Uart16550([this] { return Now(); }, uart_clock_hz_);
    end_ = End::Running;
    end_text_.clear();
    using emulator::Seg;
    emulator::Cpu& c = *cpu_;
    c.LoadSegment(Seg::Cs, kProgramSegment);
    c.LoadSegment(Seg::Ds, kProgramSegment);
    c.LoadSegment(Seg::Es, kProgramSegment);
    c.LoadSegment(Seg::Ss, 0);
    c.LoadSegment(Seg::Fs, 0);
    c.LoadSegment(Seg::Gs, 0);
    c.Set(emulator::Reg::Esp, kMonitorStackTop);
    c.SetFlags(0);  // interrupts off
    // The far call's return address, as the monitor's call leaves it.
    c.Push16(kReturnSegment);
    c.Push16(kReturnOffset);
    c.SetEip(0);
}

void BoardMachine::Finish(End end, const std::string& text) {
    if (end_ != End::Running) return;
    end_ = end;
    end_text_ = text;
    cpu_->Stop();
}

BoardMachine::End BoardMachine::RunUntil(uint64_t limit) {
    while (end_ == End::Running) {
        uint64_t now = Now();
        if (now >= limit) return End::Running;
        uint64_t budget = (limit - now + kInstructionNs - 1) / kInstructionNs;
        emulator::RunEnd r = cpu_->Run(budget);
        Sync();
        emulator::Cpu& c = *cpu_;
        switch (r) {
        case emulator::RunEnd::InstructionLimit: break;
        case emulator::RunEnd::Stopped: break;
        case emulator::RunEnd::Exception:
            Finish(End::Fault, "exception " + Hex(unsigned(c.ExceptionNumber()), 2) + "H at " +
                                   Address(c.ExceptionCs(), c.ExceptionIp()));
            break;
        case emulator::RunEnd::Halted: {
            uint16_t cs = c.Selector(emulator::Seg::Cs);
            uint16_t ip = uint16_t(c.Eip() - 1);
            if (cs == kReturnSegment && ip == kReturnOffset) Finish(End::Returned, "");
            else Finish(End::Hung, "HLT at " + Address(cs, ip) + " with interrupts off");
            break;
        }
        }
    }
    return end_;
}

void BoardMachine::OutPort(uint16_t port, uint32_t value, unsigned bytes) {
    pc::Pc::OutPort(port, value, bytes);
    // System Control Port A: bit 0 written 1 is the fast reset (the board
    // keeps it reading 0, so every such write is a rising edge).
    if (port == kSystemControlPortA && (value & 1)) Finish(End::Reset, "port 92H");
}

bool BoardMachine::SoftwareInterrupt(emulator::Cpu& cpu, uint8_t number) {
    // The monitor installs no handlers: an INT through a vector the program
    // did not set (0000:0000) would run the vector table as code.
    uint32_t vector = ReadMemory(uint32_t(number) * 4, 4);
    if (vector != 0) return false;
    Finish(End::Fault, "INT " + Hex(number, 2) + "H at " + Address(cpu.InstructionCs(), cpu.InstructionIp()) +
                           " through an unset vector");
    return true;
}

void BoardMachine::FlashCommandTaken(board::FlashCommand command, uint32_t address) {
    if (on_flash) on_flash(command, address);
}

}  // namespace boardsim
