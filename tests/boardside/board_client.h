// The host's side of TVFLASH.BIN's line protocol (docs/board-side-
// protocol.md), as small as the tests need: frames over a boardsim line,
// and the run's steps one call each, so that a test can do a step its own
// way (a wrong CRC, a block out of order) where the slip it looks for lies.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol.h"
#include "sim_process.h"

struct Frame {
    uint8_t type = 0;  // 0: none came
    Bytes payload;
    uint32_t word(size_t at) const;  // the little-endian 4 bytes at `at`
};

Bytes le32(uint32_t value);
// SOH, type, length, payload, CRC-32.
Bytes make_frame(uint8_t type, const Bytes& payload = {});
// A B frame: the block at `offset` of `bios`.
Bytes block_frame(const Bytes& bios, uint32_t offset);

class BoardClient {
public:
    explicit BoardClient(Sim& sim) : sim_(sim) {}

    void send(uint8_t type, const Bytes& payload = {}) { sim_.send(make_frame(type, payload)); }
    // The next good frame, or one of type 0 when none came in `timeout`.
    Frame next(milliseconds timeout);
    // Frames until one of `type` (the others in skipped()), or type 0.
    Frame await(uint8_t type, milliseconds timeout);
    const std::vector<Frame>& skipped() const { return skipped_; }
    // Forgets what came so far (frames and bytes).
    void drain(milliseconds quiet = milliseconds(50));

    // The steps. Each is true when the board answered as the protocol says.
    // Stage 1 uploaded (its first L1 bytes, by the monitor's yload), started
    // with g 70:0, and its hello taken (in hello()).
    bool start(const Bytes& tvflash);
    // S and C at `speed`, the host's end switched with the board.
    bool change_speed(uint32_t speed);
    // Stage 2 of `tvflash` in P frames, each answered A with the offset
    // after it (resent after 300 ms without, 10 tries).
    bool send_stage2(const Bytes& tvflash);
    // Stage 2 sent, then R answered R.
    bool load_stage2(const Bytes& tvflash);
    // The I frame (in ident()).
    bool take_ident();
    // E answered by the four e and E.
    bool erase();
    // The blocks from `from` to the end of `bios`, up to `window` in flight,
    // resent from the offset a N or the last A names (Go-back-N). Each block
    // is sent when the one before it has about left the line, as a serial
    // port's driver would let it go (the pseudo-terminal takes any amount at
    // once, which would pile resends up in boardsim's line).
    bool send_blocks(const Bytes& bios, uint32_t from = 0, unsigned window = 8);
    // D's payload: the digest and the count.
    Frame digest();
    // X answered X, the host's end back at 9600, the monitor's prompt.
    bool exit();

    const Frame& hello() const { return hello_; }
    const Frame& ident() const { return ident_; }
    Sim& sim() { return sim_; }

private:
    bool parse(Frame& frame);

    Sim& sim_;
    Bytes pending_;
    uint32_t speed_ = 9600;
    std::vector<Frame> skipped_;
    Frame hello_, ident_;
};

uint16_t stage1_length(const Bytes& tvflash);
