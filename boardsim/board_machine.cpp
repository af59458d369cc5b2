#include "board_machine.h"

#include <cstdio>

namespace boardsim {

namespace {

constexpr uint16_t kSystemControlPortA = 0x92;
constexpr uint8_t kHlt = 0xF4;
// Instructions without a UART read after which the memory goes direct again.
constexpr uint64_t kWatchInstructions = 20000;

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
    loop_.Forget();
    poll_pending_ = false;
    watching_ = false;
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
        case emulator::RunEnd::InstructionLimit:
            if (watching_ && c.Instructions() - last_poll_instructions_ > kWatchInstructions) {
                watching_ = false;
                c.SetDirectMemory(true);
            }
            break;
        case emulator::RunEnd::Stopped:
            if (poll_pending_ && end_ == End::Running) TakePoll(limit);
            poll_pending_ = false;
            break;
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

uint32_t BoardMachine::ReadMemory(uint32_t linear, unsigned bytes) {
    uint32_t v = pc::Pc::ReadMemory(linear, bytes);
    if (linear + bytes <= pc::kConventionalTop) loop_.Read(linear, v, uint8_t(bytes));
    return v;
}

void BoardMachine::WriteMemory(uint32_t linear, uint32_t value, unsigned bytes) {
    if (linear + bytes <= pc::kConventionalTop) {
        uint32_t old = 0;
        for (unsigned i = 0; i < bytes; i++) old |= uint32_t(Ram()[linear + i]) << (8 * i);
        loop_.Write(linear, old, uint8_t(bytes));
    }
    pc::Pc::WriteMemory(linear, value, bytes);
}

uint32_t BoardMachine::InPort(uint16_t port, unsigned bytes) {
    uint32_t v = pc::Pc::InPort(port, bytes);
    if (port >= Uart16550::kBase && port <= Uart16550::kBase + 7) {
        ++device_cycles_;
        // A read that took something (a byte from RBR, an error bit) is
        // not a poll that finds nothing new.
        if (skip_polls_ && cpu_ && !uart_->LastReadChanged()) {
            if (!watching_) {
                // From this poll on, every memory cycle is seen; the turn
                // before it was not.
                watching_ = true;
                cpu_->SetDirectMemory(false);
                loop_.Forget();
            }
            last_poll_instructions_ = cpu_->Instructions();
            // Noted once the instruction has run (the processor stops after it).
            poll_pending_ = true;
            poll_.site = uint32_t(cpu_->InstructionCs()) << 16 | cpu_->InstructionIp();
            poll_.port = port;
            poll_.value = v;
            poll_.time = Now();
            cpu_->Stop();
        }
    }
    return v;
}

void BoardMachine::TakePoll(uint64_t limit) {
    emulator::Cpu& c = *cpu_;
    poll_.instructions = c.Instructions();
    for (int r = 0; r < 8; r++) poll_.regs[r] = c.Get(emulator::Reg(r));
    poll_.eip = c.Eip();
    poll_.flags = c.Flags();
    for (int s = 0; s < 6; s++) poll_.selectors[s] = c.Selector(emulator::Seg(s));
    poll_.board_cycles = board_cycles_;
    poll_.device_cycles = device_cycles_;
    if (!loop_.Poll(poll_, Ram())) return;
    // Nothing changes on the UART before its next change, nor may board
    // time pass the run's limit.
    uint64_t until = std::min(limit, uart_->NextChange());
    uint64_t turns = loop_.Skippable(until);
    if (turns == 0) return;
    const PollTurn& t = loop_.turn();
    loop_.Skip(turns, Ram());
    const PollState& after = loop_.last();
    for (int r = 0; r < 8; r++) c.Set(emulator::Reg(r), after.regs[r]);
    c.SetInstructions(after.instructions);
    synced_ = after.instructions;
    board_->Advance(turns * t.time);
    device_cycles_ += turns;
    skipped_turns_ += turns;
}

void BoardMachine::OutPort(uint16_t port, uint32_t value, unsigned bytes) {
    if (port >= Uart16550::kBase && port <= Uart16550::kBase + 7) ++device_cycles_;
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
