/*
 * Turns the work left on the line into seconds, and these into the duration and clock times that
 * the notes show. Adding 0.5 before each cast to whole seconds rounds to the nearest one.
 */
#include "timing.h"

#include <cstdio>
#include <ctime>

#include "load_time.h"
#include "notes.h"
#include "packets.h"

void format_duration(char* text, size_t size, uint32_t seconds) {
    // 3725 gives h = 1, min = 62 % 60 = 2 and s = 5.
    const uint32_t h = seconds / 3600, min = seconds / 60 % 60, s = seconds % 60;
    if (h > 0) snprintf(text, size, "%u h %u min %u s", h, min, s);
    else if (min > 0) snprintf(text, size, "%u min %u s", min, s);
    else snprintf(text, size, "%u s", s);
}

namespace {

// The local clock time `seconds` from now, "HH:MM:SS".
void clock_in(char* text, size_t size, double seconds) {
    const time_t at = time(nullptr) + static_cast<time_t>(seconds + 0.5);
    // This text stays when localtime returns null.
    snprintf(text, size, "?");
    const tm* local = localtime(&at);
    if (local != nullptr) strftime(text, size, "%H:%M:%S", local);
}

}  // namespace

void note_stream_time(long packets, long reset_blocks, uint32_t baud) {
    LoadWork rest;
    // A negative count becomes 0, so it cannot shorten the estimate.
    rest.packets = packets > 0 ? packets : 0;
    rest.reset_blocks = reset_blocks > 0 ? reset_blocks : 0;
    const PartTime stream = part_time(rest, LoadPart::Stream, baud);
    const double stream_seconds = stream.lead + stream.units * stream.unit;
    char duration[40], stream_ends[16], load_ends[16];
    format_duration(duration, sizeof duration, static_cast<uint32_t>(stream_seconds + 0.5));
    clock_in(stream_ends, sizeof stream_ends, stream_seconds);
    // This sum starts at the stream and runs on through the later parts, so it takes the whole of
    // rest, reset blocks included.
    clock_in(load_ends, sizeof load_ends, load_seconds_from(rest, LoadPart::Stream, baud));
    print_note("BIOS stream: %ld packets of %d bytes, about %s at %u bit/s 8N1 with the board's replies; it should end "
               "at about %s, the whole load at about %s",
               packets, static_cast<int>(sizeof(SimplePacket)), duration, static_cast<unsigned>(baud), stream_ends,
               load_ends);
}

// At 9600 bit/s this gives 2,652,160 / 9600, about 276.3 s, shown as "4 min 36 s". baud must not
// be 0, as it is the divisor.
void note_blocks_time(uint32_t baud) {
    // 1036 bytes a block on the line, 10 bits a byte, the line kept busy.
    const double seconds = 256 * 1036 * 10.0 / baud;
    char duration[40], ends[16];
    format_duration(duration, sizeof duration, static_cast<uint32_t>(seconds + 0.5));
    clock_in(ends, sizeof ends, seconds);
    print_note("BIOS blocks: 256 of 1,024 bytes, about %s at %u bit/s 8N1; they should end at about %s", duration,
               static_cast<unsigned>(baud), ends);
}
