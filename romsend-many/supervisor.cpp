#include "supervisor.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "romsend_child.h"
#include "signal_names.h"
#include "table.h"

namespace many {

namespace {

// The handlers write the signal's number here; the loop reads it.
int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t first_stop_signal = 0;
bool int_ignored = false, hup_ignored = false;  // at PrepareSignals

void OnSignal(int signal) {
    const int saved = errno;
    if (signal != SIGCHLD && signal != SIGWINCH && first_stop_signal == 0) first_stop_signal = signal;
    const unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

constexpr auto kRedraw = std::chrono::milliseconds(250);
// After the event pipes were read, they are left alone this long: at
// 115,200 bit/s a romsend writes a line for each of about 170 packets a
// second, and taking them in batches keeps romsend-many's own CPU time
// small. A pipe holds far more than a batch, so romsend never waits.
constexpr auto kBatch = std::chrono::milliseconds(40);
// How often a board whose romsend ended looks whether the rest of its
// process group is gone.
constexpr auto kGroupCheck = std::chrono::milliseconds(20);

// True while a process of the group `group` is there (one we may not
// signal included).
bool GroupThere(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

std::chrono::duration<double> Seconds(double s) { return std::chrono::duration<double>(s); }

class Loop {
public:
    Loop(std::vector<BenchPort>& boards, const SupervisorSettings& settings, ConsoleOutput& output)
        : boards_(boards), settings_(settings), output_(output), table_(output), begun_(Clock::now()) {}

    int Run() {
        if (settings_.terminal) table_.Draw(boards_, Clock::now());
        for (BenchPort& b : boards_)
            if (!b.running()) Show(b);
        while (AnyRunning()) {
            std::vector<pollfd> fds = {{signal_pipe[0], POLLIN, 0}};
            std::vector<BenchPort*> owners = {nullptr};
            const bool read_events = Clock::now() >= next_read_;
            for (BenchPort& b : boards_) {
                if (b.events_fd < 0 || !read_events) continue;
                fds.push_back({b.events_fd, POLLIN, 0});
                owners.push_back(&b);
            }
            const int ready = poll(fds.data(), fds.size(), TimeoutMs());
            if (ready < 0 && errno != EINTR) break;
            const Clock::time_point now = Clock::now();
            bool read_some = false;
            for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                ReadEvents(*owners[i], now);
                read_some = true;
            }
            if (read_some) next_read_ = now + kBatch;
            if (ready > 0 && fds[0].revents != 0) ReadSignals(now);
            for (BenchPort& b : boards_)
                if (b.running() && b.leader_ended) FinishIfGroupGone(b);
            CheckDeadlines(Clock::now());
            if (settings_.terminal && Clock::now() >= next_draw_) Draw();
        }
        if (settings_.terminal) table_.Draw(boards_, Clock::now());
        return stop_signal_;
    }

private:
    bool AnyRunning() const {
        for (const BenchPort& b : boards_)
            if (b.running()) return true;
        return false;
    }

    // The time to the next thing due: a redraw, a limit, a SIGKILL.
    int TimeoutMs() const {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        if (settings_.terminal) next = next_draw_;
        if (next_read_ > now) next = std::min(next, next_read_);
        for (const BenchPort& b : boards_) {
            if (!b.running()) continue;
            if (b.leader_ended) next = std::min(next, now + kGroupCheck);
            if (Watched(b)) next = std::min(next, b.last_line + Limit(b));
            next = std::min(next, b.kill_at);
        }
        if (next == Clock::time_point::max()) return -1;
        if (next <= now) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        return static_cast<int>(std::min<long long>(ms, 24 * 3600 * 1000));
    }

    // A board whose romsend has not been stopped yet: the sign-on or the
    // stall limit holds for it.
    static bool Watched(const BenchPort& b) { return !b.sign_on_expired && !b.stalled && b.passed_signal == 0; }

    static bool WaitsForMonitor(const BenchPort& b) { return b.phase <= Phase::Monitor; }

    Clock::duration Limit(const BenchPort& b) const {
        return std::chrono::duration_cast<Clock::duration>(
            Seconds(WaitsForMonitor(b) ? settings_.sign_on_limit : settings_.stall_limit));
    }

    void Draw() {
        table_.Draw(boards_, Clock::now());
        next_draw_ = Clock::now() + kRedraw;
    }

    // A change to tell: on a terminal the next drawing shows it; otherwise
    // one plain line.
    void Show(const BenchPort& b) {
        if (settings_.terminal) return;
        output_.Line(PlainLine(b, begun_, Clock::now()));
    }

    void ReadEvents(BenchPort& b, Clock::time_point now) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(b.events_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                close(b.events_fd);
                b.events_fd = -1;
                return;
            }
            b.partial.append(buffer, static_cast<size_t>(n));
            for (size_t lf; (lf = b.partial.find('\n')) != std::string::npos;) {
                EventLine event;
                const bool parsed = ParseEventLine(b.partial.substr(0, lf), event);
                b.partial.erase(0, lf + 1);
                if (parsed && b.ApplyEvent(event, now)) Show(b);
            }
            // A line without its LF cannot be this long: not romsend's.
            if (b.partial.size() > 4096) b.partial.clear();
        }
    }

