// How a run ends: the outcome, the exit status and word that stand for it,
// and the notes and the event line that close the run. The first step that
// failed decides:
//
//   0 loaded  every upload and every packet acknowledged, to the ends, and
//             nothing on the way in doubt
//   1 usage   not three arguments; port: the port cannot be opened or set
//             up, or went away while romsend waited for the monitor
//   2 file    one of the three files cannot be used; nothing sent
//   3 dorn    no dls address, or the Dorn application's upload failed: it was
//             never started, the flash is as it was; or its "g 70:0" was not
//             echoed as sent: its start is not confirmed (a note says what
//             is known of it)
//   4 stream  the Dorn application was started, but the BIOS stream did not
//             complete (ESC for a sign, ESC, a failed packet, a read error,
//             the EOT not acknowledged)
//   5 reset   the BIOS was streamed completely, the reset program's upload
//             failed or its "g 70:0" was not echoed as sent
//   6 verify  every step was acknowledged, but the line was seen to corrupt
//             bytes (a frame or packet sent again, a garbled answer): the
//             board's 8-bit packet sum cannot see every error, so the flash
//             must be checked on the board
//   7 digest  (our board-side flash program) every block was taken, but the
//             board's CRC-32 of the BIOS area it read back differs from the
//             BIOS file's
//   128 + n   stopped by signal n (SIGINT 130, SIGQUIT 131, SIGTERM 143,
//             SIGHUP 129), also while waiting for the events' reader
//
// A line that goes away ends the run at once: the step where it went is
// the step that failed.
//
// With our board-side flash program, 3 is a run that ended before the
// erase was asked for (the flash as it was), 4 one that ended after it,
// and 0 needs the board's read-back to match; 6 is not used.
#pragma once

enum class Outcome { Loaded, Usage, Port, File, Dorn, Stream, Reset, Verify, Digest };

// Closes the run: for a run that reached the line, the summary on standard
// error (the outcome, the time taken, packets and frames sent again, and
// what a noisy line means for the flash); then the outcome event line,
// waited for. Returns the exit status (128 + n when stop signal n ended
// that wait).
int finish_run(Outcome outcome);

// For port_on_stop: says once, on standard error, where the run stopped
// and what that means for the board (run_place.h), closes the run's account
// as finish_run does, gives the port back and exits with 128 + the signal's
// number.
void stop_run(int signal);
