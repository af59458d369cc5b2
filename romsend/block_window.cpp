#include "block_window.h"

namespace {

// a after b on a clock that wraps.
bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

bool BlockWindow::next_to_send(uint32_t* index) const {
    if (next_ >= blocks_ || next_ >= acked_ + kWindow) return false;
    *index = next_;
    return true;
}

void BlockWindow::sent(uint32_t index, uint32_t arrival_ms) {
    if (index < highest_) ++resent_;
    else highest_ = index + 1;
    arrival_[index % kWindow] = arrival_ms;
    next_ = index + 1;
}

bool BlockWindow::acknowledged(uint32_t offset, uint32_t now_ms) {
    if (offset % kBlockSize != 0) return false;
    const uint32_t n = offset / kBlockSize;
    // Only what was sent can be acknowledged.
    if (n <= acked_ || n > highest_) return false;
    acked_ = n;
    if (next_ < acked_) next_ = acked_;
    moved_ms_ = now_ms;
    moved_set_ = true;
    return true;
}

bool BlockWindow::refused(uint32_t offset, uint32_t now_ms) {
    if (offset % kBlockSize != 0) return false;
    const uint32_t n = offset / kBlockSize;
    // The board wants n next: everything below it is written.
    if (n < acked_ || n > highest_) return false;
    const bool moved = n > acked_;
    acked_ = n;
    if (next_ <= n && !moved) return false;  // already going from there
    next_ = n;
    moved_ms_ = now_ms;
    moved_set_ = true;
    return true;
}

uint32_t BlockWindow::stall_deadline() const {
    uint32_t from = moved_ms_;
    const uint32_t arrival = arrival_[acked_ % kWindow];
    if (!moved_set_ || later(arrival, from)) from = arrival;
    return from + kStallMs;
}

bool BlockWindow::check_stall(uint32_t now_ms) {
    // Nothing out: nothing to wait for.
    if (done() || acked_ >= highest_ || next_ == acked_) return false;
    if (later(stall_deadline(), now_ms)) return false;
    next_ = acked_;
    moved_ms_ = now_ms;
    moved_set_ = true;
    return true;
}