    void ReadSignals(Clock::time_point now) {
        unsigned char signals[64];
        const ssize_t n = read(signal_pipe[0], signals, sizeof signals);
        bool child_ended = false;
        for (ssize_t i = 0; i < n; ++i) {
            if (signals[i] == SIGCHLD) {
                child_ended = true;
            } else if (signals[i] == SIGWINCH) {
                // Whatever size it ends at, the terminal may have rewrapped
                // what it showed: a whole drawing, now.
                table_.Resized();
                next_draw_ = now;
            } else {
                PassOn(signals[i], now);
            }
        }
        if (child_ended) Reap();
    }

    // Ctrl+C, SIGTERM or SIGHUP: to the process group of every romsend
    // still running, each once (a wrapper given as --romsend and the
    // romsend it started alike); romsend gives its port back and exits.
    void PassOn(int signal, Clock::time_point now) {
        if (stop_signal_ == 0) stop_signal_ = signal;
        for (BenchPort& b : boards_) {
            if (!b.running() || b.passed_signal != 0) continue;
            if (Watched(b)) NoteInLog(b, std::string("romsend-many: ") + SignalName(signal) + " passed on to romsend");
            b.passed_signal = signal;
            b.kill_at = std::min(b.kill_at, now + std::chrono::duration_cast<Clock::duration>(Seconds(settings_.stop_grace)));
            kill(-b.pid, signal);
        }
    }

    void Reap() {
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0) return;
            // Others are processes of a group that lost its leader, handed
            // to romsend-many (a subreaper) when their parent ended.
            for (BenchPort& b : boards_) {
                if (b.pid != pid || !b.running() || b.leader_ended) continue;
                b.leader_ended = true;
                b.leader_status = status;
                FinishIfGroupGone(b);
            }
        }
    }

    // A board ends once its romsend ended and nothing of its process group
    // is left: a process still there may still drive the board's line.
    void FinishIfGroupGone(BenchPort& b) {
        if (GroupThere(b.pid)) return;
        // What it wrote before it ended is still in the pipe.
        if (b.events_fd >= 0) ReadEvents(b, Clock::now());
        if (b.events_fd >= 0) {
            close(b.events_fd);
            b.events_fd = -1;
        }
        b.Finish(b.leader_status, Clock::now());
        Show(b);
    }

    void CheckDeadlines(Clock::time_point now) {
        for (BenchPort& b : boards_) {
            if (!b.running()) continue;
            // A line may wait in the pipe while the pipes are left alone.
            if (Watched(b) && now - b.last_line >= Limit(b) && b.events_fd >= 0) ReadEvents(b, now);
            if (Watched(b) && now - b.last_line >= Limit(b)) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g s", WaitsForMonitor(b) ? settings_.sign_on_limit
                                                                                 : settings_.stall_limit);
                if (WaitsForMonitor(b)) {
                    b.sign_on_expired = true;
                    b.reason = std::string("the monitor did not sign on within ") + seconds +
                               (b.phase == Phase::Starting ? " (romsend did not get as far as waiting for it)" : "") +
                               "; the flash is unchanged";
                } else {
                    b.stalled = true;
                    b.reason = b.EarlierFailure() + "romsend wrote no event for " + seconds + " " + b.Where();
                }
                NoteInLog(b, "romsend-many: " + b.reason + ": romsend stopped (SIGTERM)");
                b.kill_at = now + std::chrono::duration_cast<Clock::duration>(Seconds(settings_.stop_grace));
                kill(-b.pid, SIGTERM);
            }
            if (now >= b.kill_at) {
                NoteInLog(b, "romsend-many: romsend did not end after it was stopped: SIGKILL");
                kill(-b.pid, SIGKILL);
                b.kill_at = Clock::time_point::max();
            }
        }
    }

    std::vector<BenchPort>& boards_;
    const SupervisorSettings& settings_;
    ConsoleOutput& output_;
    TableOnTerminal table_;
    Clock::time_point begun_;
    // With min() the first drawing and the first read are due at once.
    Clock::time_point next_draw_ = Clock::time_point::min();
    Clock::time_point next_read_ = Clock::time_point::min();
    int stop_signal_ = 0;
};

}  // namespace

bool PrepareSignals() {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
#ifdef __linux__
    // A process of a romsend's group whose parent ends comes to us, not to
    // init: it is reaped here, and its group is seen to be gone at once.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t ours;
    sigemptyset(&ours);
    struct sigaction was{};
    int_ignored = sigaction(SIGINT, nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
    hup_ignored = sigaction(SIGHUP, nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGWINCH}) {
        if (IgnoredAtStart(s)) continue;
        if (sigaction(s, &action, nullptr) != 0) return false;
        sigaddset(&ours, s);
    }
    signal(SIGPIPE, SIG_IGN);
    // A mask inherited blocked (from a launcher) would hide every
    // romsend's end and the operator's stop: unblocked, and one that came
    // before is taken now, as a stop during the checks.
    return sigprocmask(SIG_UNBLOCK, &ours, nullptr) == 0;
}

bool IgnoredAtStart(int signal) { return (signal == SIGINT && int_ignored) || (signal == SIGHUP && hup_ignored); }

int StopSignalSoFar() { return first_stop_signal; }

int Supervise(std::vector<BenchPort>& boards, const SupervisorSettings& settings, ConsoleOutput& output) {
    Loop loop(boards, settings, output);
    return loop.Run();
}

}  // namespace many
