// A program that polls the UART and finds nothing new (LSR, MSR, IIR or an
// empty RBR read again and again) would cost the host a whole processor to
// emulate at the board's pace. PollLoop recognises such a loop and says how
// many of its turns can be taken as done at once, faithfully: the turns
// skipped count as executed (instructions, board time, and every register
// and memory word that changes the same amount each turn, such as a count
// of polls, moves on by that many turns).
//
// A loop is recognised after three turns in a row alike: each from the same
// poll (address, port, value read) to the next, the same number of
// instructions and of board time, no bus cycle but the poll, the same
// conventional memory written, and the same change of every register and
// written word. The status flags (CF, PF, AF, ZF, SF, OF) may differ from
// turn to turn (a compare of the count sets them); turns that change the
// same way whatever they held do not depend on them, and a skip leaves
// them as the last turn run left them. What the turns skip must not change what the loop does:
// they end before the UART's state changes (a byte arriving, a frame
// leaving), and before any changing register or word reaches or passes a
// value the loop could compare it with (a constant register, a value the
// loop read from memory or its code, the wrap and sign boundaries), seen
// at each width an instruction can see it at (the low byte of EAX to EBX
// only; a written word at its own width unless the turn reads a part of
// it); the turn that would is run for real.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boardsim {

struct PollState {
    uint32_t site = 0;    // CS:IP of the polling instruction
    uint16_t port = 0;
    uint32_t value = 0;   // what it read
    uint64_t instructions = 0;
    uint64_t time = 0;    // board time of the read
    uint32_t regs[8] = {};
    uint32_t eip = 0, flags = 0;
    uint16_t selectors[6] = {};
    uint64_t board_cycles = 0;   // cycles that went to the board so far
    uint64_t device_cycles = 0;  // UART cycles so far
};

// Memory cycles between two polls, as the machine logged them.
struct PollAccess {
    uint32_t address;
    uint32_t value;  // a read's value; for a write, the word before the first write
    uint8_t bytes;
};

// One turn, from one poll to the next. Fixed arrays: a turn is logged on
// every poll, thousands of times a second of board time.
struct PollTurn {
    static constexpr size_t kMaxAccesses = 64;  // memory cycles logged between two polls
    bool valid = false;
    uint64_t instructions = 0, time = 0;
    uint32_t dregs[8] = {};
    uint8_t write_count = 0, read_count = 0;
    PollAccess writes[kMaxAccesses];   // first write to each address; value: before it
    uint32_t dwrites[kMaxAccesses];    // change of each written word
    bool read_narrower[kMaxAccesses];  // the turn reads a part of the written word
    PollAccess reads[kMaxAccesses];    // values the loop could compare with
};

class PollLoop {
public:
    static constexpr size_t kMaxAccesses = PollTurn::kMaxAccesses;

    // The log of memory cycles since the last poll (the machine fills it).
    void Read(uint32_t address, uint32_t value, uint8_t bytes);
    // Before a write to conventional memory: its old word at that width.
    void Write(uint32_t address, uint32_t old_value, uint8_t bytes);

    // A poll was made; `now` is the state right after it and `memory` the
    // conventional memory (for the written words' present values). True
    // when the last turns make a loop that can be skipped.
    bool Poll(const PollState& now, const uint8_t* memory);
    // How many turns from the last poll can be skipped without reaching
    // board time `until` (the UART's next change, or the run's limit).
    uint64_t Skippable(uint64_t until) const;
    // The state after `turns` more turns (registers, instructions, time);
    // the written words are changed in `memory`. The loop stays known.
    void Skip(uint64_t turns, uint8_t* memory);
    const PollState& last() const { return last_; }
    const PollTurn& turn() const { return Turn(2); }
    // Forgets the loop (the program did something else).
    void Forget();

private:
    bool Alike(const PollTurn& a, const PollTurn& b) const;
    // The last three turns, 0 the oldest (a ring: nothing is moved).
    const PollTurn& Turn(unsigned age) const { return turns_[(newest_ + 1 + age) % 3]; }

    PollState last_;
    bool have_last_ = false;
    PollTurn turns_[3];
    unsigned newest_ = 2;
    PollAccess reads_[kMaxAccesses], writes_[kMaxAccesses];
    uint8_t read_count_ = 0, write_count_ = 0;
    bool overflow_ = false;
};

}  // namespace boardsim
