#include "load_time.h"

namespace {

// A byte is 10 bits on the line (8N1).
double byte_seconds(uint32_t bits_per_second) { return bits_per_second > 0 ? 10.0 / bits_per_second : 0; }

// A fixed step: a pause (romsend's sleeps, the empty reads that end a
// drain or a wait, the board's answers) and the bytes sent and echoed in it.
struct Step {
    double pause;
    int bytes;
};

double seconds_of(Step step, uint32_t bits_per_second) { return step.pause + step.bytes * byte_seconds(bits_per_second); }

// "yload 70:0", the 1000 ms pause and the drain before the header block.
constexpr Step kDornLead = {1.012, 2};
// The batch's end (EOT, the end-of-batch block), the 1000 ms pause, the
// prompt and "g 70:0".
constexpr Step kDornTail = {1.188, 6};
// One 200 ms pass of the wait for the Dorn application's sign.
constexpr Step kSign = {0.211, 0};
// The silent drain and the wait for the application's ACK.
constexpr Step kStreamLead = {0.290, 8};
// EOT, "db", the 1000 ms pause and the drain of the memory shown.
constexpr Step kStreamTail = {1.030, 7};
// "yload 70:0", the pause and the drain before the header block.
constexpr Step kResetLead = {1.012, 24};
// The batch's end, the 1000 ms pause, the prompt, "g 70:0" and the speed
// command, the port set up again, the last pause and drain.
constexpr Step kResetTail = {2.205, 60};

// Our program: the hello, the change of speed and its confirm, and the
// ident after stage 2; the erase of the four sectors as the board's flash
// takes it (about 0.9 s each); the read-back's digest, the exit and the
// monitor's prompt.
constexpr double kOwnGreeting = 0.250;
constexpr double kOwnErase = 3.6;
constexpr double kOwnTail = 0.5;
// A stage-2 piece (up to 1024 bytes, its offset and the frame) and its
// reply; a BIOS block (1024 bytes, offset and frame: 1036 bytes).
constexpr int kPieceFrameBytes = 1024 + 2 + 8 + 12;
constexpr int kBlockFrameBytes = 1036;

// The 150 ms pause after each upload block, the drain before the next.
constexpr double kBlockPause = 0.150, kBlockDrain = 0.0105;
// The board's turnaround for a packet.
constexpr double kPacketTurnaround = 0.0005;

}  // namespace

long upload_data_blocks(long long length) { return static_cast<long>(length / 128 + 1); }

long stream_packets_of(long long length) { return static_cast<long>((length + 63) / 64); }

LoadWork load_work_of(long long dorn_bytes, long long bios_bytes, long long reset_bytes) {
    LoadWork work;
    work.dorn_blocks = upload_data_blocks(dorn_bytes);
    work.packets = stream_packets_of(bios_bytes);
    work.reset_blocks = upload_data_blocks(reset_bytes);
    return work;
}

LoadWork own_load_work(long long stage1_bytes, long long stage2_bytes, long long reset_bytes) {
    LoadWork work;
    work.dorn_blocks = upload_data_blocks(stage1_bytes);
    work.packets = 256;
    work.reset_blocks = upload_data_blocks(reset_bytes);
    work.stage2_bytes = static_cast<long>(stage2_bytes);
    return work;
}

double upload_block_seconds(uint32_t bits_per_second) {
    const double on_line = (133 + 1) * byte_seconds(bits_per_second);
    return (on_line > kBlockPause ? on_line : kBlockPause) + kBlockDrain;
}

double packet_seconds(uint32_t bits_per_second) {
    return (67 + 1) * byte_seconds(bits_per_second) + kPacketTurnaround;
}

PartTime part_time(const LoadWork& work, LoadPart part, uint32_t bits_per_second) {
    const double block = upload_block_seconds(bits_per_second);
    switch (part) {
        case LoadPart::DornUpload:
            // The header block goes before the data blocks.
            return {seconds_of(kDornLead, bits_per_second) + block, block, seconds_of(kDornTail, bits_per_second),
                    work.dorn_blocks};
        case LoadPart::DornSign:
            if (work.stage2_bytes >= 0)
                return {kOwnGreeting + (work.stage2_bytes + 1023) / 1024 * kPieceFrameBytes * byte_seconds(kOwnLineSpeed) +
                            kOwnErase,
                        0, 0, 0};
            return {seconds_of(kSign, bits_per_second), 0, 0, 0};
        case LoadPart::Stream:
            if (work.stage2_bytes >= 0)
                return {0, kBlockFrameBytes * byte_seconds(kOwnLineSpeed) + kPacketTurnaround, kOwnTail, work.packets};
            return {seconds_of(kStreamLead, bits_per_second), packet_seconds(bits_per_second),
                    seconds_of(kStreamTail, bits_per_second), work.packets};
        case LoadPart::ResetUpload:
            return {seconds_of(kResetLead, bits_per_second) + block, block, seconds_of(kResetTail, bits_per_second),
                    work.reset_blocks};
        case LoadPart::End: break;
    }
    return {0, 0, 0, 0};
}

double load_seconds_from(const LoadWork& work, LoadPart part, uint32_t bits_per_second) {
    double seconds = 0;
    for (int p = static_cast<int>(part); p < static_cast<int>(LoadPart::End); ++p) {
        const PartTime t = part_time(work, static_cast<LoadPart>(p), bits_per_second);
        seconds += t.lead + t.units * t.unit + t.tail;
    }
    return seconds;
}
