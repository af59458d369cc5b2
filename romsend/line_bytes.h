// What the serial line carries besides text: the control bytes of the
// monitor's prompt, the YMODEM frames and the simple packet stream, and the
// one block counter that the frames and the packets share.
#pragma once

#include <cstdint>

constexpr uint8_t kSoh = 0x01;  // first byte of every frame and packet
constexpr uint8_t kEot = 0x04;  // end of a YMODEM file or of the packet stream
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kSub = 0x1A;  // fill of the last YMODEM data block
constexpr uint8_t kEsc = 0x1B;  // ends the packet stream; the Dorn application's "no image"
constexpr uint8_t kPrompt = ':';  // the monitor's prompt

// Answers to a frame, an EOT or a packet that were none of the bytes the
// exchange knows (ACK, NAK, ESC, and 'C' around an upload): bytes the line
// corrupted on their way to the host, in this run.
extern int32_t garbled_replies;

// Sequence counter shared by the YMODEM frames and the simple packets;
// wraps from 255 to 0.
extern uint8_t block_number;
