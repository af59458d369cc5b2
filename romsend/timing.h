// How long things take on the line, for the notes: a duration as text, the
// time the BIOS stream and the rest of the load need at the line's speed.
#pragma once

#include <cstddef>
#include <cstdint>

// "4 min 46 s", "12 s", "1 h 0 min 5 s".
void format_duration(char* text, size_t size, uint32_t seconds);

// The note as the BIOS stream starts: its packets, how long they take at
// `baud` with each packet's reply (load_time.h), and the clock times at
// which the stream and the whole load, the reset program's upload of
// `reset_blocks` blocks included, should end.
void note_stream_time(long packets, long reset_blocks, uint32_t baud);

// The note as our board-side program's BIOS blocks start: 256 blocks of
// 1 KB at `baud`, how long they take on the line and when they should end.
void note_blocks_time(uint32_t baud);
