// The host's side of the BIOS blocks' Go-back-N: which block goes next,
// from the board's answers and the clock. Up to kWindow blocks are out
// unacknowledged; A(n) says the board wrote everything below offset n, N(n)
// that it wants offset n next (the host goes back there); when no A moves
// for kStallMs from the moment the oldest block out reached the board, the
// host goes back to its oldest unacknowledged block.
#pragma once

#include <cstdint>

class BlockWindow {
public:
    static constexpr uint32_t kWindow = 8;
    static constexpr uint32_t kStallMs = 500;
    static constexpr uint32_t kBlockSize = 1024;

    explicit BlockWindow(uint32_t blocks) : blocks_(blocks) {}

    // The block to send now, when the window has room for one: true with its
    // index (0 .. blocks - 1).
    bool next_to_send(uint32_t* index) const;
    // The block next_to_send gave went out; its last byte reaches the board
    // at `arrival_ms` (as the line's pace says).
    void sent(uint32_t index, uint32_t arrival_ms);
    // A(offset) came at `now_ms`. True when it moved the window.
    bool acknowledged(uint32_t offset, uint32_t now_ms);
    // N(offset) came at `now_ms`. True when the host goes back for it.
    bool refused(uint32_t offset, uint32_t now_ms);
    // Checks the stall timer; true when it went back to the oldest block.
    bool check_stall(uint32_t now_ms);

    bool done() const { return acked_ == blocks_; }
    uint32_t acked() const { return acked_; }
    // Blocks sent more than once.
    uint32_t resent() const { return resent_; }
    // The latest moment the stall timer may wait for (for a caller that
    // sleeps until something happens).
    uint32_t stall_deadline() const;

private:
    uint32_t blocks_;
    uint32_t acked_ = 0;        // blocks the board has written, from 0
    uint32_t next_ = 0;         // the next block to send
    uint32_t highest_ = 0;      // one past the highest block ever sent
    uint32_t moved_ms_ = 0;     // when the window last moved (or went back)
    bool moved_set_ = false;
    uint32_t resent_ = 0;
    // When each block out reached the board, by index modulo the window.
    uint32_t arrival_[kWindow] = {};
};
