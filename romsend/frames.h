// The frames of our board-side program's line protocol, in both
// directions once its first stage runs:
//
//   SOH (01H) | type | length (2 bytes, 0..1028) | payload | CRC-32 (4 bytes)
//
// the CRC-32 over type, length and payload, numbers little-endian; the
// types, sizes and CRC are boardside/protocol.h's, the board's own. A
// receiver hunts for SOH and skips anything else; a length above 1028 or a
// wrong CRC discards what was taken, and the hunt starts again at the byte
// after that SOH; a frame whose bytes stop coming for longer than the gap
// allowed is discarded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol.h"

// The longest frame, payload and what goes around it.
constexpr size_t kFrameMax = boardside::MaxPayload + boardside::FrameOverhead;

struct Frame {
    uint8_t type = 0;
    uint16_t length = 0;
    uint8_t payload[boardside::MaxPayload];
};

// Writes the frame's bytes to `out` (room for kFrameMax); returns how many.
size_t frame_encode(uint8_t type, const void* payload, uint16_t length, uint8_t* out);

// Little-endian numbers in payloads.
void put_le16(uint8_t* p, uint32_t value);
void put_le32(uint8_t* p, uint32_t value);
uint32_t get_le16(const uint8_t* p);
uint32_t get_le32(const uint8_t* p);

// Takes received bytes one at a time and gives back the good frames among
// them, in order.
class FrameReader {
public:
    // `gap_ms`: a frame begun longer ago than this since its last byte is
    // given up when the next byte comes.
    explicit FrameReader(uint32_t gap_ms) : gap_ms_(gap_ms) {}
    // One byte, received at `now_ms`. Call next() until it gives nothing
    // before the next push.
    void push(uint8_t byte, uint32_t now_ms);
    // The next good frame among the bytes taken; false when none is whole.
    bool next(Frame* frame);
    // Forgets every byte taken.
    void clear() { size_ = 0; }
    // Frames given up so far: a wrong CRC, a length above the limit, a gap.
    uint32_t discarded() const { return discarded_; }

private:
    void drop(size_t count);
    uint32_t gap_ms_;
    uint32_t last_ms_ = 0;
    uint32_t discarded_ = 0;
    size_t size_ = 0;
    uint8_t bytes_[kFrameMax + 1];
};
