/*
 * Builds outgoing frames in a caller's buffer and picks the good ones out of received bytes.
 * push() only stores a byte, after clearing a stale remainder; next() does the checking and shifts
 * settled bytes out of the buffer they share. Draining next() after each push leaves room for the
 * following byte.
 */
#include "frames.h"

#include <cstring>

using boardside::Crc32;
using boardside::FrameOverhead;
using boardside::FrameStart;

void put_le16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void put_le32(uint8_t* p, uint32_t value) {
    put_le16(p, value);
    put_le16(p + 2, value >> 16);
}

uint32_t get_le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

uint32_t get_le32(const uint8_t* p) { return get_le16(p) | get_le16(p + 2) << 16; }

size_t frame_encode(uint8_t type, const void* payload, uint16_t length, uint8_t* out) {
    out[0] = FrameStart;
    out[1] = type;
    put_le16(out + 2, length);
    if (length > 0) memcpy(out + 4, payload, length);
    // The CRC leaves out SOH: with 5 payload bytes it covers 8 bytes from out + 1 and is stored at
    // out + 9.
    put_le32(out + 4 + length, Crc32(out + 1, 3u + length));
    return FrameOverhead + length;
}

void FrameReader::drop(size_t count) {
    memmove(bytes_, bytes_ + count, size_ - count);
    size_ -= count;
}

void FrameReader::push(uint8_t byte, uint32_t now_ms) {
    // Unsigned subtraction keeps the gap right when the millisecond clock wraps to 0.
    if (size_ > 0 && now_ms - last_ms_ > gap_ms_) {
        // The frame begun stopped coming: none of it can be trusted.
        if (bytes_[0] == FrameStart) ++discarded_;
        size_ = 0;
    }
    last_ms_ = now_ms;
    // next() decides every frame once it is whole, so there is room.
    if (size_ < sizeof bytes_) bytes_[size_++] = byte;
}

bool FrameReader::next(Frame* frame) {
    for (;;) {
        size_t skip = 0;
        while (skip < size_ && bytes_[skip] != FrameStart) ++skip;
        if (skip > 0) drop(skip);
        if (size_ < 4) return false;
        const uint32_t length = get_le16(bytes_ + 2);
        // Tested before waiting for the rest, as a larger length could ask for more bytes than the
        // buffer holds.
        if (length > boardside::MaxPayload) {
            ++discarded_;
            drop(1);
            continue;
        }
        const size_t whole = FrameOverhead + length;
        if (size_ < whole) return false;
        if (Crc32(bytes_ + 1, 3 + length) != get_le32(bytes_ + 4 + length)) {
            ++discarded_;
            // Only the SOH goes: a real frame may start inside the bytes taken for this one.
            drop(1);
            continue;
        }
        frame->type = bytes_[1];
        frame->length = static_cast<uint16_t>(length);
        memcpy(frame->payload, bytes_ + 4, length);
        drop(whole);
        return true;
    }
}
