/*
 * Follows one port's romsend from its event lines to its exit and puts the result into words.
 * ApplyEvent moves the phase on and keeps the counts and confirmations; Finish then weighs these
 * against the wait status to choose an outcome and a reason. NotStarted is the other way to the
 * end, for a romsend that never ran. The text methods read the same fields, so they can be called
 * at any time, but the reasons depend on last_phase being saved before phase becomes Ended.
 */
#include "bench_port.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "signal_names.h"

namespace many {

namespace {

// Why the port could not be used, as far as the path tells without opening it.
std::string PortTrouble(const std::string& port, const std::string& log) {
    // The checks go from the most definite cause to the least: a missing path, missing rights,
    // then what the log says. The first two build their text from errno at once, before another
    // call can change it.
    struct stat st;
    if (stat(port.c_str(), &st) != 0) return std::string("no such port (") + std::strerror(errno) + ")";
    if (access(port.c_str(), R_OK | W_OK) != 0)
        return std::string("the port cannot be opened (") + std::strerror(errno) + ")";
    // romsend's console says what its open met: 16 is EBUSY, another
    // program (another romsend, a terminal program) holds the port.
    std::ifstream in(log, std::ios::binary);
    // A log that cannot be opened reads as empty, so the search fails and the general answer at
    // the end is given.
    const std::string console((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (console.find("CreateFile failed with error " + std::to_string(EBUSY) + ".") != std::string::npos)
        return "the port is busy: another program holds it (EBUSY)";
    return "the port could not be opened or set up";
}

}  // namespace

const char* OutcomeWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::Running: return "running";
        case Outcome::Loaded: return "loaded";
        case Outcome::Port: return "port";
        case Outcome::File: return "file";
        case Outcome::Dorn: return "dorn";
        case Outcome::Stream: return "stream";
        case Outcome::Reset: return "reset";
        case Outcome::Verify: return "verify";
        case Outcome::Digest: return "digest";
        case Outcome::NoConfirmation: return "no confirmation";
        case Outcome::NoMonitor: return "no monitor";
        case Outcome::Stalled: return "stalled";
        case Outcome::Stopped: return "stopped";
        case Outcome::Crashed: return "crashed";
        case Outcome::Failed: return "failed";
        case Outcome::NotStarted: return "not started";
    }
    // Reached only by a value outside the enumeration; with no default label above, a compiler can
    // warn when a new outcome has no word.
    return "?";
}

const char* BenchPort::PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Starting: return "start";
        case Phase::Monitor: return "monitor";
        case Phase::Dorn: return "dorn";
        case Phase::Sign: return "sign";
        case Phase::Stream: return "stream";
        case Phase::Reset: return "reset";
        case Phase::Ended: return "end";
    }
    return "?";
}

// Takes one event line into the state and returns true only if the phase changed. An event of an
// unknown name changes nothing but last_line, which is refreshed first for every line, whatever it
// holds.
bool BenchPort::ApplyEvent(const EventLine& event, Clock::time_point now) {
    last_line = now;
    const Phase before = phase;
    if (event.name == "phase") {
        // Each phase romsend names; for those that move data, the field
        // with their count and where the count is kept.
        struct Named {
            const char* name;
            Phase phase;
            const char* count_field;
            long LoadWork::*count;
            LoadPart part;  // its part of the load's time
        };
        // A null count_field goes with a null count pointer, and the code below tests only the
        // pointer, so the two must be set together. LoadPart::End marks a phase that is not timed
        // as a part of the load.
        static const Named kPhases[] = {
            {"monitor", Phase::Monitor, nullptr, nullptr, LoadPart::End},
            {"dorn", Phase::Dorn, "blocks", &LoadWork::dorn_blocks, LoadPart::DornUpload},
            {"sign", Phase::Sign, nullptr, nullptr, LoadPart::DornSign},
            {"stream", Phase::Stream, "packets", &LoadWork::packets, LoadPart::Stream},
            {"reset", Phase::Reset, "blocks", &LoadWork::reset_blocks, LoadPart::ResetUpload},
        };
        const std::string name = event.Text("name");
        const Named* found = nullptr;
        for (const Named& p : kPhases)
            if (name == p.name) found = &p;
        if (found == nullptr) return false;  // a phase of a later romsend: nothing to show for it
        long count = 0;
        if (found->count != nullptr) {
            // A line without the count field keeps the count already in work, so a planned figure
            // is not lost; a count that is given replaces it for the estimate and the reasons as
            // well.
            count = event.Number(found->count_field).value_or(work.*found->count);
            work.*found->count = count;
        }
        if (found->part != LoadPart::End) pace.PartBegun(found->part, now);
        phase = found->phase;
        // Units are numbered anew in each phase. Without this reset, block 1 of the reset upload
        // would be ignored below as older than the last stream packet.
        done = 0;
        of = count;
        if (phase == Phase::Dorn) dorn_seen = true;
        if (phase == Phase::Stream) stream_seen = true;
    } else if (event.name == "block" || event.name == "packet") {
        const long n = event.Number("n").value_or(done);
        // Only a higher number counts, so a repeated or late line neither moves the progress back
        // nor reaches pace as a new unit. After block 7, another 7 or a 6 is ignored.
        if (n > done) {
            done = n;
            pace.UnitDone(n, now);
        }
        if (auto total = event.Number("of")) of = *total;
        if (event.name == "packet") packets_taken = done;
        // The reset upload reports blocks too, so the phase decides whether they belong to the
        // Dorn count. The Dorn and packet counts outlive their phases because Finish,
        // EarlierFailure and Where need them later.
        if (event.name == "block" && phase == Phase::Dorn) dorn_blocks_taken = done;
    } else if (event.name == "resend") {
        ++resends;
    } else if (event.name == "done") {
        const std::string step = event.Text("step");
        if (step == "dorn") dorn_confirmed = true;
        if (step == "stream") stream_confirmed = true;
        if (step == "reset") reset_confirmed = true;
    } else if (event.name == "warning") {
        warnings.push_back(DecodeValue(event.Text("text")));
    } else if (event.name == "start") {
        romsend_version = event.Text("romsend");
    } else if (event.name == "outcome") {
        // romsend's own count includes what it sent again before a line
        // could tell romsend-many.
        if (auto counted = event.Number("resends")) resends = std::max(resends, *counted);
    }
    return phase != before;
}

