/*
 * Runs the board in a single loop that shares the line between the monitor and at most one running
 * program. Callbacks only record what they want through Start, ReturnToMonitor, RequestReset and
 * ExitAt. SwitchIfAsked acts on the first three after the callback has returned, so a program is
 * not destroyed while its own code is still on the stack. Run then sleeps in ppoll until the
 * earliest deadline, input on the line or a signal.
 */
#include "serial_board.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>

#include "board_machine.h"
#include "flash_app.h"
#include "monitor.h"
#include "reset_program.h"
#include "uploaded_program.h"

namespace boardsim {

namespace {

// The handlers only set these flags; Run looks at them at the top of each pass.
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t restart_signal = 0;

void OnStopSignal(int sig) { stop_signal = sig; }
void OnRestartSignal(int /*sig*/) { restart_signal = 1; }

}  // namespace

SerialBoard::SerialBoard(const Options& options, Line& line, EventLog& events, board::FlashStore& flash)
    : options_(options), line_(line), events_(events), flash_(flash), memory_(kMemorySize, 0) {
    monitor_ = std::make_unique<Monitor>(*this);
}

// Defined here because the header only declares Monitor and BoardMachine, and unique_ptr needs the
// complete types to delete them.
SerialBoard::~SerialBoard() = default;

// Bytes beyond kMaxUpload (0xA0000 - 0x700 = 0x9F900) are dropped silently. A shorter upload
// leaves the tail of an earlier, longer one in memory behind it.
void SerialBoard::StoreProgram(const std::vector<uint8_t>& bytes) {
    size_t n = std::min<size_t>(bytes.size(), kMaxUpload);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), memory_.begin() + kLoadAddress);
    program_loaded_ = true;
}

bool SerialBoard::UseMachine(const board::BoardSettings& settings, std::string& error) {
    board_settings_ = settings;
    return MakeMachine(error);
}

// The old machine goes first, so after a failure machine_ is null and RunLoadedProgram falls back
// to the roles in options_.play.
bool SerialBoard::MakeMachine(std::string& error) {
    machine_.reset();
    auto model = std::make_unique<board::Board>();
    if (!model->Start(board_settings_, flash_, error)) return false;
    machine_ = std::make_unique<BoardMachine>(std::move(model), options_.uart_clock);
    machine_->set_skip_polls(!options_.run_every_poll);
    return true;
}

void SerialBoard::CopyMemoryToMachine() {
    std::copy(memory_.begin(), memory_.begin() + pc::kConventionalTop, machine_->Ram());
}

void SerialBoard::CopyMemoryFromMachine() {
    std::copy(machine_->Ram(), machine_->Ram() + pc::kConventionalTop, memory_.begin());
}

void SerialBoard::RunLoadedProgram(Time now) {
    (void)now;
    if (machine_) {
        ++programs_started_;
        Start(std::make_unique<UploadedProgram>(*this, *machine_));
        return;
    }
    const std::vector<Role>& play = options_.play;
    // The last role repeats: with two roles, starts 0, 1, 2 and 3 take play[0], play[1], play[1],
    // play[1].
    Role role = play.empty() ? Role::Reset : play[std::min<size_t>(programs_started_, play.size() - 1)];
    ++programs_started_;
    if (role == Role::Flash) Start(std::make_unique<FlashApp>(*this));
    else Start(std::make_unique<ResetProgram>(*this));
}

// Start and ReturnToMonitor each cancel the other's request, so the later call wins.
void SerialBoard::Start(std::unique_ptr<Program> program) {
    next_ = std::move(program);
    back_to_monitor_ = false;
}

void SerialBoard::ReturnToMonitor() {
    back_to_monitor_ = true;
    next_.reset();
}

void SerialBoard::ExitAt(Time when, int status) {
    // Only an earlier time replaces the one set, and it brings its status along; on equal times
    // the first call stands.
    if (when < exit_time_) {
        exit_time_ = when;
        exit_status_ = status;
    }
}

Program& SerialBoard::Current() {
    if (running_) return *running_;
    return *monitor_;
}

void SerialBoard::SwitchIfAsked(Time now) {
    // A reset overrides any switch also asked for. The request is cleared before Restart, which
    // calls this method again and would otherwise recurse without end.
    if (!reset_event_.empty()) {
        std::string event = std::move(reset_event_);
        reset_event_.clear();
        Restart(now, event);
        return;
    }
    // A program may ask several times in one callback; the last word counts.
    while (next_ || back_to_monitor_) {
        if (next_) {
            // The old program lives until the new one's Enter returns. next_ is already empty by
            // then, so a Start made inside Enter is picked up by the next turn of the loop.
            std::unique_ptr<Program> old = std::move(running_);
            running_ = std::move(next_);
            running_->Enter(now);
        } else {
            back_to_monitor_ = false;
            std::unique_ptr<Program> old = std::move(running_);
            monitor_->Enter(now);
        }
    }
}

