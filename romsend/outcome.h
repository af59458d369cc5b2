// How a run ends: the outcome, the exit status and word that stand for it,
// and the notes and the event line that close the run. The first step that
// failed decides:
//
//   0 loaded  every upload and every packet acknowledged, to the ends
//   1 usage   not three arguments; port: the port cannot be opened or set up
//   2 file    one of the three files cannot be opened; nothing sent
//   3 dorn    no dls address, or the Dorn application's upload failed: it was
//             never started, the flash is as it was
//   4 stream  the Dorn application was started, but the BIOS stream did not
//             complete (ESC for a sign, ESC, a failed packet, a read error,
//             the EOT not acknowledged)
//   5 reset   the BIOS was streamed completely, the reset program's upload
//             failed
//   128 + n   stopped by signal n (SIGINT 130, SIGTERM 143, SIGHUP 129)
#pragma once

enum class Outcome { Loaded, Usage, Port, File, Dorn, Stream, Reset };

// Closes the run: for a run that reached the line, the summary on standard
// error (the outcome, the time taken, packets and frames sent again, and
// what a noisy line means for the flash); then the outcome event line.
// Returns the exit status.
int finish_run(Outcome outcome);

// The same for a run stopped by `signal`; returns 128 + its number.
int finish_stopped_run(int signal);
