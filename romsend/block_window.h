// The host's side of the BIOS blocks' selective repeat: which bytes go
// next, in blocks of what size, from the board's answers and the clock.
//
// The BIOS area is kept in 64-byte units (boardside::BlockUnit), each
// waiting, out (in a block sent and not answered) or written. A block is
// up to block_size() waiting units in a row from the lowest; the blocks
// out hold at most
// kWindowBytes. The board answers the frames in the order they arrive:
// A(offset, length, next) for a block means the block is written, every
// unit below `next` is too, and every block sent before it and still out
// was lost (or its answer was): those wait again and go first. N(next)
// (a frame that came damaged) does the same for the oldest block out that
// has reached the board; so does no answer for kStallMs from the moment it
// reached the board or the last answer came. A loss halves the block size
// (down to 64 bytes), kCleanRun blocks answered without one double it (up
// to boardside::BlockMax, 1024).
#pragma once

#include <cstdint>

#include "protocol.h"

class BlockWindow {
public:
    static constexpr uint32_t kWindowBytes = 8192;
    static constexpr uint32_t kStallMs = 500;
    static constexpr uint32_t kCleanRun = 8;

    struct Block {
        uint32_t offset = 0;
        uint32_t length = 0;
    };

    // `bytes`: a multiple of boardside::BlockUnit, at most the BIOS area's.
    explicit BlockWindow(uint32_t bytes);

    // The block to send now, when there is one waiting and room for it.
    bool next_to_send(Block* block) const;
    // The block next_to_send gave went out; its last byte reaches the board
    // at `arrival_ms` (as the line's pace says).
    void sent(const Block& block, uint32_t arrival_ms);
    // A(offset, length, next) came at `now_ms`. True when it wrote more.
    bool acknowledged(uint32_t offset, uint32_t length, uint32_t next, uint32_t now_ms);
    // N(next) came at `now_ms`. True when a block out was taken as lost.
    bool refused(uint32_t next, uint32_t now_ms);
    // Checks the stall timer; true when it took the oldest block out as lost.
    bool check_stall(uint32_t now_ms);

    bool done() const { return written_ == units_; }
    uint32_t written_bytes() const { return written_ * boardside::BlockUnit; }
    uint32_t out_bytes() const { return out_bytes_; }
    uint32_t block_size() const { return block_; }
    // Blocks that carried a unit sent before; blocks taken as lost.
    uint32_t resent() const { return resent_; }
    uint32_t lost() const { return lost_; }
    // The latest moment the stall timer may wait for.
    uint32_t stall_deadline() const;

private:
    enum : uint8_t { Waiting = 0, Out = 1, Written = 2 };
    struct Flight {
        Block block;
        uint32_t arrival_ms;
    };
    static constexpr uint32_t kMaxUnits = boardside::BiosUnits;
    static constexpr uint32_t kMaxFlights = kWindowBytes / boardside::BlockUnit;

    void write_units(uint32_t first, uint32_t count);
    // The flight at `i` taken as lost: its units not written wait again.
    void lose(uint32_t i);
    void remove(uint32_t i);
    void drop_written_flights();
    void halve();

    uint32_t units_;
    uint32_t written_ = 0;
    uint32_t lowest_waiting_ = 0;  // no unit below it waits
    uint8_t state_[kMaxUnits] = {};
    bool ever_sent_[kMaxUnits] = {};
    Flight flights_[kMaxFlights] = {};  // the blocks out, oldest first
    uint32_t flight_count_ = 0;
    uint32_t out_bytes_ = 0;
    uint32_t block_ = boardside::BlockMax;
    uint32_t clean_ = 0;
    uint32_t heard_ms_ = 0;  // when the last answer came (or a loss was taken)
    bool heard_set_ = false;
    uint32_t resent_ = 0;
    uint32_t lost_ = 0;
};
