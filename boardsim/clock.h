/*
 * Puts simulator times on a monotonic clock; kNever compares later than any real deadline.
 */
#pragma once

#include <chrono>

namespace boardsim {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using std::chrono::milliseconds;

constexpr Time kNever = Time::max();

}  // namespace boardsim
