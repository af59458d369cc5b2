// romsend's own notes to the user: on standard error, one line each,
// after whatever text of the run itself went to standard output.
#pragma once

// Prints "romsend: ", the formatted text and a new line on standard error.
void print_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