// Turns the wait status of the ended romsend into outcome and reason. The causes are tested in
// order: stops for a missing sign-on or a stall, then a signal that was passed on, then a signal
// of other origin, and last the exit status. Each earlier case returns, since the status left by a
// stopped romsend would otherwise be read as a failure of its own.
void BenchPort::Finish(int wait_status, Clock::time_point now) {
    ended = now;
    // Saved before phase is overwritten, because Where and EarlierFailure look at last_phase once
    // phase is Ended.
    last_phase = phase;
    phase = Phase::Ended;
    pid = -1;
    if (WIFEXITED(wait_status)) {
        exit_status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        end_signal = WTERMSIG(wait_status);
    }
    // If both flags are set, the missing sign-on is the one reported.
    if (sign_on_expired || stalled) {
        outcome = sign_on_expired ? Outcome::NoMonitor : Outcome::Stalled;  // reason set when it was stopped
        return;
    }
    // A passed signal alone is not enough: a romsend that still ended with a status of 128 or less
    // is judged by that status below, so a load that completed despite the signal can count as
    // loaded.
    if (passed_signal != 0 && (exit_status > 128 || end_signal != 0)) {
        outcome = Outcome::Stopped;
        reason = EarlierFailure() + "stopped by " + SignalName(passed_signal) + " " + Where();
        if (end_signal != 0) reason += std::string(" (it did not end by itself: ended by ") + SignalName(end_signal) + ")";
        return;
    }
    // Here passed_signal is 0, as a signal death after a passed signal has already returned above.
    if (end_signal != 0) {
        outcome = Outcome::Crashed;
        reason = EarlierFailure() + "romsend was ended by " + SignalName(end_signal) + " " + Where();
        return;
    }
    switch (exit_status) {
        case 0:
        // Status 6 must meet the same two confirmations as 0; with both present it becomes Verify
        // instead of Loaded.
        case 6:
            // Loaded only on romsend's word that the board took the whole
            // stream and the reset program: an exit status alone (a romsend
            // of another make, a wrapper script) proves nothing.
            if (!stream_confirmed || !reset_confirmed) {
                outcome = Outcome::NoConfirmation;
                reason = "romsend ended with status " + std::to_string(exit_status) + " without confirming " +
                         (!stream_confirmed && !reset_confirmed ? "the BIOS stream and the reset upload"
                          : !stream_confirmed                   ? "the BIOS stream"
                                                                : "the reset upload") +
                         "; the flash is in doubt";
            } else if (exit_status == 0) {
                outcome = Outcome::Loaded;
            } else {
                outcome = Outcome::Verify;
                reason = "every step was acknowledged, but the line corrupted bytes on the way: verify the flash on the board";
            }
            break;
        case 1:
            outcome = Outcome::Port;
            reason = PortTrouble(port, log);
            break;
        case 2:
            outcome = Outcome::File;
            reason = "a file could not be read; nothing was sent";
            break;
        case 3:
            outcome = Outcome::Dorn;
            // dorn_seen tells whether the upload phase was ever announced. If it was not, the
            // block counts would mean nothing and the text speaks of the missing address instead.
            reason = !dorn_seen ? "no dls address from the monitor; the flash is unchanged"
                                : "the Dorn application's upload failed after " +
                                      std::to_string(dorn_blocks_taken) + " of " + std::to_string(work.dorn_blocks) +
                                      " blocks; the flash is unchanged";
            break;
        case 4:
            outcome = Outcome::Stream;
            reason = !stream_seen
                         ? "the Dorn application did not take the BIOS stream"
                         : "the BIOS stream did not complete: " + std::to_string(packets_taken) + " of " +
                               std::to_string(work.packets) + " packets taken";
            break;
        case 5:
            outcome = Outcome::Reset;
            reason = "the BIOS was streamed completely, but the reset program's upload failed";
            break;
        case 7:
            outcome = Outcome::Digest;
            reason = "the board read the BIOS area back and it differs from the BIOS file: load it again before "
                     "switching it off";
            break;
        default:
            // Statuses above 128 follow the shell's custom of 128 plus the signal number: 143
            // gives 143 - 128 = 15, which is SIGTERM. As passed_signal is 0 here, the signal is
            // reported as coming from elsewhere.
            outcome = exit_status > 128 ? Outcome::Stopped : Outcome::Failed;
            reason = exit_status > 128 ? EarlierFailure() + "romsend was stopped by " + SignalName(exit_status - 128) +
                                             " from elsewhere " + Where()
                                       : "romsend ended with exit status " + std::to_string(exit_status);
            break;
    }
}

