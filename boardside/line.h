// The line layer (stage1_line.S) as stage 2 sees it: COM1 polled, the
// program's clock, frames sent, and frames served from a table of
// handlers (docs/board-side-protocol.md, "Frames"). It lives in stage 1,
// written in 16-bit code for size; the entries here follow the compiler's
// convention.
#pragma once

#include <stdint.h>

#include "protocol.h"

namespace boardside {

// What a handler made of its frame.
enum Outcome : uint8_t {
    Taken = 0,     // acted on: the quiet time starts again
    NotTaken = 1,  // answered or ignored, but not what the run waits for
    RunEnds = 2,   // the stage is over
};
struct FrameHandler {
    uint8_t type;
    Outcome (*handle)();
};

}  // namespace boardside

extern "C" {
// The program's clock: LSR reads so far. Every wait is a loop of PollLine
// calls, so polls stand for time once stage 1 has counted how many went
// into the first hello at 9600 bit/s.
extern uint32_t Polls;
extern uint32_t PollsPerMs;
// Polls without a frame taken after which ServeFrames runs onQuiet.
extern uint32_t QuietSpan;
extern uint32_t CrcTable[256];
// The payload of the frame taken last.
extern uint8_t Payload[boardside::MaxPayload];
extern uint16_t PayloadLength;

// One look at the line status; a byte waiting goes into the ring of
// received bytes. Returns the status.
uint8_t PollLine();
void SendFrame(uint8_t type, const void* payload, uint16_t length);
// Each good frame to the handler of its type (others are ignored), a frame
// whose length or CRC was wrong to onBad (when not 0); onQuiet when
// QuietSpan polls have passed since the last frame taken or the last
// onQuiet. Returns when a handler or onQuiet answers RunEnds.
void ServeFrames(const boardside::FrameHandler* table, uint8_t count, boardside::Outcome (*onQuiet)(),
                 void (*onBad)());
}

namespace boardside {

inline uint32_t PollsSince(uint32_t start) { return Polls - start; }
inline uint32_t Milliseconds(uint32_t ms) { return PollsPerMs * ms; }
inline uint32_t CrcUpdate(uint32_t crc, uint8_t byte) { return CrcTable[uint8_t(crc ^ byte)] ^ (crc >> 8); }
inline uint32_t PayloadWord(uint8_t at) { return *reinterpret_cast<const uint32_t*>(Payload + at); }
inline void SendWordFrame(uint8_t type, uint32_t value) { SendFrame(type, &value, 4); }

}  // namespace boardside
