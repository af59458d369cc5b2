// PollLoop on turns of the test's own: what a skip moves on (every register
// and written word by its change a turn, all of them), where it stops (short
// of a compare value or a wrap or sign boundary), and the turns it must not
// take for a loop (more memory cycles than it logs).
#include <gtest/gtest.h>

#include <vector>

#include "poll_loop.h"

using boardsim::PollLoop;
using boardsim::PollState;

namespace {

struct Change {
    uint32_t address;
    uint8_t bytes;
    uint32_t delta;
};

// A poll loop run turn by turn: each turn reads `reads` (1 byte each from
// the address given), writes `writes`, moves the registers by `dregs`,
// takes 10 instructions and 1 us, and polls LSR at the same place.
struct Loop {
    PollLoop loop;
    PollState state;
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint32_t> reads;
    std::vector<Change> writes;
    uint32_t dregs[8] = {};

    Loop() {
        state.site = 0x00700040;
        state.port = 0x3FD;
        state.value = 0x60;
        state.eip = 0x44;
    }
    uint32_t Word(uint32_t address, uint8_t bytes) const {
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; i++) v |= uint32_t(memory[address + i]) << (8 * i);
        return v;
    }
    bool Turn() {
        for (uint32_t a : reads) loop.Read(a, memory[a], 1);
        for (const Change& w : writes) {
            uint32_t v = Word(w.address, w.bytes);
            loop.Write(w.address, v, w.bytes);
            v += w.delta;
            for (unsigned i = 0; i < w.bytes; i++) memory[w.address + i] = uint8_t(v >> (8 * i));
        }
        for (int r = 0; r < 8; r++) state.regs[r] += dregs[r];
        state.instructions += 10;
        state.time += 1000;
        state.device_cycles += 1;
        return loop.Poll(state, memory.data());
    }
    // Turns until the loop is known (false if it is not after 8).
    bool Learn() {
        for (int i = 0; i < 8; i++)
            if (Turn()) return true;
        return false;
    }
    // Skips what can be skipped within a second of board time.
    uint64_t Skip() {
        uint64_t turns = loop.Skippable(loop.last().time + 1'000'000'000);
        loop.Skip(turns, memory.data());
        return turns;
    }
};

}  // namespace

// A loop that counts in two memory words of the same width and in a
// register: after the skip each stands where as many real turns leave it.
TEST(PollLoop, ASkipMovesEveryWrittenWordAndRegisterOnByItsTurns) {
    Loop l;
    l.writes = {{0x500, 2, 1}, {0x502, 2, 3}, {0x508, 4, 0xFFFFFFFF}};
    l.memory[0x508] = 0x00, l.memory[0x509] = 0x01;  // 256, counting down
    l.dregs[1] = 2;
    ASSERT_TRUE(l.Learn());
    const uint32_t a = l.Word(0x500, 2), b = l.Word(0x502, 2), c = l.Word(0x508, 4), cx = l.loop.last().regs[1];
    const uint64_t instructions = l.loop.last().instructions;
    const uint64_t turns = l.Skip();
    ASSERT_GT(turns, 0u);
    EXPECT_EQ(l.Word(0x500, 2), a + turns);
    EXPECT_EQ(l.Word(0x502, 2), b + 3 * turns);
    EXPECT_EQ(l.Word(0x508, 4), c - turns);
    EXPECT_EQ(l.loop.last().regs[1], cx + 2 * turns);
    EXPECT_EQ(l.loop.last().instructions, instructions + 10 * turns);
}

// A count never reaches, by a skip, the value the loop may compare it with
// (a register that stays the same) nor a wrap or sign boundary of its 8,
// 16 or 32 bits: the turns that could go otherwise are run for real.
TEST(PollLoop, ASkipStopsShortOfACompareValueAndOfEachBoundary) {
    const struct {
        uint32_t start, delta, limit;  // limit: the first value that must not be reached
        bool up;
    } kCases[] = {
        {992, 1, 1000, true},            // the other register holds 1000
        {1010, 0xFFFFFFFF, 1000, false},  // counting down to it
        {0x7FF0, 1, 0x8000, true},       // 16-bit sign boundary (and 8-bit wrap)
        {0xFFFFFF00, 0x10, 0, true},     // 32-bit wrap: stops before it
        {0x30, 0xFFFFFFFF, 0, false},    // down to zero
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.start);
        Loop l;
        l.state.regs[0] = c.start;
        l.state.regs[1] = 1000;
        l.dregs[0] = c.delta;
        ASSERT_TRUE(l.Learn());
        const uint32_t before = l.loop.last().regs[0];
        ASSERT_GT(l.Skip(), 0u);
        const uint32_t after = l.loop.last().regs[0];
        if (c.up && c.limit == 0) {
            EXPECT_GT(after, before);  // no wrap
        } else if (c.up) {
            EXPECT_LT(after, c.limit);
        } else {
            EXPECT_GT(after, c.limit);
            EXPECT_LT(after, before);
        }
    }
}

// A count is watched only at the widths an instruction can see it: the low
// byte of ECX (CL) but not of ESI, which has none; a written word at its
// own width, at a narrower one only when the turn reads a part of it.
TEST(PollLoop, ACountIsWatchedAtTheWidthsAnInstructionCanSeeIt) {
    const struct {
        const char* what;
        int reg;          // the counting register, or -1: the word at 500H counts
        bool read_low;    // the turn reads the word's low byte as well
        uint32_t above, below;  // where a skip leaves it
    } kCases[] = {
        {"ECX", 1, false, 0x10F0, 0x1100},                  // short of CL's wrap
        {"ESI", 6, false, 0x1100, 0x8000},                  // past it, short of SI's sign
        {"a dword", -1, false, 0x8000, 0x80000000},         // past both
        {"a dword whose low byte is read", -1, true, 0x10F0, 0x1100},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Loop l;
        const uint32_t start = 0x10F0;
        if (c.reg >= 0) {
            l.state.regs[c.reg] = start;
            l.dregs[c.reg] = 1;
        } else {
            l.memory[0x500] = uint8_t(start), l.memory[0x501] = uint8_t(start >> 8);
            l.writes = {{0x500, 4, 1}};
            if (c.read_low) l.reads = {0x500};
        }
        ASSERT_TRUE(l.Learn());
        ASSERT_GT(l.Skip(), 0u);
        const uint32_t after = c.reg >= 0 ? l.loop.last().regs[c.reg] : l.Word(0x500, 4);
        EXPECT_GT(after, c.above);
        EXPECT_LT(after, c.below);
    }
}

// A turn with more memory reads or writes than the log keeps is never taken
// for a loop: what it did not log could change what the loop does.
TEST(PollLoop, ATurnWithMoreMemoryCyclesThanTheLogKeepsIsNoLoop) {
    for (bool writes : {false, true}) {
        SCOPED_TRACE(writes);
        Loop l;
        for (uint32_t i = 0; i <= PollLoop::kMaxAccesses; i++) {
            if (writes) l.writes.push_back({0x600 + i, 1, 0});
            else l.reads.push_back(0x600 + i);
        }
        EXPECT_FALSE(l.Learn());
        // One fewer is logged whole.
        if (writes) l.writes.pop_back();
        else l.reads.pop_back();
        EXPECT_TRUE(l.Learn());
    }
}