// Sets the same closing fields as Finish, so the other methods treat this port as ended;
// exit_status and end_signal stay as they were, for there was no process to give them.
void BenchPort::NotStarted(const std::string& why, Clock::time_point now) {
    ended = now;
    last_phase = phase;
    phase = Phase::Ended;
    pid = -1;
    outcome = Outcome::NotStarted;
    reason = why;
}

// The time stands still once the port has ended, since ended then takes the place of now.
double BenchPort::Seconds(Clock::time_point now) const {
    const Clock::time_point end = running() ? now : ended;
    return std::chrono::duration<double>(end - started).count();
}

double BenchPort::SecondsLeft(Clock::time_point now) const {
    // A negative result means that there is no estimate to show, which is the case for a port that
    // has ended.
    if (!running()) return -1;
    return pace.SecondsLeft(work, now);
}

std::string BenchPort::PhaseText() const {
    const std::string counts = std::to_string(done) + " of " + std::to_string(of);
    switch (phase) {
        case Phase::Starting: return "starting";
        case Phase::Monitor: return "waiting for the monitor";
        case Phase::Dorn: return "Dorn upload " + counts + " blocks";
        case Phase::Sign: return "waiting for the Dorn application";
        case Phase::Stream: return "stream packet " + counts;
        case Phase::Reset: return "reset upload " + counts + " blocks";
        // Leaves the switch so that the outcome, not the phase, decides the text for an ended
        // port.
        case Phase::Ended: break;
    }
    if (outcome == Outcome::Loaded) return "done";
    return std::string("failed (") + OutcomeWord(outcome) + "): " + reason;
}

// Names an upload that was cut short before the reset phase, as a prefix for the reason of a later
// stop. With 12 of 40 Dorn blocks taken it gives "Dorn upload incomplete: 12 of 40 blocks; then ".
// Outside the reset phase it is empty, because Where already names the step that was broken off.
// The Dorn upload is looked at first, as it comes before the stream.
std::string BenchPort::EarlierFailure() const {
    const Phase at = phase == Phase::Ended ? last_phase : phase;
    if (at != Phase::Reset) return "";
    if (dorn_seen && dorn_blocks_taken < work.dorn_blocks)
        return "Dorn upload incomplete: " + std::to_string(dorn_blocks_taken) + " of " +
               std::to_string(work.dorn_blocks) + " blocks; then ";
    if (stream_seen && packets_taken < work.packets)
        return "BIOS stream incomplete: " + std::to_string(packets_taken) + " of " + std::to_string(work.packets) +
               " packets; then ";
    return "";
}

// Says where the load stood, as the tail of a sentence begun by Finish. Since done counts finished
// units, the one under way is done + 1: with 5 of 40 taken it is at block 6 of 40, and with 40 of
// 40 at the end of the upload.
std::string BenchPort::Where() const {
    const Phase at = phase == Phase::Ended ? last_phase : phase;
    // Without the test of of, a phase with no known count would pass for complete at 0 of 0.
    const bool all = of > 0 && done >= of;
    const std::string next = std::to_string(done + 1) + " of " + std::to_string(of);
    const std::string counts = std::to_string(done) + " of " + std::to_string(of);
    switch (at) {
        case Phase::Starting: return "before romsend reached the port";
        case Phase::Monitor: return "while waiting for the monitor's sign-on";
        case Phase::Dorn:
            return all ? "at the end of the Dorn upload (" + counts + " blocks taken)"
                       : "in the Dorn upload at block " + next;
        case Phase::Sign: return "while waiting for the Dorn application's sign, before the BIOS stream";
        case Phase::Stream:
            return all ? "at the end of the BIOS stream (" + counts + " packets taken)"
                       : "in the BIOS stream at packet " + next + " (" + std::to_string(done) + " taken)";
        case Phase::Reset:
            // The addition about the stream appears only when all of its packets were taken, so it
            // never stands beside EarlierFailure's "BIOS stream incomplete".
            return (all ? "at the end of the reset upload (" + counts + " blocks taken)"
                        : "in the reset upload at block " + next) +
                   (packets_taken >= work.packets ? ", after the complete BIOS stream" : "");
        case Phase::Ended: break;
    }
    return "after its end";
}

}  // namespace many
