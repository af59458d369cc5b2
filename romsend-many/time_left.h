// The time left of one board's load, from the work still to do at the
// line's speed (load_time.h), corrected by the pace its event lines showed:
// each kind of unit (upload block, stream packet) is taken at a mean of the
// model's time and the time seen so far, the seen time weighing more the
// more units it covers; a packet not yet seen is slowed by what the blocks
// showed beyond the model (the latency of the adapter and the board).
#pragma once

#include <chrono>

#include "load_time.h"

namespace many {

using Clock = std::chrono::steady_clock;

class LoadPace {
public:
    // The part's phase line came (its units not yet begun).
    void PartBegun(LoadPart part, Clock::time_point now);
    // Unit `n` (1, 2, ...) of the part was acknowledged.
    void UnitDone(long n, Clock::time_point now);

    bool begun() const { return begun_; }
    // Seconds to the end of the load at `now`; negative before the first
    // part began (the monitor has not signed on), and at least one second
    // otherwise: while work is left, it is never shown as none.
    double SecondsLeft(const LoadWork& work, Clock::time_point now) const;

    // What one block and one packet are taken to last now; a packet by the
    // model's `model_packet` seconds (the load's, load_time.h) and what was
    // seen.
    double BlockSeconds() const;
    double PacketSeconds(double model_packet = packet_seconds(kLoadLineSpeed)) const;

private:
    // Seconds of the units seen in the current part, and how many.
    double CurrentSpan() const;
    long CurrentIntervals() const;

    bool begun_ = false;
    LoadPart part_ = LoadPart::DornUpload;
    Clock::time_point part_start_, first_unit_, last_unit_;
    long first_n_ = 0, done_ = 0;
    // The units of earlier parts: seconds from the first to the last unit
    // of each, and the units between.
    double block_span_ = 0, packet_span_ = 0;
    long block_intervals_ = 0, packet_intervals_ = 0;
};

}  // namespace many
