// The simple packet stream that carries the BIOS image to the flash
// application on the board: 64 data bytes, a sequence number and an 8-bit
// sum per packet, each packet answered before the next one goes.
#pragma once

#include <cstdint>

struct SimplePacket {
    uint8_t soh;      // 01H
    uint8_t number;   // block_number after it was raised for this packet
    uint8_t data[64];
    uint8_t checksum; // sum of the data bytes, modulo 256
};
static_assert(sizeof(SimplePacket) == 67, "a packet is 67 bytes on the line");

// Packets built in this run of the program, shown in the progress line.
extern int32_t packets_sent;
// Packets the board acknowledged in this run: its flash holds that many
// times 64 bytes of the image.
extern int32_t packets_taken;

// Streams the file at `path`, then EOT unless the board ended the stream
// with ESC. Returns 1 when the file cannot be opened, else 0.
int send_sp_file(const char* path);

// Completes and sends one packet (up to five attempts). Returns 1 when it
// was acknowledged, 0 when it failed, -1 when the board answered ESC.
int send_sp_packet(SimplePacket* packet);
