#include "thinned_track.h"

#include <algorithm>

ThinnedTrack::ThinnedTrack(std::size_t max_points)
    : sample_room_(std::max<std::size_t>(max_points, 3) - 2) {
    samples_.reserve(sample_room_);
}

void ThinnedTrack::add(const TrackPoint& p) {
    const std::uint64_t index = count_++;
    last_ = {index, p};
    if (index == 0 || p.alt > highest_.point.alt) highest_ = last_;
    if (index % step_ != 0) return;
    if (samples_.size() == sample_room_) {
        halve_samples();
        if (index % step_ != 0) return;
    }
    samples_.push_back(last_);
}

// Keeps every other sample (the first stays: index 0 is a multiple of any
// step) and doubles the step.
void ThinnedTrack::halve_samples() {
    step_ *= 2;
    const std::uint64_t step = step_;
    samples_.erase(std::remove_if(samples_.begin(), samples_.end(),
                                  [step](const Indexed& s) { return s.index % step != 0; }),
                   samples_.end());
}

std::vector<TrackPoint> ThinnedTrack::points() const {
    std::vector<TrackPoint> out;
    if (count_ == 0) return out;
    out.reserve(samples_.size() + 2);
    // Samples, highest and last are each in index order: merge the two extra
    // points in, once each.
    const Indexed extra[2] = {highest_, last_};
    const std::size_t extras = highest_.index == last_.index ? 1 : 2;
    std::size_t e = 0;
    std::uint64_t last_written = 0;
    bool written = false;
    auto put = [&](const Indexed& s) {
        if (written && s.index == last_written) return;
        out.push_back(s.point);
        last_written = s.index;
        written = true;
    };
    for (const Indexed& s : samples_) {
        while (e < extras && extra[e].index < s.index) put(extra[e++]);
        put(s);
    }
    while (e < extras) put(extra[e++]);
    return out;
}
