/*
 * Formats through vprintf, then flushes, so no text waits in stdout's buffer.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>

void print_now(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}
