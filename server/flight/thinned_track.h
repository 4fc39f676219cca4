#pragma once
// The track of a whole flight in a bounded number of points, thinned while
// the log is read: memory stays the same whatever the log holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flight/prediction/landing_prediction.h"

class ThinnedTrack {
  public:
    // max_points >= 3: room for the first, the last and the highest.
    explicit ThinnedTrack(std::size_t max_points);
    // A copy has the same room for its samples as the original, not just
    // what they fill now: it goes on thinning (a remembered track read on)
    // without growing past it.
    ThinnedTrack(const ThinnedTrack& other);
    ThinnedTrack& operator=(const ThinnedTrack& other) = default;
    ThinnedTrack(ThinnedTrack&& other) = default;
    ThinnedTrack& operator=(ThinnedTrack&& other) = default;

    // Positions in log order.
    void add(const TrackPoint& p);
    // Gives back the room the samples do not fill yet: for a track that is
    // kept, not read on (a copy has the whole room again).
    void compact() { samples_.shrink_to_fit(); }

    // At most max_points of the positions added, in log order: every
    // step-th one (the step doubles whenever the samples fill their room),
    // always with the first, the last and the highest (the first of equals).
    std::vector<TrackPoint> points() const;

  private:
    struct Indexed {
        std::uint64_t index;
        TrackPoint point;
    };
    void halve_samples();

    std::size_t max_points_;
    std::size_t sample_room_;
    std::uint64_t step_ = 1;
    std::uint64_t count_ = 0;
    // The positions whose index is a multiple of step_, every one of them so
    // far: sample k has index k * step_ (halving keeps the even ones).
    std::vector<TrackPoint> samples_;
    Indexed highest_{};
    Indexed last_{};
};
