// The simple packet stream that carries the BIOS image to the flash
// application on the board: 64 data bytes, a sequence number and an 8-bit
// sum per packet, each packet answered before the next one goes.
#pragma once

#include <cstdint>

#include "input_file.h"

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
// True while the last packet sent has had no clear answer (ACK, NAK or
// ESC): no answer, an unknown byte, a failed write or read, or a stop in
// the middle of the exchange. The board may have taken that packet.
extern bool packet_in_doubt;
// Sends of a packet after its first, in this run.
extern int32_t packets_resent;
// The packets the stream makes, for the event lines; set by the run before
// the stream (-1: not known).
extern int32_t stream_packets;

// How the last stream ended.
enum class StreamEnd {
    NotRun,
    Complete,       // every packet to the end of the file taken, the EOT acknowledged
    Escaped,        // the board answered a packet with ESC
    PacketFailed,   // a packet was not taken (retries, no answer, a write or read failure)
    ReadError,      // the file could not be read to its end
    EotUnanswered,  // all packets taken, the EOT not acknowledged
};
extern StreamEnd stream_end;

// Streams the opened file from where its stream stands (its start), then
// EOT unless the board ended the stream with ESC; stream_end says how it
// ended.
void send_sp_file(const InputFile& file);

// Completes and sends one packet (up to five attempts). Returns 1 when it
// was acknowledged, 0 when it failed, -1 when the board answered ESC.
int send_sp_packet(SimplePacket* packet);
