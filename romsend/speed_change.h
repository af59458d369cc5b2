// The change of speed with our board-side program: its hello offers the
// speeds its UART's clock makes; the host asks for the highest of them that
// its own port takes (and that the user allows), both switch, and the new
// speed counts only once each side has had the other's confirm frame at it
// within a second. Otherwise both go back to the monitor's speed and the
// board says hello again there.
#pragma once

#include <cstdint>

#include "frames.h"

// The monitor's speed, where every run begins and ends.
constexpr uint32_t kMonitorSpeed = 9600;

struct Hello {
    uint8_t protocol = 0;
    uint8_t major = 0, minor = 0;
    uint16_t divisor = 0;      // the divisor the monitor had set
    bool after_failure = false;  // this hello follows a change of speed that failed
    uint8_t count = 0;
    uint32_t speeds[8] = {};   // highest first
};

// Reads an H frame's payload; false when it is not one.
bool parse_hello(const Frame& frame, Hello* hello);

// The speed to ask for: the highest offered that is at most `cap` and
// below `below` (0: no such bound) and that `takes` says the host's port
// can be set to; kMonitorSpeed when none is.
uint32_t choose_speed(const Hello& hello, uint32_t cap, uint32_t below, bool (*takes)(uint32_t));

enum class SpeedEnd {
    Changed,  // both sides at the new speed, each confirmed
    Stayed,   // both at the monitor's speed: nothing better offered or allowed, or the change failed
    Lost,     // the board stopped answering
};

// From the first hello on: asks for a speed, switches the port, confirms;
// after a change that failed, tries once more at the next lower speed, then
// stays. *speed is the speed both sides are at when it returns Changed or
// Stayed.
SpeedEnd change_speed(Hello hello, uint32_t cap, uint32_t* speed);
