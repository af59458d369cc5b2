// Frames and packets as a sender puts them on the line, built here
// independently of boardsim's code (bit-by-bit CRC).
#pragma once

#include <cstdint>
#include <string>

#include "sim_process.h"

constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, ESC = 0x1B;

inline uint16_t reference_crc(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// A 133-byte frame with `number` and the 128-byte data field `data`
// (shorter data is filled with `fill`).
inline Bytes ymodem_frame(uint8_t number, const Bytes& data, uint8_t fill = 0x1A) {
    Bytes f(133, 0);
    f[0] = SOH;
    f[1] = number;
    f[2] = static_cast<uint8_t>(0xFF - number);
    for (size_t i = 0; i < 128; ++i) f[3 + i] = i < data.size() ? data[i] : fill;
    uint16_t crc = reference_crc(f.data() + 3, 128);
    f[131] = static_cast<uint8_t>(crc >> 8);
    f[132] = static_cast<uint8_t>(crc);
    return f;
}

inline Bytes ymodem_header(const std::string& name, long length) {
    Bytes data(name.begin(), name.end());
    data.push_back(0);
    std::string digits = std::to_string(length);
    data.insert(data.end(), digits.begin(), digits.end());
    data.push_back(0);
    return ymodem_frame(0, data, 0);
}

inline Bytes ymodem_end_of_batch() { return ymodem_frame(0, Bytes(), 0); }

// The data block `index` (1-based) of `file`.
inline Bytes ymodem_block(const Bytes& file, size_t index) {
    size_t start = (index - 1) * 128;
    Bytes data;
    for (size_t i = start; i < file.size() && i < start + 128; ++i) data.push_back(file[i]);
    return ymodem_frame(static_cast<uint8_t>(index), data);
}

inline size_t ymodem_block_count(const Bytes& file) { return (file.size() + 127) / 128; }

// A 67-byte packet: SOH, number, 64 bytes, their sum.
inline Bytes simple_packet(uint8_t number, const Bytes& data64) {
    Bytes p(67, 0);
    p[0] = SOH;
    p[1] = number;
    uint8_t sum = 0;
    for (size_t i = 0; i < 64; ++i) {
        p[2 + i] = i < data64.size() ? data64[i] : 0;
        sum = static_cast<uint8_t>(sum + p[2 + i]);
    }
    p[66] = sum;
    return p;
}

// Deterministic test data.
inline Bytes pattern(size_t size, uint32_t seed = 1) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}
