#include "uploaded_program.h"

#include <algorithm>
#include <cstdio>

#include "serial_board.h"

namespace boardsim {

namespace {

// The processor runs at most this far ahead of the line's clock, and at
// most this much board time in one pass of the loop (so that the line is
// served while a long stretch of instructions runs).
constexpr uint64_t kSliceNs = 1'000'000;
// Behind the line's clock by more than this (a host too slow, or stopped),
// the board's clock is taken as it is: board time stands still meanwhile,
// as if the board had been paused.
constexpr uint64_t kMaxLagNs = 20'000'000;

std::string Hex(uint32_t v, int digits) {
    char t[12];
    std::snprintf(t, sizeof t, "%0*X", digits, v);
    return t;
}

}  // namespace

UploadedProgram::UploadedProgram(SerialBoard& board, BoardMachine& machine) : Program(board), machine_(machine) {}

uint64_t UploadedProgram::BoardAt(Time t) const {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - wall_base_).count();
    return ns <= 0 ? board_base_ : board_base_ + uint64_t(ns);
}

Time UploadedProgram::WallAt(uint64_t board_ns) const {
    return wall_base_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::nanoseconds(int64_t(board_ns) - int64_t(board_base_)));
}

void UploadedProgram::Enter(Time now) {
    board_.CopyMemoryToMachine();
    machine_.StartProgram();
    wall_base_ = now;
    board_base_ = machine_.Now();
    Uart16550& uart = machine_.uart();
    uart.on_transmit = [this](uint8_t byte, uint64_t start, uint64_t frame_ns) { Transmit(byte, start, frame_ns); };
    uart.on_speed = [this](uint16_t divisor) {
        Uart16550& u = machine_.uart();
        board_.Event("uart speed " + std::to_string(u.Rate()) + " divisor " + std::to_string(divisor));
        if (divisor != 0) board_.line().set_pace(std::chrono::nanoseconds(u.FrameNs()));
    };
    uart.on_overrun = [this](uint64_t) { board_.Event("uart overrun"); };
    machine_.on_flash = [this](board::FlashCommand command, uint32_t address) { FlashCommand(command, address); };
    board_.line().set_pace(std::chrono::nanoseconds(uart.FrameNs()));
    board_.Event("program start 0070:0000");
}

bool UploadedProgram::SpeedsDiffer() {
    uint32_t host = board_.line().HostSpeed();
    uint32_t uart = machine_.uart().Rate();
    const uint32_t carried = board_.options().line_max_speed;
    if (carried != 0 && host > carried) {
        if (!beyond_line_) board_.Event("line cannot carry " + std::to_string(host) + " bit/s");
        beyond_line_ = true;
        return true;
    }
    beyond_line_ = false;
    if (host == uart) {
        mismatch_host_ = mismatch_uart_ = 0;
        return false;
    }
    if (host != mismatch_host_ || uart != mismatch_uart_) {
        mismatch_host_ = host;
        mismatch_uart_ = uart;
        board_.Event("uart speed mismatch host " + std::to_string(host) + " uart " + std::to_string(uart));
    }
    return true;
}

void UploadedProgram::OnByte(uint8_t byte, Time now) {
    if (state_ != State::Running) return;  // a hung board reads nothing
    heard_host_ = true;
    bool garbled = SpeedsDiffer();
    if (garbled) byte = board_.line().Garble(byte);
    machine_.uart().Receive(byte, garbled, std::max(BoardAt(now), machine_.Now()));
}

void UploadedProgram::Transmit(uint8_t byte, uint64_t start, uint64_t frame_ns) {
    if (SpeedsDiffer()) byte = board_.line().Garble(byte);
    board_.line().SendAt(byte, WallAt(start + frame_ns));
}

void UploadedProgram::OnTime(Time now) {
    if (state_ != State::Running) return;
    uint64_t target = BoardAt(now);
    uint64_t board_now = machine_.Now();
    if (board_now + kMaxLagNs < target) {
        // Too far behind: the line's clock is moved so that the board is
        // on time again.
        wall_base_ += std::chrono::nanoseconds(target - board_now);
        target = board_now;
    }
    uint64_t limit = std::min(target + kSliceNs, board_now + kSliceNs);
    BoardMachine::End end = machine_.RunUntil(limit);
    if (end != BoardMachine::End::Running) Ended(end);
}

Time UploadedProgram::Wakeup() const {
    if (state_ != State::Running) return kNever;
    // When the line's clock reaches the board's.
    return WallAt(machine_.Now());
}

void UploadedProgram::FlashCommand(board::FlashCommand command, uint32_t address) {
    if (command == board::FlashCommand::Program) {
        if (programmed_++ == 0) programmed_first_ = address;
        return;
    }
    NoteProgrammed();
    switch (command) {
    case board::FlashCommand::SectorErase:
        board_.Event("flash erase sector " + std::to_string(address >> 16) + " " + Hex(address & ~0xFFFFu, 6));
        break;
    case board::FlashCommand::ChipErase: board_.Event("flash erase chip"); break;
    case board::FlashCommand::Autoselect: board_.Event("flash autoselect"); break;
    case board::FlashCommand::AutoselectEnd: board_.Event("flash autoselect end"); break;
    default: break;
    }
}

void UploadedProgram::NoteProgrammed() {
    if (programmed_ == 0) return;
    board_.Event("flash programmed " + std::to_string(programmed_) + " bytes from " + Hex(programmed_first_, 6));
    programmed_ = 0;
}

void UploadedProgram::Ended(BoardMachine::End end) {
    NoteProgrammed();
    switch (end) {
    case BoardMachine::End::Returned:
        state_ = State::Done;
        board_.Event("program returned after " + std::to_string(machine_.instructions()) + " instructions, " +
                     std::to_string(machine_.skipped_turns()) + " poll turns skipped");
        board_.Event("uart at return " + machine_.uart().Settings());
        board_.line().set_pace(Clock::duration::zero());
        board_.CopyMemoryFromMachine();
        board_.ReturnToMonitor();
        return;
    case BoardMachine::End::Fault:
        state_ = State::Stopped;
        board_.Event("program fault " + machine_.end_text() + "; board hung");
        return;
    case BoardMachine::End::Hung:
        state_ = State::Stopped;
        board_.Event("program hung " + machine_.end_text());
        return;
    case BoardMachine::End::Reset:
        state_ = State::Done;
        board_.RequestReset("board reset by port 92H");
        return;
    case BoardMachine::End::Running: return;
    }
}

void UploadedProgram::OnHostFlush(Time /*now*/) {
    // --dtr-reset: the host's open of the port (seen as its flush) resets
    // the board. A sender also flushes while it talks with a program, so
    // only a program that has stopped (a fault, HLT) or has heard nothing
    // from the host is reset by it.
    if (board_.options().dtr_reset && (state_ == State::Stopped || !heard_host_)) board_.RequestReset("board restart");
}

void UploadedProgram::OnReset() {
    NoteProgrammed();
    if (state_ == State::Running) board_.Event("program ended by the reset, not returned");
    board_.line().set_pace(Clock::duration::zero());
}

}  // namespace boardsim
