// One port of the bench and its load: the port, its romsend, and what the
// event lines and the end of that romsend tell about the load.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "event_line.h"
#include "time_left.h"

namespace many {

// Where a board's load is, from romsend's "phase" lines (and the end).
enum class Phase { Starting, Monitor, Dorn, Sign, Stream, Reset, Ended };

// How a board's load ended. The first eight are romsend's own outcomes
// (its exit statuses 0 to 7); the others are seen by romsend-many.
enum class Outcome {
    Running,
    Loaded,      // romsend 0
    Port,        // 1: usage or the port could not be opened or set up
    File,        // 2: a file could not be read
    Dorn,        // 3: no dls address, or the Dorn application's upload failed
    Stream,      // 4: the BIOS stream did not complete
    Reset,       // 5: the reset program's upload failed
    Verify,      // 6: every step acknowledged over a line seen to corrupt bytes
    Digest,      // 7: our board-side program read the BIOS area back, and it differs from the file
    NoConfirmation,  // romsend ended 0 or 6 without confirming the stream and the reset upload
    NoMonitor,   // stopped by romsend-many: the monitor did not sign on in time
    Stalled,     // stopped by romsend-many: no event line for the stall limit
    Stopped,     // stopped by Ctrl+C, SIGTERM or SIGHUP passed on to it
    Crashed,     // ended by another signal
    Failed,      // an exit status romsend does not give
    NotStarted,  // romsend could not be started
};

// The word for an outcome in the summary and the report.
const char* OutcomeWord(Outcome outcome);

struct BenchPort {
    std::string port;
    std::string real_path;   // the device the port names (realpath), or empty
    std::string serial;      // the adapter's serial number where the system shows one
    std::string log;  // the log file's path
    pid_t pid = -1;
    int events_fd = -1;      // read end of the event pipe; -1 once at its end
    std::string partial;     // an event line not yet ended by LF

    Phase phase = Phase::Starting;
    Phase last_phase = Phase::Starting;  // the phase it was in when it ended
    long done = 0, of = 0;   // blocks or packets of the phase acknowledged, of how many
    long packets_taken = 0;  // of the BIOS stream
    long dorn_blocks_taken = 0;
    // The phases seen: romsend goes on to the reset upload after a failed
    // Dorn upload or a failed stream, so the last phase does not tell
    // which step failed.
    bool dorn_seen = false, stream_seen = false;
    long resends = 0;
    // From romsend's "done step=..." lines: that step was acknowledged whole.
    bool dorn_confirmed = false, stream_confirmed = false, reset_confirmed = false;
    std::vector<std::string> warnings;  // romsend's warnings about the load
    std::string romsend_version;        // from its "start" line, when it says
    LoadWork work;  // from the files' sizes, until the event lines give the counts
    LoadPace pace;           // the pace of its blocks and packets, for the time left

    Clock::time_point started, ended, last_line;

    // Set by romsend-many when it stops the romsend.
    bool sign_on_expired = false;
    bool stalled = false;
    int passed_signal = 0;   // the signal passed on to it (interrupt)
    Clock::time_point kill_at = Clock::time_point::max();  // SIGKILL when it has not ended by then

    // Its romsend (the leader of its process group) has ended with this
    // wait status while others of the group still ran (a --romsend wrapper
    // that started romsend without exec): the board ends when the group is
    // gone.
    bool leader_ended = false;
    int leader_status = 0;

    Outcome outcome = Outcome::Running;
    int exit_status = -1;    // romsend's exit status; -1 when it did not exit
    int end_signal = 0;      // the signal that ended it, when it did not exit
    std::string reason;      // why it failed, in words

    bool running() const { return outcome == Outcome::Running; }
    // True once the phase changed (for the plain lines).
    bool ApplyEvent(const EventLine& event, Clock::time_point now);
    // The end of its romsend: wait status from waitpid.
    void Finish(int wait_status, Clock::time_point now);
    // romsend could not be started: `why`.
    void NotStarted(const std::string& why, Clock::time_point now);

    double Seconds(Clock::time_point now) const;
    // Seconds left (time_left.h): negative while it waits for its monitor
    // and once it ended, else at least one second.
    double SecondsLeft(Clock::time_point now) const;
    // The phase as the live table and the plain lines show it.
    std::string PhaseText() const;
    // Where it was when it ended, in words ("in the BIOS stream at packet 12 of 64").
    std::string Where() const;
    // For a board stopped in the reset upload, the step that had failed
    // before it ("BIOS stream incomplete: 1035 of 4096 packets; then "),
    // so that a reason names it first; empty otherwise.
    std::string EarlierFailure() const;
    // The name of a phase for the report ("monitor", "dorn", "sign", "stream", "reset").
    static const char* PhaseName(Phase phase);
};

}  // namespace many
