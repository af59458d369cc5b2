// The simulated board: its line, its memory, its flash, the monitor and the
// program that has the line at the moment, and the loop that drives them.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "event_log.h"
#include "flash_store.h"
#include "line.h"
#include "options.h"
#include "program.h"

namespace boardsim {

// Exit statuses.
constexpr int kExitDone = 0;       // speed command handled, or SIGTERM/SIGINT
constexpr int kExitTimeout = 1;    // --timeout passed
constexpr int kExitUsage = 2;      // bad command line
constexpr int kExitSetup = 3;      // line, link, files or flash image could not be set up

// Where uploads land: 0070:0000.
constexpr uint32_t kLoadAddress = 0x700;
constexpr uint32_t kMemorySize = 0x100000;
// Conventional memory ends at A0000H; an upload must fit below it.
constexpr uint32_t kMaxUpload = 0xA0000 - kLoadAddress;

class Monitor;

class Board {
public:
    Board(const Options& options, Line& line, EventLog& events, board::FlashStore& flash);
    ~Board();

    const Options& options() const { return options_; }
    Line& line() { return line_; }
    uint8_t* flash() { return flash_.bytes(); }
    std::vector<uint8_t>& memory() { return memory_; }

    void send(std::string_view bytes) { line_.send(bytes); }
    void send_byte(uint8_t b) { line_.send_byte(b); }
    void event(const std::string& text) { events_.write(text); }

    // A program received with "yload" and kept at 0070:0000.
    void store_program(const std::vector<uint8_t>& bytes);
    bool has_program() const { return program_loaded_; }
    // Runs the program at 0070:0000 in the role its start number gives.
    void run_loaded_program(Time now);
    // Hands the line to `program` once the current callback returns.
    void start(std::unique_ptr<Program> program);
    // Ends the running program; the monitor takes the line again.
    void return_to_monitor();

    // Ends the loop at `when` with `status`.
    void exit_at(Time when, int status);

    // Powers the board on: the monitor signs on. Call before announcing
    // the line, so that a sender opening it finds the sign-on there.
    void power_on();
    // Runs until the board exits; returns the exit status. SIGTERM and
    // SIGINT end it (kExitDone); SIGUSR1 restarts the board (restart).
    int run();
    // The reset button: the running program and the RAM are lost, the
    // monitor signs on again; the flash is kept.
    void restart(Time now);

private:
    void switch_if_asked(Time now);
    Program& current();

    const Options& options_;
    Line& line_;
    EventLog& events_;
    board::FlashStore& flash_;
    std::vector<uint8_t> memory_;
    bool program_loaded_ = false;
    unsigned programs_started_ = 0;
    std::unique_ptr<Monitor> monitor_;
    std::unique_ptr<Program> running_;   // null: the monitor has the line
    std::unique_ptr<Program> next_;
    bool back_to_monitor_ = false;
    bool started_ = false;
    sigset_t wait_mask_{};
    Time exit_time_ = kNever;
    int exit_status_ = kExitDone;
};

}  // namespace boardsim
