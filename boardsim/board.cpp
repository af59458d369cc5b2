/*
 * Drives a simulated board on which one program at a time has the serial line, and the monitor has
 * it when no other is running. The loop hands bytes and clock time to the current program.
 * Requests to start a program or go back to the monitor are only recorded, and switch_if_asked
 * carries them out after the callback returns, so no program is destroyed inside its own callback.
 * Between rounds the loop sleeps until input or the nearest deadline.
 */
#include "board.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>

#include "flash_app.h"
#include "monitor.h"
#include "reset_program.h"

namespace boardsim {

namespace {

// The handlers only store a value; run() does the logging and the restart, which are not
// async-signal-safe.
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t restart_signal = 0;

void on_stop_signal(int sig) { stop_signal = sig; }
void on_restart_signal(int /*sig*/) { restart_signal = 1; }

}  // namespace

Board::Board(const Options& options, Line& line, EventLog& events, board::FlashStore& flash)
    : options_(options), line_(line), events_(events), flash_(flash), memory_(kMemorySize, 0) {
    monitor_ = std::make_unique<Monitor>(*this);
}

// Defined here, where Monitor is a complete type, because the unique_ptr member has to delete it.
Board::~Board() = default;

void Board::store_program(const std::vector<uint8_t>& bytes) {
    // Bytes beyond kMaxUpload (9F900H) are dropped, which keeps the copy from 700H below A0000H.
    size_t n = std::min<size_t>(bytes.size(), kMaxUpload);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), memory_.begin() + kLoadAddress);
    program_loaded_ = true;
}

void Board::run_loaded_program(Time now) {
    (void)now;
    const std::vector<Role>& play = options_.play;
    // With two roles in play, starts 0 and 1 take one each and later starts repeat the second.
    Role role = play.empty() ? Role::Reset : play[std::min<size_t>(programs_started_, play.size() - 1)];
    ++programs_started_;
    if (role == Role::Flash) start(std::make_unique<FlashApp>(*this));
    else start(std::make_unique<ResetProgram>(*this));
}

void Board::start(std::unique_ptr<Program> program) {
    next_ = std::move(program);
    back_to_monitor_ = false;
}

void Board::return_to_monitor() {
    back_to_monitor_ = true;
    next_.reset();
}

void Board::exit_at(Time when, int status) {
    // The earliest request wins, with its status: after a 60 s timeout is set, asking for 5 s
    // replaces it and asking for 90 s changes nothing.
    if (when < exit_time_) {
        exit_time_ = when;
        exit_status_ = status;
    }
}

Program& Board::current() {
    if (running_) return *running_;
    return *monitor_;
}

void Board::switch_if_asked(Time now) {
    // A program may ask several times in one callback; the last word counts.
    while (next_ || back_to_monitor_) {
        if (next_) {
            // old keeps the outgoing program alive until the new one's enter() returns. That
            // enter() may ask for another switch, which the loop takes next.
            std::unique_ptr<Program> old = std::move(running_);
            running_ = std::move(next_);
            running_->enter(now);
        } else {
            back_to_monitor_ = false;
            std::unique_ptr<Program> old = std::move(running_);
            monitor_->enter(now);
        }
    }
}

void Board::restart(Time now) {
    // As the reset button does: the running program and the RAM are gone,
    // the monitor signs on afresh; the flash keeps what was written.
    event("board restart");
    running_.reset();
    next_.reset();
    back_to_monitor_ = false;
    std::fill(memory_.begin(), memory_.end(), 0);
    program_loaded_ = false;
    // Role choice begins again at the first entry; exit_time_ is untouched, so the timeout from
    // power-on still counts.
    programs_started_ = 0;
    line_.discard_output();
    monitor_ = std::make_unique<Monitor>(*this);
    monitor_->enter(now);
    switch_if_asked(now);
}

void Board::power_on() {
    // SIGTERM, SIGINT and SIGUSR1 stay blocked except while the loop waits,
    // so that none is missed between two waits.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGUSR1);
    // wait_mask_ receives the previous mask, which ppoll installs for the length of each wait.
    sigprocmask(SIG_BLOCK, &block, &wait_mask_);
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_restart_signal;
    sigaction(SIGUSR1, &sa, nullptr);

    // Wake-ups are byte times apart on a paced line (87 us at 115,200
    // bit/s); the default 50 us of timer slack would stretch each of them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    Time now = Clock::now();
    exit_at(now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.timeout_seconds)),
            kExitTimeout);
    monitor_->enter(now);
    switch_if_asked(now);
    started_ = true;
    line_.write_due(now);
}

int Board::run() {
    if (!started_) power_on();
    for (;;) {
        Time now = Clock::now();
        if (stop_signal != 0) {
            event(std::string("exit signal ") + (stop_signal == SIGTERM ? "TERM" : "INT"));
            return kExitDone;
        }
        if (restart_signal != 0) {
            restart_signal = 0;
            restart(now);
        }
        if (now >= exit_time_) {
            event(exit_status_ == kExitTimeout ? "exit timeout" : "exit");
            return exit_status_;
        }
        if (line_.take_host_flush()) {
            current().on_host_flush(now);
            switch_if_asked(now);
        }
        uint8_t byte;
        Time arrival;
        while (line_.next_input(byte, arrival)) {
            // The board answers a byte as of its arrival on the line.
            line_.set_act_time(arrival);
            // current() is looked up for each byte, since the byte before may have switched
            // programs.
            current().on_byte(byte, arrival);
            switch_if_asked(arrival);
        }
        line_.set_act_time(now);
        current().on_time(now);
        switch_if_asked(now);
        line_.set_act_time(Time{});
        line_.write_due(now);

        Time wake = std::min({exit_time_, line_.next_deadline(), current().wakeup()});
        timespec ts;
        timespec* tsp = nullptr;
        if (wake != kNever) {
            // A deadline already past becomes a zero wait, so ppoll returns at once; 1.25 s splits
            // into tv_sec 1 and tv_nsec 250000000.
            auto left = std::max(Clock::duration::zero(), wake - now);
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            tsp = &ts;
        }
        pollfd p = {line_.fd(), static_cast<short>(POLLIN | POLLPRI | (line_.wants_write() ? POLLOUT : 0)), 0};
        // A signal ends the wait with r = -1, and the next round acts on its flag. POLLOUT needs
        // no branch below, as write_due runs in the next round.
        int r = ppoll(&p, 1, tsp, &wait_mask_);
        if (r > 0 && (p.revents & (POLLIN | POLLPRI))) line_.read_available(Clock::now());
    }
}

}  // namespace boardsim
