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
uint64_t FirstHit(uint32_t x, uint32_t d, unsigned width, const uint32_t* values, size_t value_count) {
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
        for (size_t i = 0; i < value_count; i++) {
            const uint32_t c = values[i];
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
        for (size_t i = 0; i < value_count; i++) {
            const uint32_t c = values[i];
            down(c & mask);
            if ((c & mask) != 0) down((c & mask) - 1);
        }
    }
    return best;
}

}  // namespace

void PollLoop::Read(uint32_t address, uint32_t value, uint8_t bytes) {
    if (read_count_ >= kMaxAccesses) {
        overflow_ = true;
        return;
    }
    reads_[read_count_++] = {address, value, bytes};
}

void PollLoop::Write(uint32_t address, uint32_t old_value, uint8_t bytes) {
    for (unsigned i = 0; i < write_count_; i++)
        if (writes_[i].address == address && writes_[i].bytes == bytes) return;  // the first write's old word counts
    if (write_count_ >= kMaxAccesses) {
        overflow_ = true;
        return;
    }
    writes_[write_count_++] = {address, old_value, bytes};
}

void PollLoop::Forget() {
    have_last_ = false;
    for (PollTurn& t : turns_) t.valid = false;
    read_count_ = write_count_ = 0;
    overflow_ = false;
}

bool PollLoop::Poll(const PollState& now, const uint8_t* memory) {
    newest_ = (newest_ + 1) % 3;
    PollTurn& t = turns_[newest_];  // in place of the oldest
    t.valid = have_last_ && !overflow_ && now.site == last_.site && now.port == last_.port &&
              now.value == last_.value && now.eip == last_.eip && ((now.flags ^ last_.flags) & ~kStatusFlags) == 0 &&
              std::equal(now.selectors, now.selectors + 6, last_.selectors) && now.board_cycles == last_.board_cycles &&
              now.device_cycles == last_.device_cycles + 1;
    if (t.valid) {
        t.instructions = now.instructions - last_.instructions;
        t.time = now.time - last_.time;
        for (int r = 0; r < 8; r++) t.dregs[r] = now.regs[r] - last_.regs[r];
        t.write_count = write_count_;
        for (unsigned i = 0; i < write_count_; i++) {
            const PollAccess& w = writes_[i];
            t.writes[i] = w;
            t.dwrites[i] = (Load(memory, w.address, w.bytes) - w.value) & Mask(8u * w.bytes);
            t.read_narrower[i] = std::any_of(reads_, reads_ + read_count_, [&](const PollAccess& r) {
                return r.address < w.address + w.bytes && w.address < r.address + r.bytes &&
                       (r.address != w.address || r.bytes != w.bytes);
            });
        }
        t.read_count = 0;
        for (unsigned i = 0; i < read_count_; i++) {
            const PollAccess& r = reads_[i];
            bool written = std::any_of(writes_, writes_ + write_count_, [&](const PollAccess& w) {
                return r.address < w.address + w.bytes && w.address < r.address + r.bytes;
            });
            if (!written) t.reads[t.read_count++] = r;
        }
    }
    last_ = now;
    have_last_ = true;
    read_count_ = write_count_ = 0;
    overflow_ = false;
    return Turn(0).valid && Turn(1).valid && Turn(2).valid && Alike(Turn(0), Turn(1)) && Alike(Turn(1), Turn(2));
}

bool PollLoop::Alike(const PollTurn& a, const PollTurn& b) const {
    if (a.instructions != b.instructions || a.time != b.time || a.instructions == 0) return false;
    if (!std::equal(a.dregs, a.dregs + 8, b.dregs) || a.write_count != b.write_count ||
        !std::equal(a.dwrites, a.dwrites + a.write_count, b.dwrites))
        return false;
    for (size_t i = 0; i < a.write_count; i++)
        if (a.writes[i].address != b.writes[i].address || a.writes[i].bytes != b.writes[i].bytes ||
            a.read_narrower[i] != b.read_narrower[i])
            return false;
    return true;
}

uint64_t PollLoop::Skippable(uint64_t until) const {
    const PollTurn& t = Turn(2);
    if (!t.valid || t.time == 0 || until <= last_.time) return 0;
    // The polls skipped come at last.time + i * t.time, all before `until`.
    uint64_t turns = (until - 1 - last_.time) / t.time;
    if (turns == 0) return 0;

    // What the loop could compare a changing value with.
    uint32_t values[8 + 2 * kMaxAccesses];
    size_t value_count = 0;
    for (int r = 0; r < 8; r++)
        if (t.dregs[r] == 0) values[value_count++] = last_.regs[r];
    for (unsigned i = 0; i < t.read_count; i++) {
        values[value_count++] = t.reads[i].value;
        values[value_count++] = SignExtend(t.reads[i].value, t.reads[i].bytes);
    }
    std::sort(values, values + value_count);
    value_count = size_t(std::unique(values, values + value_count) - values);

    // Each changing value at the widths an instruction can see it (compare
    // it, or set the flags by it): a register's low byte only for EAX to
    // EBX (ESP, EBP, ESI and EDI have none), a written word at its own
    // width unless the turn reads a part of it.
    uint64_t hit = kFar;
    auto bound = [&](uint32_t x, uint32_t d, unsigned from_bytes, unsigned bytes) {
        for (unsigned width = 8 * from_bytes; width <= 8 * bytes; width *= 2)
            hit = std::min(hit, FirstHit(x, d, width, values, value_count));
    };
    for (int r = 0; r < 8; r++)
        if (t.dregs[r] != 0) bound(last_.regs[r], t.dregs[r], r < 4 ? 1 : 2, 4);
    // The written words as they are now, at the last poll: their old value
    // plus one turn's change.
    for (size_t i = 0; i < t.write_count; i++)
        if (t.dwrites[i] != 0)
            bound(t.writes[i].value + t.dwrites[i], t.dwrites[i], t.read_narrower[i] ? 1 : t.writes[i].bytes,
                  t.writes[i].bytes);
    // Two turns short of the first that could differ: that one and the one
    // before it run for real.
    if (hit != kFar) turns = std::min(turns, hit > 2 ? hit - 2 : 0);
    return turns;
}

void PollLoop::Skip(uint64_t turns, uint8_t* memory) {
    const PollTurn& t = Turn(2);
    for (int r = 0; r < 8; r++) last_.regs[r] += uint32_t(turns * t.dregs[r]);
    last_.instructions += turns * t.instructions;
    last_.time += turns * t.time;
    last_.device_cycles += turns;
    for (size_t i = 0; i < t.write_count; i++) {
        const PollAccess& w = t.writes[i];
        Store(memory, w.address, w.bytes, Load(memory, w.address, w.bytes) + uint32_t(turns * t.dwrites[i]));
    }
}

}  // namespace boardsim
