// The thinned track: at most N points in log order, always the first, the
// last and the highest, for every N and every place of the highest.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "flight/thinned_track.h"

namespace {

// Position i carries t = i; its altitude rises to the top at index `top`
// and falls after it, with a plateau of equals at the top's altitude later
// on (the first of equals is the highest).
std::vector<TrackPoint> flight(int count, int top) {
    std::vector<TrackPoint> out;
    for (int i = 0; i < count; ++i) {
        const double alt = i <= top ? 100.0 + i : 100.0 + top - (i - top);
        out.push_back({static_cast<double>(i), 48.0, 11.0, alt});
    }
    if (count > top + 2) out[count - 1].alt = out[top].alt;  // an equal, later
    return out;
}

TEST(ThinnedTrack, KeepsFirstLastHighestAtEveryN) {
    for (int n = 3; n <= 40; ++n) {
        for (int count : {1, 2, 3, n - 1, n, n + 1, 2 * n + 3, 97, 1000}) {
            if (count < 1) continue;
            for (int top : {0, count / 3, count - 2, count - 1}) {
                if (top < 0) continue;
                SCOPED_TRACE(testing::Message()
                             << "N " << n << " count " << count << " top " << top);
                ThinnedTrack track(static_cast<size_t>(n));
                for (const TrackPoint& p : flight(count, top)) track.add(p);
                const std::vector<TrackPoint> got = track.points();
                ASSERT_FALSE(got.empty());
                EXPECT_LE(got.size(), static_cast<size_t>(n));
                EXPECT_EQ(got.front().t, 0);
                EXPECT_EQ(got.back().t, count - 1);
                EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                                        [&](const TrackPoint& p) { return p.t == top; }));
                for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1].t, got[i].t);
                // Short logs are not thinned at all.
                if (count <= n) {
                    EXPECT_EQ(got.size(), static_cast<size_t>(count));
                }
            }
        }
    }
}

// Thinning spreads the points over the whole flight: no stretch of the
// flight is left out for longer than a few steps.
TEST(ThinnedTrack, SpreadsThePointsEvenly) {
    ThinnedTrack track(2000);
    const int count = 160000;
    for (const TrackPoint& p : flight(count, 5000)) track.add(p);
    const std::vector<TrackPoint> got = track.points();
    EXPECT_GE(got.size(), 1000u);
    double widest = 0;
    for (size_t i = 1; i < got.size(); ++i) widest = std::max(widest, got[i].t - got[i - 1].t);
    EXPECT_LE(widest, 2.0 * count / got.size());
}

}  // namespace
