// How long things take on the line, for the notes: a duration as text, the
// time the BIOS stream needs at the line's speed.
#pragma once

#include <cstddef>
#include <cstdint>

// "4 min 46 s", "12 s", "1 h 0 min 5 s".
void format_duration(char* text, size_t size, uint32_t seconds);

// Milliseconds `packets` simple packets of 67 bytes take to go out at `baud`
// bit/s with 8N1 framing (10 bits a byte).
uint32_t stream_milliseconds(long packets, uint32_t baud);

// The note as the BIOS stream starts: its packets, how long they take at
// `baud`, and the clock time at which the stream should end.
void note_stream_time(long packets, uint32_t baud);
