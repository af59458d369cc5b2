/*
 * Turns the end of a run into closing notes for the user, a last outcome event and an exit status.
 * A finished run goes through finish_run, which looks its result up in a table and returns the
 * status to its caller; an interrupted one goes through stop_run, which closes the port and exits
 * itself. Both share the summary note and the event writer, and both skip the summary when the run
 * never got on the line. The wording depends on shared state kept elsewhere: run_place,
 * stream_end, port_gone and the resend counters, so these must still hold the run's values when
 * either function is called.
 */
#include "outcome.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "events.h"
#include "line_bytes.h"
#include "notes.h"
#include "packets.h"
#include "port.h"
#include "run_place.h"
#include "serial.h"
#include "timing.h"
#include "ymodem.h"

namespace {

// One row per way a run can end. The status need not be unique (Usage and Port both give 1), so
// the word is what tells such results apart in the outcome event.
struct OutcomeEntry {
    Outcome outcome;
    int status;
    const char* word;
    const char* summary;  // for the note that closes a run on the line (null: it never got there)
    // The same with our board-side flash program (null: as summary).
    const char* own_summary;
};

// Rows are found by their outcome, not by position, so their order is free except for the first:
// entry_of falls back to it. A new Outcome without a row here would therefore be reported as
// loaded with status 0.
constexpr OutcomeEntry kOutcomes[] = {
    {Outcome::Loaded, 0, "loaded", "loaded: the board acknowledged both uploads, every packet and the end of the stream",
     "loaded: the board read the BIOS area back and it matched the BIOS file, and the reset program was started"},
    {Outcome::Usage, 1, "usage", nullptr, nullptr},
    {Outcome::Port, 1, "port", nullptr, nullptr},
    {Outcome::File, 2, "file", nullptr, nullptr},
    {Outcome::Dorn, 3, "dorn", "not loaded: the Dorn application was not started, the board's flash is as it was",
     "not loaded: the board-side flash program ended before the erase was asked for, the board's flash is as it "
     "was"},
    {Outcome::Stream, 4, "stream", "not loaded: the BIOS stream did not complete",
     "not loaded: the BIOS blocks did not all reach the flash, or the board's read-back did not come; the BIOS area "
     "is in doubt"},
    {Outcome::Reset, 5, "reset",
     "BIOS streamed, but the reset program's upload or start was not confirmed: reset the board by hand",
     "BIOS written and read back matching, but the reset program's upload or start was not confirmed: reset the "
     "board by hand"},
    {Outcome::Verify, 6, "verify",
     "verify: the board acknowledged every step, but the line corrupted bytes on the way, so the flash may not "
     "hold the image",
     nullptr},
    {Outcome::Digest, 7, "digest", nullptr,
     "not loaded: every block was taken, but the BIOS area the board read back differs from the BIOS file: load "
     "again before switching the board off"},
};

const OutcomeEntry& entry_of(Outcome outcome) {
    for (const OutcomeEntry& e : kOutcomes) {
        if (e.outcome == outcome) return e;
    }
    return kOutcomes[0];
}

// Status 3 when the Dorn application's "g 70:0" was sent but not echoed as
// sent: what romsend knows of it.
constexpr const char kStartInDoubt[] = "not loaded: the Dorn application's start was not confirmed, no BIOS was streamed";

// The text for the user's note. SIGQUIT and SIGHUP are not part of standard C++, hence the guards;
// a signal not listed still gets a phrase that fits the sentence.
const char* signal_name(int signal) {
    if (signal == SIGINT) return "Ctrl+C (SIGINT)";
#ifdef SIGQUIT
    if (signal == SIGQUIT) return "Ctrl+\\ (SIGQUIT)";
#endif
    if (signal == SIGTERM) return "SIGTERM";
#ifdef SIGHUP
    if (signal == SIGHUP) return "SIGHUP";
#endif
    return "a signal";
}

// The short form for the outcome event: a single word without spaces, since the event's fields are
// separated by spaces.
const char* signal_word(int signal) {
    if (signal == SIGINT) return "INT";
#ifdef SIGQUIT
    if (signal == SIGQUIT) return "QUIT";
#endif
    if (signal == SIGTERM) return "TERM";
#ifdef SIGHUP
    if (signal == SIGHUP) return "HUP";
#endif
    return "OTHER";
}

// The summary of a run that reached the line, and what a line on which
// anything had to be sent again means for the flash.
void note_summary(const char* how, bool stream_complete) {
    char took[40];
    // Adding 500 before the division rounds to the nearest second: 2499 ms gives 2, 2500 ms gives
    // 3.
    format_duration(took, sizeof took, (sys_clock_ms() - run_place.started_ms + 500) / 1000);
    char garbled[48] = "";
    if (garbled_replies > 0) snprintf(garbled, sizeof garbled, "; %d answers garbled", static_cast<int>(garbled_replies));
    print_note("%s; took %s; %d %s sent, %d sent again; %d upload frames sent again%s", how, took,
               static_cast<int>(packets_sent), run_place.own_program ? "blocks" : "packets", static_cast<int>(packets_resent), static_cast<int>(frames_resent),
               garbled);
    // A lost port is reported first and ends the notes here, so advice about noise is not added to
    // a run whose connection broke.
    if (port_gone) {
        print_note("%s went away during the run (the serial adapter unplugged, or the other side of the line "
                   "closed it): check the connection before the next run",
                   port_device());
        return;
    }
    if (!line_in_doubt()) return;
    if (run_place.own_program) {
        // Every block and stage-2 piece carries its CRC-32 and the flash is
        // read back: a noisy line costs time, not trust.
        print_note("the line was noisy: %d blocks and %d other frames were sent again", static_cast<int>(packets_resent),
                   static_cast<int>(frames_resent));
        return;
    }
    // With a complete stream the flash may hold an undetected error, so the user is told to verify
    // it. Otherwise the image is not complete anyway and checking the cable is what helps.
    if (stream_complete) {
        print_warning("the line was noisy: the board's 8-bit packet sum misses some double errors, so a packet may "
                      "have been written wrong unnoticed. Once the board starts, check its flash against this BIOS "
                      "(copied to the board as BIOS.ROM): FLASHSAV /C BIOS.ROM, or FLASHPRO's verify (A, 0, B, V); "
                      "or load again over a shorter or better cable");
    } else {
        print_warning("the line was noisy: check the cable and its connectors before the next run");
    }
}

// False when a stop signal ended the wait for the line's reader.
bool write_outcome_line(int status, const char* word, int signal) {
    // Signal 0 means the run was not stopped, and the signal field is then left out.
    if (signal != 0)
        return write_last_event("outcome status=%d result=%s signal=%s resends=%d", status, word, signal_word(signal),
                                resends());
    return write_last_event("outcome status=%d result=%s resends=%d", status, word, resends());
}

// What is known of a Dorn application whose start was not confirmed.
void note_start_in_doubt() {
    switch (run_place.dorn_start) {
        case DornStart::NotInDoubt: return;
        case DornStart::SignAfterDoubt:
            print_note("yet the Dorn application's sign came after it: it did start, and may have begun to erase the "
                       "flash. Keep the board powered, start romsend again, then reset the board, and do not rely on "
                       "the board before a complete run");
            return;
        case DornStart::NoSignAfterDoubt:
            print_note("no sign of the Dorn application followed (2 s): it did not start, and the flash was not "
                       "touched");
            return;
        case DornStart::LineGone:
            print_note("the line went away before romsend could tell whether the Dorn application started: if it did, "
                       "it may have begun to erase the flash; do not rely on the board before a complete run");
            return;
    }
}

}  // namespace

