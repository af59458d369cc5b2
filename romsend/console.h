// romsend's standard output: the run's texts, progress marks and the echo
// of the board's bytes, each written out at once so that the console shows
// the dialogue as it happens.
#pragma once

// printf, then fflush(stdout).
void print_now(const char* format, ...) __attribute__((format(printf, 1, 2)));