void SerialBoard::Restart(Time now, const std::string& event) {
    // As the reset button does: the running program and the RAM are gone,
    // the monitor signs on afresh; the flash keeps what was written.
    Event(event);
    // Must come before MakeMachine below: an uploaded program holds a reference to the machine
    // that is replaced there.
    if (running_) running_->OnReset();
    running_.reset();
    next_.reset();
    back_to_monitor_ = false;
    std::fill(memory_.begin(), memory_.end(), 0);
    program_loaded_ = false;
    // After a reset the roles are played from the first one again.
    programs_started_ = 0;
    line_.DiscardOutput();
    if (machine_) {
        // The board's chipset and processor start afresh over the same flash.
        std::string error;
        if (!MakeMachine(error)) Event("board model lost: " + error);
    }
    monitor_ = std::make_unique<Monitor>(*this);
    monitor_->Enter(now);
    SwitchIfAsked(now);
}

void SerialBoard::PowerOn() {
    // SIGTERM, SIGINT and SIGUSR1 stay blocked except while the loop waits,
    // so that none is missed between two waits.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGUSR1);
    // wait_mask_ receives the mask from before the block; ppoll puts it in force only while it
    // waits.
    sigprocmask(SIG_BLOCK, &block, &wait_mask_);
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = OnRestartSignal;
    sigaction(SIGUSR1, &sa, nullptr);

    // Wake-ups are byte times apart on a paced line (87 us at 115,200
    // bit/s); the default 50 us of timer slack would stretch each of them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    Time now = Clock::now();
    ExitAt(now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.timeout_seconds)),
            kExitTimeout);
    monitor_->Enter(now);
    SwitchIfAsked(now);
    started_ = true;
    line_.WriteDue(now);
}

int SerialBoard::Run() {
    if (!started_) PowerOn();
    for (;;) {
        Time now = Clock::now();
        if (stop_signal != 0) {
            Current().OnExit();
            Event(std::string("exit signal ") + (stop_signal == SIGTERM ? "TERM" : "INT"));
            return kExitDone;
        }
        if (restart_signal != 0) {
            restart_signal = 0;
            Restart(now);
        }
        if (now >= exit_time_) {
            Current().OnExit();
            Event(exit_status_ == kExitTimeout ? "exit timeout" : "exit");
            return exit_status_;
        }
        if (line_.TakeHostFlush()) {
            Current().OnHostFlush(now);
            SwitchIfAsked(now);
        }
        uint8_t byte;
        Time arrival;
        while (line_.NextInput(byte, arrival)) {
            // The board answers a byte as of its arrival on the line.
            line_.set_act_time(arrival);
            // Current() is looked up for each byte, because the byte before may have switched
            // programs: the rest of the input then goes to the new one.
            Current().OnByte(byte, arrival);
            SwitchIfAsked(arrival);
        }
        line_.set_act_time(now);
        Current().OnTime(now);
        SwitchIfAsked(now);
        line_.set_act_time(Time{});
        line_.WriteDue(now);

        Time wake = std::min({exit_time_, line_.NextDeadline(), Current().Wakeup()});
        timespec ts;
        timespec* tsp = nullptr;
        if (wake != kNever) {
            // A deadline already past gives a zero wait, and kNever leaves tsp null, which waits
            // without limit. With 1.5 s left, ns is 1,500,000,000, split into 1 s and 500,000,000
            // ns.
            auto left = std::max(Clock::duration::zero(), wake - now);
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            tsp = &ts;
        }
        // POLLOUT is asked for only while output is waiting; otherwise a writable line would end
        // every wait at once.
        pollfd p = {line_.MasterFd(), static_cast<short>(POLLIN | POLLPRI | (line_.WantsWrite() ? POLLOUT : 0)), 0};
        int r = ppoll(&p, 1, tsp, &wait_mask_);
        // On a timeout or a signal r is 0 or -1, and the next pass deals with the timers and
        // flags.
        if (r > 0 && (p.revents & (POLLIN | POLLPRI))) line_.ReadAvailable(Clock::now());
    }
}

}  // namespace boardsim
