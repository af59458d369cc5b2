// Event lines: one line per step of the run, for a program that watches it
// (romsend-many, a production line's script). ROMSEND_EVENTS names where
// they go: "fd:N", a descriptor the parent handed down (a pipe's write
// end), or a file path, created if missing and appended to. Without it
// nothing is written.
//
// Each line is ASCII and ends with LF; it goes out with one write, so that
// a reader never sees half a line. Fields are separated by one blank: the
// event's name, then key=value fields whose values hold no blank:
//
//   start version=1 port=DEVICE romsend=X.Y.Z
//   phase name=monitor | phase name=dorn blocks=N | phase name=sign
//   phase name=stream packets=N | phase name=reset blocks=N
//   block n=K of=N | packet n=K of=N | resend n=K
//   warning text=TEXT
//   done step=dorn | done step=stream | done step=reset
//   outcome status=S result=WORD [signal=INT|QUIT|TERM|HUP] resends=R   (the last line)
//
// With our board-side flash program the same lines stand for its steps:
// "dorn" is the upload of its first stage, "sign" the hello, the change of
// speed, stage 2 and the erase, "stream" its 256 BIOS blocks ("packet n=K"
// the blocks the board has written, "resend n=K" a block sent again), and
// "done step=stream" the board's read-back matching; one more line says
// how each try to change the line's speed ended:
//
//   speed rate=BITS result=changed|failed|stayed
//
// A line never holds up the run on the serial line: one that the reader
// cannot take now waits in memory (kEventBacklog bytes at most; beyond that
// lines are dropped and counted), and goes out before the next one. Only
// the outcome line, the last, is waited for.
#pragma once

#include <cstddef>
#include <cstdint>

// The event lines kept in memory while their reader does not take them.
constexpr size_t kEventBacklog = 65536;

// Opens the place ROMSEND_EVENTS names, when it is set. False, after a note
// on standard error, when it cannot be written to.
bool open_events();

// Formats one event line (without its line end) and hands it on without
// waiting; nothing when ROMSEND_EVENTS was not set.
void write_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for the run's last line: waits until the lines kept back and
// this one are written (or the reader is gone, or a stop signal comes), then
// says on standard error how many lines were lost, if any. False when a
// stop signal ended the wait.
bool write_last_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A warning about the load: "romsend: warning: TEXT" on standard error and
// the event line "warning text=TEXT".
void print_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` made fit for an event value: blanks, control bytes, bytes above
// 7EH and '%' written as %XX. The result is `buffer`.
const char* event_value(const char* text, char* buffer, size_t size);
