// How long a load takes on the line: the work of each part (the Dorn
// application's upload blocks, the BIOS stream's packets, the reset
// program's upload blocks) at the line's speed, with each block's and
// packet's reply and the board's turnaround, and the fixed steps around
// them (commands, romsend's pauses, the ends of the uploads and the
// stream). romsend's note at the start of the stream and romsend-many's
// time left both come from here.
//
// The figures are romsend's own steps: an upload block waits at least its
// 150 ms pause before its reply is read, then the line is drained (one
// empty read, 10 ms); a packet waits only for its reply. The fixed steps
// were timed against the simulated board at 9600 and 115,200 bit/s and are
// kept as a pause plus the bytes that go over the line in them.
#pragma once

#include <cstdint>

// The speed romsend sets the line to.
constexpr uint32_t kLoadLineSpeed = 9600;

// The speed our board-side flash program's line is taken to run at for
// the estimates (what the board offers first, the host port taking it).
constexpr uint32_t kOwnLineSpeed = 115200;

// What a load moves.
struct LoadWork {
    long dorn_blocks = 0;   // 128-byte blocks of the Dorn application's upload (our program: its first stage)
    long packets = 0;       // 64-byte packets of the BIOS stream (our program: its 1 KB blocks)
    long reset_blocks = 0;  // 128-byte blocks of the reset program's upload
    // With our board-side flash program, the bytes of its second stage
    // (sent over the fast line before the erase); -1 with the supplier's.
    long stage2_bytes = -1;
};

// The data blocks of 128 bytes an upload of `length` bytes goes in: one
// more than whole blocks fit, as the block that meets the end of the file
// goes too (all 1AH when the length is a multiple of 128).
long upload_data_blocks(long long length);
// The 64-byte packets the BIOS stream makes of `length` bytes (the last
// one filled).
long stream_packets_of(long long length);
// What a load of files of these sizes moves.
LoadWork load_work_of(long long dorn_bytes, long long bios_bytes, long long reset_bytes);
// The same with our board-side flash program of these two stages (the BIOS
// area is 256 blocks of 1 KB).
LoadWork own_load_work(long long stage1_bytes, long long stage2_bytes, long long reset_bytes);

// The parts of a load after the monitor signed on, in romsend's order.
enum class LoadPart { DornUpload, DornSign, Stream, ResetUpload, End };

// With our program the parts stay, with its steps: DornSign is the hello,
// the change of speed, stage 2 and the erase; Stream the BIOS blocks and the
// read-back at kOwnLineSpeed.
//
// One part's time: its own steps before the first unit (block or packet)
// and after the last, and each unit with its reply.
struct PartTime {
    double lead;  // seconds before the first unit
    double unit;  // seconds of each unit
    double tail;  // seconds after the last unit, to the next part
    long units;
};

// Seconds a 128-byte upload block and its reply take; seconds a 64-byte
// packet and its reply take.
double upload_block_seconds(uint32_t bits_per_second);
double packet_seconds(uint32_t bits_per_second);

PartTime part_time(const LoadWork& work, LoadPart part, uint32_t bits_per_second);

// Seconds from the start of `part` to the end of the load, every part
// going as it should.
double load_seconds_from(const LoadWork& work, LoadPart part, uint32_t bits_per_second);
