// Finds fixed-size frames that start with SOH among the received bytes, and
// the single EOT that ends a transfer. A line error can shift where a frame
// seems to start, and data bytes then look like SOH or EOT; so an EOT counts
// only when the line stays quiet after it, and after a stray byte the
// scanner discards everything until the line has been quiet (the sender is
// then waiting for an answer) before the receiver answers NAK.
#pragma once

#include <cstdint>
#include <vector>

#include "clock.h"

namespace boardsim {

class FrameScanner {
public:
    enum class Got {
        Nothing,
        Frame,    // frame() holds a whole frame
        Eot,      // an EOT followed by quiet
        Cut,      // a frame stopped short: answer NAK
        Purged,   // stray bytes, then quiet: answer NAK
        Cancel,   // two CAN in a row (when enabled)
    };

    FrameScanner(size_t frame_size, uint32_t baud, bool accept_cancel);

    // While set, stray bytes are skipped without a NAK (nothing to resync
    // with yet, e.g. the CR behind a command's LF).
    void set_ignore_noise(bool ignore) { ignore_noise_ = ignore; }

    Got OnByte(uint8_t byte, Time now);
    Got OnTime(Time now);
    Time Wakeup() const;
    const std::vector<uint8_t>& frame() const { return frame_; }
    // True while bytes of a frame or of a purge are coming in.
    bool Busy() const { return state_ != State::Idle; }

private:
    enum class State { Idle, InFrame, EotPending, Purging };

    size_t size_;
    Clock::duration cut_gap_;    // silence inside a frame
    Clock::duration quiet_gap_;  // silence that ends a purge
    Clock::duration eot_gap_;    // silence that confirms an EOT
    bool accept_cancel_;
    bool ignore_noise_ = false;
    State state_ = State::Idle;
    std::vector<uint8_t> frame_;
    Time last_{};
    unsigned cans_ = 0;
};

}  // namespace boardsim
