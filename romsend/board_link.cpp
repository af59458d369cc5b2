#include "board_link.h"

#include "port.h"
#include "serial.h"

namespace {

uint32_t speed = 9600;
// When the line is free again (sys_clock_ms, in hundredths of a ms).
uint64_t line_free = 0;
// The host reads whole pieces; its time stamps are those of the reads, so a
// gap is counted generously (a busy host reads late, the line was not
// idle).
FrameReader reader(200);
uint8_t piece[512];
uint32_t piece_at = 0, piece_size = 0;
uint8_t out[kFrameMax];

uint64_t now_hundredths() { return static_cast<uint64_t>(sys_clock_ms()) * 100; }

// The ReadFile time-outs for "whatever has come, or one byte within
// 10 ms".
bool set_piece_timeouts() {
    PortTimeouts t;
    if (!port_get_timeouts(&t)) return false;
    t.ReadIntervalTimeout = 0xFFFFFFFFu;
    t.ReadTotalTimeoutMultiplier = 0xFFFFFFFFu;
    t.ReadTotalTimeoutConstant = 10;
    return port_set_timeouts(&t);
}

}  // namespace

bool link_begin(uint32_t bits_per_second) {
    speed = bits_per_second;
    line_free = 0;
    reader.clear();
    piece_at = piece_size = 0;
    return set_piece_timeouts();
}

void link_speed_changed(uint32_t bits_per_second) {
    speed = bits_per_second;
    line_free = now_hundredths();
}

uint32_t link_speed() { return speed; }

uint32_t link_bytes_ms(uint32_t bytes) {
    return static_cast<uint32_t>((static_cast<uint64_t>(bytes) * 10000 + speed - 1) / speed);
}

bool link_send(uint8_t type, const void* payload, uint16_t length) {
    const size_t size = frame_encode(type, payload, length, out);
    const uint64_t now = now_hundredths();
    if (line_free < now) line_free = now;
    line_free += (static_cast<uint64_t>(size) * 1000000 + speed - 1) / speed;
    uint32_t sent = 0;
    if (!port_write(out, static_cast<uint32_t>(size), &sent)) {
        if (sys_last_error() != kErrorOperationAborted) port_gone = true;
        return false;
    }
    return sent == size;
}

uint32_t link_arrival_ms() { return static_cast<uint32_t>((line_free + 99) / 100); }

uint32_t link_backlog_ms() {
    const uint64_t now = now_hundredths();
    return line_free > now ? static_cast<uint32_t>((line_free - now + 99) / 100) : 0;
}

int link_receive(Frame* frame, uint32_t wait_ms) {
    const uint32_t start = sys_clock_ms();
    for (;;) {
        if (reader.next(frame)) return 1;
        if (piece_at < piece_size) {
            const uint32_t now = sys_clock_ms();
            while (piece_at < piece_size) {
                reader.push(piece[piece_at++], now);
                if (reader.next(frame)) return 1;
            }
            continue;
        }
        if (sys_clock_ms() - start >= wait_ms && piece_size > 0) return 0;
        uint32_t got = 0;
        if (!port_read(piece, sizeof piece, &got)) {
            if (sys_last_error() != kErrorOperationAborted) port_gone = true;
            return -1;
        }
        piece_at = 0;
        piece_size = got;
        if (got == 0 && sys_clock_ms() - start >= wait_ms) return 0;
    }
}

void link_forget_input() {
    reader.clear();
    piece_at = piece_size = 0;
}

uint32_t link_frames_garbled() { return reader.discarded(); }
