// Formatted text for the console: a small printf of our own, the same on
// every platform. Conversions: c s d i u x X with the flags 0 and -, a
// width, a precision (minimum digits) and the length l (32 bits). Pass
// 32-bit values for l conversions as long / unsigned long.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#define FP_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Formats into out (always NUL-terminated, cut at capacity - 1); returns the length.
uint16_t FormatText(char* out, uint16_t capacity, const char* format, ...) FP_PRINTF(3, 4);
uint16_t FormatTextV(char* out, uint16_t capacity, const char* format, va_list args);
// Formats and writes to the console.
void Print(const char* format, ...) FP_PRINTF(1, 2);
// Writes a text as it is.
void PrintText(const char* text);
