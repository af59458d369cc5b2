#include "poll_loop.h"

#include <algorithm>

namespace boardsim {

namespace {

constexpr uint64_t kFar = ~uint64_t(0);
// CF, PF, AF, ZF, SF, OF: a loop's compare of its count sets them anew each
// turn (PF alone alternates with an incremented count); the turns are alike
// when the rest of FLAGS is.
constexpr uint32_t kStatusFlags = 0x08D5;

uint32_t Mask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

uint32_t Load(const uint8_t* memory, uint32_t address, unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; i++) v |= uint32_t(memory[address + i]) << (8 * i);
    return v;
}

void Store(uint8_t* memory, uint32_t address, unsigned bytes, uint32_t v) {
    for (unsigned i = 0; i < bytes; i++) memory[address + i] = uint8_t(v >> (8 * i));
}

uint32_t SignExtend(uint32_t v, unsigned from_bytes) {
    if (from_bytes >= 4) return v;
    unsigned bits = 8 * from_bytes;
    uint32_t sign = 1u << (bits - 1);
    v &= Mask(bits);
    return (v ^ sign) - sign;
}

// The first turn i >= 1 at which x + i*d, seen `width` bits wide, reaches
// or passes one of `values` (or 0), or passes it when it is there already,
// or crosses its sign or wrap boundary.
uint64_t FirstHit(uint32_t x, uint32_t d, unsigned width, const std::vector<uint32_t>& values) {
    const uint32_t mask = Mask(width);
    const uint64_t xw = x & mask, dw = d & mask;
    if (dw == 0) return kFar;
    const uint64_t half = uint64_t(1) << (width - 1), full = uint64_t(1) << width;
    uint64_t best = kFar;
    auto up = [&](uint64_t target) {  // reaching target or above, moving up by dw
        if (target > xw) best = std::min(best, (target - xw + dw - 1) / dw);
    };
    if (dw < half) {
        up(full);
        up(half);
        // A compare with c may go either way between c - 1, c and c + 1
        // (JAE, JA, JE): reaching c and passing it are both turns to run.
        for (uint32_t c : values) {
            up(c & mask);
            up(uint64_t(c & mask) + 1);
        }
    } else {
        const uint64_t step = full - dw;  // moving down
        auto down = [&](uint64_t target) {  // reaching target or below
            if (target < xw) best = std::min(best, (xw - target + step - 1) / step);
        };
        down(0);
        if (xw >= half) down(half - 1);
        for (uint32_t c : values) {
            down(c & mask);
            if ((c & mask) != 0) down((c & mask) - 1);
        }
    }
    return best;
}

}  // namespace

void PollLoop::Read(uint32_t address, uint32_t value, uint8_t bytes) {
    if (reads_.size() >= kMaxAccesses) {
        overflow_ = true;
        return;
    }
    reads_.push_back({address, value, bytes});
}

void PollLoop::Write(uint32_t address, uint32_t old_value, uint8_t bytes) {
    for (const PollAccess& w : writes_)
        if (w.address == address && w.bytes == bytes) return;  // the first write's old word counts
    if (writes_.size() >= kMaxAccesses) {
        overflow_ = true;
        return;
    }
    writes_.push_back({address, old_value, bytes});
}

void PollLoop::Forget() {
    have_last_ = false;
    for (PollTurn& t : turns_) t = PollTurn{};
    reads_.clear();
    writes_.clear();
    overflow_ = false;
}

