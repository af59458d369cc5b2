/*
 * Turns timed bytes into frames and line events with a four-state machine. OnByte moves the state
 * on arrivals and stamps last_; OnTime, called once the moment given by Wakeup has come, decides
 * what a silence meant. A full frame or a double CAN is reported from OnByte, while a cut frame,
 * an ended purge and a confirmed EOT come out of OnTime. Each of these results leaves the machine
 * in Idle.
 */
#include "frame_scanner.h"

#include <algorithm>

namespace boardsim {

namespace {

constexpr uint8_t SOH = 0x01, EOT = 0x04, CAN = 0x18;

// At 10 bits a byte, 10^10 / baud is one byte time in nanoseconds: 5 bytes at 9600 baud take about
// 5.2 ms, so the cut gap becomes 55.2 ms. With baud 0 the floor stands alone, and nothing is
// divided by zero.
Clock::duration Gap(std::chrono::milliseconds floor, unsigned bytes, uint32_t baud) {
    Clock::duration g = floor;
    if (baud != 0)
        g += std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL * bytes / baud));
    return g;
}

}  // namespace

FrameScanner::FrameScanner(size_t frame_size, uint32_t baud, bool accept_cancel)
    : size_(frame_size),
      cut_gap_(Gap(std::chrono::milliseconds(50), 5, baud)),
      quiet_gap_(Gap(std::chrono::milliseconds(20), 4, baud)),
      eot_gap_(Gap(std::chrono::milliseconds(5), 3, baud)),
      accept_cancel_(accept_cancel) {}

FrameScanner::Got FrameScanner::OnByte(uint8_t byte, Time now) {
    switch (state_) {
        case State::InFrame:
            last_ = now;
            frame_.push_back(byte);
            // SOH, EOT and CAN are plain data inside a frame, so only the count completes it. The
            // bytes stay in frame() until the next SOH overwrites them.
            if (frame_.size() == size_) {
                state_ = State::Idle;
                return Got::Frame;
            }
            return Got::Nothing;
        case State::Purging:
            last_ = now;
            return Got::Nothing;
        case State::EotPending:
            // More bytes right behind it: the EOT was a data byte.
            last_ = now;
            state_ = State::Purging;
            return Got::Nothing;
        case State::Idle:
            break;
    }
    if (byte == CAN && accept_cancel_) {
        if (++cans_ >= 2) {
            cans_ = 0;
            return Got::Cancel;
        }
        return Got::Nothing;
    }
    // A CAN arriving while accept_cancel_ is off also gets here and is treated as a stray byte.
    cans_ = 0;
    if (byte == SOH) {
        state_ = State::InFrame;
        frame_.assign(1, byte);
        last_ = now;
    } else if (byte == EOT) {
        state_ = State::EotPending;
        last_ = now;
    } else if (!ignore_noise_) {
        state_ = State::Purging;
        last_ = now;
    }
    return Got::Nothing;
}

FrameScanner::Got FrameScanner::OnTime(Time now) {
    switch (state_) {
        case State::Idle: return Got::Nothing;
        case State::InFrame:
            if (now - last_ < cut_gap_) return Got::Nothing;
            state_ = State::Idle;
            return Got::Cut;
        case State::Purging:
            if (now - last_ < quiet_gap_) return Got::Nothing;
            state_ = State::Idle;
            return Got::Purged;
        case State::EotPending:
            if (now - last_ < eot_gap_) return Got::Nothing;
            state_ = State::Idle;
            return Got::Eot;
    }
    return Got::Nothing;
}

Time FrameScanner::Wakeup() const {
    switch (state_) {
        case State::Idle: return kNever;
        case State::InFrame: return last_ + cut_gap_;
        case State::Purging: return last_ + quiet_gap_;
        case State::EotPending: return last_ + eot_gap_;
    }
    return kNever;
}

}  // namespace boardsim
