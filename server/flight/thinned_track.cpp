#include "flight/thinned_track.h"

#include <algorithm>

ThinnedTrack::ThinnedTrack(std::size_t max_points)
    : max_points_(std::max<std::size_t>(max_points, 3)), sample_room_(max_points_) {
    samples_.reserve(sample_room_);
}

ThinnedTrack::ThinnedTrack(const ThinnedTrack& other)
    : max_points_(other.max_points_),
      sample_room_(other.sample_room_),
      step_(other.step_),
      count_(other.count_),
      highest_(other.highest_),
      last_(other.last_) {
    samples_.reserve(sample_room_);
    samples_ = other.samples_;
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
    samples_.push_back(p);
}

// Keeps every other sample (the first stays: index 0 is a multiple of any
// step) and doubles the step.
void ThinnedTrack::halve_samples() {
    step_ *= 2;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < samples_.size(); k += 2) samples_[kept++] = samples_[k];
    samples_.resize(kept);
}

std::vector<TrackPoint> ThinnedTrack::points() const {
    std::vector<TrackPoint> out;
    if (count_ == 0) return out;
    // Samples, highest and last are each in index order: merge the two extra
    // points in, once each.
    std::vector<Indexed> merged;
    merged.reserve(samples_.size() + 2);
    const Indexed extra[2] = {highest_, last_};
    std::size_t e = 0;
    auto put = [&merged](const Indexed& s) {
        if (merged.empty() || merged.back().index != s.index) merged.push_back(s);
    };
    for (std::size_t k = 0; k < samples_.size(); ++k) {
        const Indexed s{k * step_, samples_[k]};
        while (e < 2 && extra[e].index < s.index) put(extra[e++]);
        put(s);
    }
    while (e < 2) put(extra[e++]);
    // The samples fill the whole room, so the extras may overflow it by two:
    // drop the samples nearest the end that are neither first, highest nor last.
    for (std::size_t i = merged.size() - 1; merged.size() > max_points_ && i-- > 1;) {
        if (merged[i].index != highest_.index) merged.erase(merged.begin() + static_cast<long>(i));
    }
    out.reserve(merged.size());
    for (const Indexed& s : merged) out.push_back(s.point);
    return out;
}
