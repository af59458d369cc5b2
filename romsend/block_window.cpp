#include "block_window.h"

using boardside::BiosAreaSize;
using boardside::BlockMax;
using boardside::BlockUnit;

namespace {

// a after b on a clock that wraps.
bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

BlockWindow::BlockWindow(uint32_t bytes)
    : units_((bytes > uint32_t{BiosAreaSize} ? uint32_t{BiosAreaSize} : bytes) / BlockUnit) {}

bool BlockWindow::next_to_send(Block* block) const {
    uint32_t first = lowest_waiting_;
    while (first < units_ && state_[first] != Waiting) ++first;
    if (first >= units_) return false;
    const uint32_t room = (kWindowBytes - out_bytes_) / BlockUnit;
    uint32_t count = 0;
    const uint32_t most = block_ / BlockUnit;
    while (count < most && count < room && first + count < units_ && state_[first + count] == Waiting) ++count;
    // A block shorter than the size only where the waiting units end; room
    // for a whole one is waited for.
    if (count == 0 || (count == room && count < most && first + count < units_ &&
                       state_[first + count] == Waiting))
        return false;
    block->offset = first * BlockUnit;
    block->length = count * BlockUnit;
    return true;
}

void BlockWindow::sent(const Block& block, uint32_t arrival_ms) {
    const uint32_t first = block.offset / BlockUnit, count = block.length / BlockUnit;
    bool again = false;
    for (uint32_t u = first; u < first + count; ++u) {
        again = again || ever_sent_[u];
        ever_sent_[u] = true;
        state_[u] = Out;
    }
    if (again) ++resent_;
    if (flight_count_ < kMaxFlights) flights_[flight_count_++] = {block, arrival_ms};
    out_bytes_ += block.length;
    if (lowest_waiting_ == first) lowest_waiting_ = first + count;
}

void BlockWindow::write_units(uint32_t first, uint32_t count) {
    for (uint32_t u = first; u < first + count && u < units_; ++u) {
        if (state_[u] == Written || !ever_sent_[u]) continue;
        state_[u] = Written;
        ++written_;
    }
}

void BlockWindow::remove(uint32_t i) {
    out_bytes_ -= flights_[i].block.length;
    for (uint32_t j = i + 1; j < flight_count_; ++j) flights_[j - 1] = flights_[j];
    --flight_count_;
}

void BlockWindow::lose(uint32_t i) {
    const uint32_t first = flights_[i].block.offset / BlockUnit, count = flights_[i].block.length / BlockUnit;
    for (uint32_t u = first; u < first + count; ++u) {
        if (state_[u] != Out) continue;
        state_[u] = Waiting;
        if (u < lowest_waiting_) lowest_waiting_ = u;
    }
    remove(i);
    ++lost_;
}

// A flight whose units all came written by other answers is answered.
void BlockWindow::drop_written_flights() {
    for (uint32_t i = flight_count_; i-- > 0;) {
        const uint32_t first = flights_[i].block.offset / BlockUnit, count = flights_[i].block.length / BlockUnit;
        bool all = true;
        for (uint32_t u = first; u < first + count && all; ++u) all = state_[u] == Written;
        if (all) remove(i);
    }
}

void BlockWindow::halve() {
    if (block_ > BlockUnit) block_ /= 2;
    clean_ = 0;
}

bool BlockWindow::acknowledged(uint32_t offset, uint32_t length, uint32_t next, uint32_t now_ms) {
    if (offset % BlockUnit != 0 || length % BlockUnit != 0 || length == 0 || length > BlockMax ||
        offset / BlockUnit + length / BlockUnit > units_ || next % BlockUnit != 0 || next / BlockUnit > units_)
        return false;
    heard_ms_ = now_ms;
    heard_set_ = true;
    const uint32_t before = written_;
    uint32_t found = flight_count_;
    for (uint32_t i = 0; i < flight_count_; ++i)
        if (flights_[i].block.offset == offset && flights_[i].block.length == length) {
            found = i;
            break;
        }
    if (found < flight_count_) {
        // Answered in order: every block sent before it and still out was lost.
        for (uint32_t i = 0; i < found; ++i) lose(0);
        if (found > 0) halve();
        else if (++clean_ >= kCleanRun) {
            if (block_ < BlockMax) block_ *= 2;
            clean_ = 0;
        }
    }
    write_units(offset / BlockUnit, length / BlockUnit);
    write_units(0, next / BlockUnit);
    drop_written_flights();
    return written_ > before;
}

bool BlockWindow::refused(uint32_t next, uint32_t now_ms) {
    if (next % BlockUnit != 0 || next / BlockUnit > units_) return false;
    write_units(0, next / BlockUnit);
    drop_written_flights();
    heard_ms_ = now_ms;
    heard_set_ = true;
    if (flight_count_ == 0 || later(flights_[0].arrival_ms, now_ms)) return false;
    lose(0);
    halve();
    return true;
}

uint32_t BlockWindow::stall_deadline() const {
    uint32_t from = heard_ms_;
    if (flight_count_ > 0 && (!heard_set_ || later(flights_[0].arrival_ms, from))) from = flights_[0].arrival_ms;
    return from + kStallMs;
}

bool BlockWindow::check_stall(uint32_t now_ms) {
    if (flight_count_ == 0 || later(stall_deadline(), now_ms)) return false;
    lose(0);
    halve();
    heard_ms_ = now_ms;
    heard_set_ = true;
    return true;
}
