/*
 * Expands printf-style formats one character at a time into a Sink, which is either a caller's
 * bounded buffer or a staging buffer for the console. FormatText and FormatTextV build the first
 * kind and end it with a NUL; Print builds the second on its stack and writes out what is left
 * after the last flush. Both go through the same Format, so they accept the same conversions.
 * PrintText bypasses it and writes its text as it stands.
 */
#include "format.h"

#include "platform.h"

namespace {

// Where formatted characters go: a buffer, flushed to the console when it
// fills (Print) or cut at its end (FormatText).
struct Sink {
    char* buffer;
    uint16_t capacity;  // usable bytes, the NUL excluded
    uint16_t used;
    uint16_t total;
    bool toConsole;
};

void Put(Sink& sink, char c) {
    // The test comes before the store, so a console buffer that has just filled stays unwritten
    // until another character or the end of Print.
    if (sink.used == sink.capacity) {
        if (!sink.toConsole) return;
        ConsoleWrite(sink.buffer, sink.used);
        sink.used = 0;
    }
    sink.buffer[sink.used++] = c;
    sink.total++;
}

void PutRepeated(Sink& sink, char c, int16_t count) {
    while (count-- > 0) Put(sink, c);
}

void Format(Sink& sink, const char* f, va_list args) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    while (*f) {
        if (*f != '%') {
            Put(sink, *f++);
            continue;
        }
        f++;
        bool zeroPad = false, leftAlign = false;
        // Zeros are taken as flags before the width is read: %08lX gives zeroPad and width 8.
        for (;; f++) {
            if (*f == '0') zeroPad = true;
            else if (*f == '-') leftAlign = true;
            else break;
        }
        int16_t width = 0, precision = -1;
        while (*f >= '0' && *f <= '9') width = int16_t(width * 10 + (*f++ - '0'));
        if (*f == '.') {
            f++;
            precision = 0;
            while (*f >= '0' && *f <= '9') precision = int16_t(precision * 10 + (*f++ - '0'));
        }
        bool isLong = false;
        while (*f == 'l' || *f == 'h') isLong = (*f++ == 'l') || isLong;
        char conversion = *f;
        // A format that ends inside a conversion stops here and prints nothing for it.
        if (conversion == 0) break;
        f++;

        char digits[12];
        int16_t count = 0;
        const char* text = digits;
        bool negative = false;
        switch (conversion) {
        case 'c':
            digits[0] = char(va_arg(args, int));
            count = 1;
            precision = -1;
            zeroPad = false;
            break;
        case 's':
            text = va_arg(args, const char*);
            if (!text) text = "(null)";
            while (text[count] && (precision < 0 || count < precision)) count++;
            // The precision has done its work as a length limit; left set, it would put leading
            // zeros before a short string.
            precision = -1;
            zeroPad = false;
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            uint32_t value;
            if (conversion == 'd' || conversion == 'i') {
                int32_t v = isLong ? int32_t(va_arg(args, long)) : int32_t(va_arg(args, int));
                negative = v < 0;
                // Negating as unsigned keeps the lowest value right: -2147483648 becomes
                // 2147483648 without signed overflow.
                value = negative ? uint32_t(0) - uint32_t(v) : uint32_t(v);
            } else {
                value = isLong ? uint32_t(va_arg(args, unsigned long)) : uint32_t(va_arg(args, unsigned int));
            }
            uint32_t base = (conversion == 'x' || conversion == 'X') ? 16 : 10;
            const char* set = conversion == 'x' ? kLower : kUpper;
            char reversed[12];
            int16_t n = 0;
            do {
                reversed[n++] = set[value % base];
                value /= base;
            } while (value);
            // As in printf, zero with an explicit precision of 0 has no digits.
            if (precision == 0 && n == 1 && reversed[0] == '0') n = 0;
            while (count < n) digits[count] = reversed[n - 1 - count], count++;
            break;
        }
        case '%':
        default:
            // An unknown conversion prints its own letter and takes no argument, so later
            // conversions read from the same place.
            digits[0] = conversion;
            count = 1;
            precision = -1;
            zeroPad = false;
            break;
        }
        // Example: %6.3d with -5 has count 1, leadingZeros 2, length 4 and padding 2, giving two
        // spaces and -005.
        int16_t leadingZeros = precision > count ? int16_t(precision - count) : 0;
        int16_t length = int16_t(count + leadingZeros + (negative ? 1 : 0));
        int16_t padding = width > length ? int16_t(width - length) : 0;
        if (precision >= 0) zeroPad = false;  // as printf: a precision turns the 0 flag off
        if (!leftAlign && !zeroPad) PutRepeated(sink, ' ', padding);
        if (negative) Put(sink, '-');
        // Zero padding follows the sign, space padding precedes it: %05d with -42 gives -0042.
        if (!leftAlign && zeroPad) PutRepeated(sink, '0', padding);
        PutRepeated(sink, '0', leadingZeros);
        for (int16_t i = 0; i < count; i++) Put(sink, text[i]);
        if (leftAlign) PutRepeated(sink, ' ', padding);
    }
}

}  // namespace

uint16_t FormatTextV(char* out, uint16_t capacity, const char* format, va_list args) {
    if (capacity == 0) return 0;
    Sink sink = {out, uint16_t(capacity - 1), 0, 0, false};
    Format(sink, format, args);
    out[sink.used] = 0;
    // The count is of characters stored, not of those cut off, so a caller can append at out plus
    // the result and stay inside the buffer.
    return sink.used;
}

uint16_t FormatText(char* out, uint16_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint16_t n = FormatTextV(out, capacity, format, args);
    va_end(args);
    return n;
}

void Print(const char* format, ...) {
    char buffer[128];
    Sink sink = {buffer, sizeof buffer, 0, 0, true};
    va_list args;
    va_start(args, format);
    Format(sink, format, args);
    va_end(args);
    if (sink.used) ConsoleWrite(buffer, sink.used);
}

void PrintText(const char* text) {
    uint16_t n = 0;
    while (text[n]) n++;
    ConsoleWrite(text, n);
}