// Prints the closing notes from the particular to the general (start in doubt, state of the
// stream, summary), then writes the event. The caller gets the exit status and still has to end
// the process.
int finish_run(Outcome outcome) {
    const OutcomeEntry& e = entry_of(outcome);
    const char* summary = run_place.own_program && e.own_summary != nullptr ? e.own_summary : e.summary;
    // Usage, Port and File have no summary in either column, so they produce just the outcome
    // event.
    if (run_place.on_line && summary != nullptr) {
        // Every packet taken, yet not loaded: the end was not confirmed.
        const bool all_taken = stream_end == StreamEnd::Complete || stream_end == StreamEnd::EotUnanswered;
        if (outcome == Outcome::Dorn) note_start_in_doubt();
        if (outcome == Outcome::Stream && !run_place.own_program) {
            char stream[700];
            describe_stream(stream, sizeof stream);
            print_note("%s", stream);
            // This needs all three: blocks had begun to go out, not all were taken, and the reset
            // program ran regardless.
            if (run_place.stream_begun && !all_taken && run_place.reset_started)
                print_note("the reset program was started over this partial BIOS: keep the board powered and run "
                           "romsend again before you switch it off");
            if (stream_end == StreamEnd::EotUnanswered)
                print_note("the board did not acknowledge the stream's EOT: the Dorn application did not confirm "
                           "that it wrote the whole image");
            else if (all_taken)
                print_note("the Dorn application's upload was not acknowledged to its end: the load is not "
                           "confirmed");
        }
        char how[320];
        // The table's Dorn text says the flash is as it was, which cannot be claimed while the
        // start is in doubt, so the more careful text replaces it.
        snprintf(how, sizeof how, "status %d, %s", e.status,
                 outcome == Outcome::Dorn && run_place.dorn_start != DornStart::NotInDoubt ? kStartInDoubt : summary);
        // Reset and Verify count as complete because their streams went through; a Stream outcome
        // counts when just its end was unconfirmed. This picks the advice given after a noisy
        // line.
        note_summary(how, outcome == Outcome::Loaded || outcome == Outcome::Reset || outcome == Outcome::Verify ||
                              (outcome == Outcome::Stream && all_taken));
    }
    // A stop while romsend waited for the reader of the events: the run
    // ends as a stopped one does.
    if (!write_outcome_line(e.status, e.word, 0) && port_stop_requested() != 0) return 128 + port_stop_requested();
    return e.status;
}

// Does not return. It reports where the run stood, writes the event while the port is still open,
// then closes the port and exits.
void stop_run(int signal) {
    char where[1000];
    describe_stop(where, sizeof where);
    fprintf(stderr, "\n");
    print_note("stopped by %s %s", signal_name(signal), where);
    // The shell convention for a process ended by a signal: SIGINT, number 2, gives 130.
    // finish_run uses the same sum when a stop interrupts its last event.
    const int status = 128 + signal;
    if (run_place.on_line) {
        char how[64];
        snprintf(how, sizeof how, "status %d, stopped by signal %d", status, signal);
        note_summary(how, false);
    }
    write_outcome_line(status, "signal", signal);
    port_close();
    exit(status);
}
