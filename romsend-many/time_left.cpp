#include "time_left.h"

#include <algorithm>

namespace many {

namespace {

// The model counts as this many units of the kind already seen: the first
// few units, whose times are read in batches, do not swing the estimate.
constexpr double kModelWeight = 8;
// A unit is never taken as shorter than this.
constexpr double kShortestUnit = 0.0005;
// While work is left, at least this is left.
constexpr double kLeastLeft = 1.0;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

bool IsUpload(LoadPart part) { return part == LoadPart::DornUpload || part == LoadPart::ResetUpload; }

double Blend(double model, double span, long intervals) {
    return std::max(kShortestUnit, (model * kModelWeight + span) / (kModelWeight + static_cast<double>(intervals)));
}

}  // namespace

void LoadPace::PartBegun(LoadPart part, Clock::time_point now) {
    if (begun_) {
        (IsUpload(part_) ? block_span_ : packet_span_) += CurrentSpan();
        (IsUpload(part_) ? block_intervals_ : packet_intervals_) += CurrentIntervals();
    }
    begun_ = true;
    part_ = part;
    part_start_ = now;
    first_n_ = done_ = 0;
}

void LoadPace::UnitDone(long n, Clock::time_point now) {
    if (!begun_ || n <= done_) return;
    if (first_n_ == 0) {
        first_n_ = n;
        first_unit_ = now;
    }
    done_ = n;
    last_unit_ = now;
}

double LoadPace::CurrentSpan() const { return first_n_ > 0 ? SecondsBetween(first_unit_, last_unit_) : 0; }

long LoadPace::CurrentIntervals() const { return first_n_ > 0 ? done_ - first_n_ : 0; }

double LoadPace::BlockSeconds() const {
    const bool here = IsUpload(part_);
    return Blend(upload_block_seconds(kLoadLineSpeed), block_span_ + (here ? CurrentSpan() : 0),
                 block_intervals_ + (here ? CurrentIntervals() : 0));
}

double LoadPace::PacketSeconds(double model_packet) const {
    const bool here = part_ == LoadPart::Stream;
    const long intervals = packet_intervals_ + (here ? CurrentIntervals() : 0);
    double model = model_packet;
    // No packet seen yet: what the blocks took beyond the model is a
    // latency that each packet's reply waits for as well.
    if (intervals == 0) model += std::max(0.0, BlockSeconds() - upload_block_seconds(kLoadLineSpeed));
    return Blend(model, packet_span_ + (here ? CurrentSpan() : 0), intervals);
}

double LoadPace::SecondsLeft(const LoadWork& work, Clock::time_point now) const {
    if (!begun_) return -1;
    const double block = BlockSeconds(), packet = PacketSeconds(part_time(work, LoadPart::Stream, kLoadLineSpeed).unit);
    const auto unit_of = [&](LoadPart part) { return part == LoadPart::Stream ? packet : IsUpload(part) ? block : 0.0; };

    PartTime t = part_time(work, part_, kLoadLineSpeed);
    t.unit = unit_of(part_);
    double left;
    if (t.units <= 0) {
        left = std::max(0.0, t.lead + t.tail - SecondsBetween(part_start_, now));
    } else if (done_ == 0) {
        left = std::max(0.0, t.lead + t.unit - SecondsBetween(part_start_, now)) + (t.units - 1) * t.unit + t.tail;
    } else if (done_ < t.units) {
        left = std::max(0.0, t.unit - SecondsBetween(last_unit_, now)) + (t.units - done_ - 1) * t.unit + t.tail;
    } else {
        left = std::max(0.0, t.tail - SecondsBetween(last_unit_, now));
    }
    for (int p = static_cast<int>(part_) + 1; p < static_cast<int>(LoadPart::End); ++p) {
        const LoadPart part = static_cast<LoadPart>(p);
        PartTime ahead = part_time(work, part, kLoadLineSpeed);
        left += ahead.lead + ahead.units * unit_of(part) + ahead.tail;
    }
    return std::max(left, kLeastLeft);
}

}  // namespace many
