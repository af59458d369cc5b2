// The simulated board: its line, its memory, its flash, the monitor and the
// program that has the line at the moment, and the loop that drives them.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board_settings.h"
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

class BoardMachine;
class Monitor;

class SerialBoard {
public:
    SerialBoard(const Options& options, Line& line, EventLog& events, board::FlashStore& flash);
    ~SerialBoard();

    const Options& options() const { return options_; }
    Line& line() { return line_; }
    uint8_t* FlashBytes() { return flash_.bytes(); }
    std::vector<uint8_t>& memory() { return memory_; }

    void Send(std::string_view bytes) { line_.Send(bytes); }
    void SendByte(uint8_t b) { line_.SendByte(b); }
    void Event(const std::string& text) { events_.Write(text); }

    // A program received with "yload" and kept at 0070:0000.
    void StoreProgram(const std::vector<uint8_t>& bytes);
    bool HasProgram() const { return program_loaded_; }
    // Programs started with "g 70:0" since boardsim began.
    size_t programs_started() const { return programs_started_; }
    // Runs the program at 0070:0000 in the role its start number gives.
    void RunLoadedProgram(Time now);
    // Hands the line to `program` once the current callback returns.
    void Start(std::unique_ptr<Program> program);
    // Ends the running program; the monitor takes the line again.
    void ReturnToMonitor();
    // Resets the board once the current callback returns (the event says why).
    void RequestReset(const std::string& event) { reset_event_ = event; }

    // --run-uploads: programs run on the emulated processor with the board
    // model started from `settings` over the flash. False with a message
    // when the board cannot be started.
    bool UseMachine(const board::BoardSettings& settings, std::string& error);
    // The monitor's memory below A0000H to the processor's and back.
    void CopyMemoryToMachine();
    void CopyMemoryFromMachine();

    // Ends the loop at `when` with `status`.
    void ExitAt(Time when, int status);

    // Powers the board on: the monitor signs on. Call before announcing
    // the line, so that a sender opening it finds the sign-on there.
    void PowerOn();
    // Runs until the board exits; returns the exit status. SIGTERM and
    // SIGINT end it (kExitDone); SIGUSR1 restarts the board (restart).
    int Run();
    // The reset button: the running program and the RAM are lost, the
    // monitor signs on again; the flash is kept.
    void Restart(Time now, const std::string& event = "board restart");

private:
    bool MakeMachine(std::string& error);

    void SwitchIfAsked(Time now);
    Program& Current();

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
    std::string reset_event_;
    board::BoardSettings board_settings_;
    std::unique_ptr<BoardMachine> machine_;
    bool started_ = false;
    sigset_t wait_mask_{};
    Time exit_time_ = kNever;
    int exit_status_ = kExitDone;
};

}  // namespace boardsim
