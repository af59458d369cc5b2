/*
 * Formats into a fixed 1024-byte buffer, so longer notes are cut short, not overflowed.
 */
#include "notes.h"

#include <cstdarg>
#include <cstdio>

void print_note(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "romsend: %s\n", text);
    fflush(stderr);
}
