/*
 * Estimates how long a packet stream occupies the serial line and prints that as a note. Packets
 * become milliseconds, then whole seconds, which give both the duration text and the expected end
 * on the local clock.
 */
#include "timing.h"

#include <cstdio>
#include <ctime>

#include "notes.h"
#include "packets.h"

void format_duration(char* text, size_t size, uint32_t seconds) {
    const uint32_t h = seconds / 3600, min = seconds / 60 % 60, s = seconds % 60;
    if (h > 0) snprintf(text, size, "%u h %u min %u s", h, min, s);
    else if (min > 0) snprintf(text, size, "%u min %u s", min, s);
    else snprintf(text, size, "%u s", s);
}

uint32_t stream_milliseconds(long packets, uint32_t baud) {
    if (packets <= 0 || baud == 0) return 0;
    // 64 bits, since the product with 1000 below outgrows 32 bits from 6411 packets of 67 bytes
    // on.
    const uint64_t bits = static_cast<uint64_t>(packets) * sizeof(SimplePacket) * 10;
    // Half of baud rounds to the nearest millisecond: 1000 packets at 115200 are 670000 bits, so
    // 5816 ms.
    return static_cast<uint32_t>((bits * 1000 + baud / 2) / baud);
}

void note_stream_time(long packets, uint32_t baud) {
    const uint32_t ms = stream_milliseconds(packets, baud);
    char duration[40];
    format_duration(duration, sizeof duration, (ms + 500) / 1000);
    const time_t end = time(nullptr) + static_cast<time_t>((ms + 500) / 1000);
    // The "?" is printed when localtime fails.
    char clock[16] = "?";
    const tm* local = localtime(&end);
    if (local != nullptr) strftime(clock, sizeof clock, "%H:%M:%S", local);
    print_note("BIOS stream: %ld packets of %d bytes, about %s at %u bit/s 8N1; it should end at about %s",
               packets, static_cast<int>(sizeof(SimplePacket)), duration, static_cast<unsigned>(baud), clock);
}