bool PollLoop::Poll(const PollState& now, const uint8_t* memory) {
    PollTurn t;
    if (have_last_ && !overflow_ && now.site == last_.site && now.port == last_.port && now.value == last_.value &&
        now.eip == last_.eip && ((now.flags ^ last_.flags) & ~kStatusFlags) == 0 &&
        std::equal(now.selectors, now.selectors + 6, last_.selectors) && now.board_cycles == last_.board_cycles &&
        now.device_cycles == last_.device_cycles + 1) {
        t.valid = true;
        t.instructions = now.instructions - last_.instructions;
        t.time = now.time - last_.time;
        for (int r = 0; r < 8; r++) t.dregs[r] = now.regs[r] - last_.regs[r];
        t.writes = writes_;
        for (const PollAccess& w : writes_)
            t.dwrites.push_back((Load(memory, w.address, w.bytes) - w.value) & Mask(8u * w.bytes));
        for (const PollAccess& r : reads_) {
            bool written = std::any_of(writes_.begin(), writes_.end(), [&](const PollAccess& w) {
                return r.address < w.address + w.bytes && w.address < r.address + r.bytes;
            });
            if (!written) t.reads.push_back(r);
        }
    }
    turns_[0] = std::move(turns_[1]);
    turns_[1] = std::move(turns_[2]);
    turns_[2] = std::move(t);
    last_ = now;
    have_last_ = true;
    reads_.clear();
    writes_.clear();
    overflow_ = false;
    return turns_[0].valid && turns_[1].valid && turns_[2].valid && Alike(turns_[0], turns_[1]) &&
           Alike(turns_[1], turns_[2]);
}

bool PollLoop::Alike(const PollTurn& a, const PollTurn& b) const {
    if (a.instructions != b.instructions || a.time != b.time || a.instructions == 0) return false;
    if (!std::equal(a.dregs, a.dregs + 8, b.dregs) || a.dwrites != b.dwrites || a.writes.size() != b.writes.size())
        return false;
    for (size_t i = 0; i < a.writes.size(); i++)
        if (a.writes[i].address != b.writes[i].address || a.writes[i].bytes != b.writes[i].bytes) return false;
    return true;
}

uint64_t PollLoop::Skippable(uint64_t until) const {
    const PollTurn& t = turns_[2];
    if (!t.valid || t.time == 0 || until <= last_.time) return 0;
    // The polls skipped come at last.time + i * t.time, all before `until`.
    uint64_t turns = (until - 1 - last_.time) / t.time;

    // What the loop could compare a changing value with.
    std::vector<uint32_t> values;
    for (int r = 0; r < 8; r++)
        if (t.dregs[r] == 0) values.push_back(last_.regs[r]);
    for (const PollAccess& r : t.reads) {
        values.push_back(r.value);
        values.push_back(SignExtend(r.value, r.bytes));
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());

    uint64_t hit = kFar;
    auto bound = [&](uint32_t x, uint32_t d, unsigned bytes) {
        for (unsigned width = 8; width <= 8 * bytes; width *= 2) hit = std::min(hit, FirstHit(x, d, width, values));
    };
    for (int r = 0; r < 8; r++)
        if (t.dregs[r] != 0) bound(last_.regs[r], t.dregs[r], 4);
    // The written words as they are now, at the last poll: their old value
    // plus one turn's change.
    for (size_t i = 0; i < t.writes.size(); i++)
        if (t.dwrites[i] != 0) bound(t.writes[i].value + t.dwrites[i], t.dwrites[i], t.writes[i].bytes);
    // Two turns short of the first that could differ: that one and the one
    // before it run for real.
    if (hit != kFar) turns = std::min(turns, hit > 2 ? hit - 2 : 0);
    return turns;
}

void PollLoop::Skip(uint64_t turns, uint8_t* memory) {
    const PollTurn& t = turns_[2];
    for (int r = 0; r < 8; r++) last_.regs[r] += uint32_t(turns * t.dregs[r]);
    last_.instructions += turns * t.instructions;
    last_.time += turns * t.time;
    last_.device_cycles += turns;
    for (size_t i = 0; i < t.writes.size(); i++) {
        const PollAccess& w = t.writes[i];
        Store(memory, w.address, w.bytes, Load(memory, w.address, w.bytes) + uint32_t(turns * t.dwrites[i]));
    }
}

}  // namespace boardsim
