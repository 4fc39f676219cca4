#pragma once
// The offline landing prediction of a falling radiosonde, from what the sonde
// itself measured: the winds it drifted through on its way up are the winds
// it will fall through, and its fall speed follows the air's density.
#include <optional>
#include <utility>
#include <vector>

#include "flight/geo.h"
#include "flight/track_point.h"

// The winds of the ascent in altitude bands. Fed every position of a log in
// order; what lies before the highest position so far counts as ascent.
// Memory: one entry per band, whatever the log holds.
class AscentWinds {
  public:
    static constexpr double kBandMetres = 250.0;
    void add(const TrackPoint& p);
    // Gives back the room kept for bands not written yet: for a state that
    // is kept, not read on.
    void compact();
    // The mean east and north motion (m/s) in the band of `alt`, else in the
    // nearest band that has data; nothing when no band has. A band measured
    // over less than 2 s (two records a moment apart: a glitch), or whose
    // motion is faster than any wind (150 m/s), has no data. Bands the
    // ascent lacks (the station heard it only from some height up) take
    // what the sonde moved there on its way down, once it has passed them.
    std::optional<std::pair<double, double>> wind_at(double alt) const;
    // The bottom of the lowest band that has data; nothing when none has.
    std::optional<double> lowest_heard() const;
    // How the wind has changed since the ascent, as the descent measured it
    // again over the bands from `alt` up to `alt + span`; nothing when the
    // descent has not measured there.
    struct Change {
        // What the sonde moved on its way down beyond what the ascent's winds
        // would have moved it, over the time it took (m/s).
        double east = 0;
        double north = 0;
        double seconds = 0;  // the time the descent took over those bands
    };
    std::optional<Change> change_since_ascent(double alt, double span) const;

  private:
    // What the sonde moved east and north (metres) in a band, and in how
    // many seconds: the band's wind is their quotient.
    struct Band {
        double east = 0;
        double north = 0;
        double seconds = 0;
        bool usable() const;
    };
    // The bands from the lowest up to the highest one written: a flight
    // reaches about half of them, and remembered tracks keep three sets.
    // A band never written reads as an empty one.
    class Bands {
      public:
        Band operator[](int i) const {
            return static_cast<std::size_t>(i) < bands_.size() ? bands_[static_cast<std::size_t>(i)]
                                                               : Band{};
        }
        Band& written(int i);
        void clear() { bands_.clear(); }
        void compact() { bands_.shrink_to_fit(); }

      private:
        std::vector<Band> bands_;
    };
    // Bands from kLowestMetres up to 60 km; altitudes beyond either end
    // count to the band at that end.
    static constexpr double kLowestMetres = -1000.0;
    static constexpr int kBands = 244;
    // Before the sonde has risen this far above its first position it is
    // still on the ground (waiting for its launch), not in the wind.
    static constexpr double kLaunchMetres = 30.0;

    // The jet stream's strongest winds stay below this.
    static constexpr double kFastestWind = 150.0;
    static constexpr double kShortestBandSeconds = 2.0;

    static int band_of(double alt);
    // The bands a step's heights cross, from the band of its lower end to
    // that of its higher: each position's band is worked out once.
    struct Crossing {
        int first;
        int last;
    };
    template <class F>
    static void for_each_share(double a, double b, Crossing crossed, F f);
    // `east` and `north`: the metres moved from `a` to `b`, as two numbers:
    // a geo::EastNorth passed whole gets a home in memory, written in halves
    // and read back at once (a stall on every record).
    static void add_step(const TrackPoint& a, const TrackPoint& b, Crossing crossed, double east,
                         double north, Bands& bands);
    // The step from the position before to `p`: on the ground still, up or
    // on the way down.
    void take_step(const TrackPoint& from, const TrackPoint& p, Crossing crossed);
    void add_change(const TrackPoint& a, const TrackPoint& b, Crossing crossed, double east,
                    double north);
    void commit_pending();

    Bands ascent_;
    // The motion since the highest position so far: ascent once the sonde
    // climbs higher still, else the way down.
    Bands pending_;
    // On the way down: the motion beyond what the ascent's winds explain.
    Bands change_;
    int pending_low_ = kBands;  // the bands pending_ holds data in
    int pending_high_ = -1;
    std::optional<TrackPoint> last_;
    int last_band_ = 0;  // band_of(last_->alt)
    double first_alt_ = 0;
    double highest_ = 0;
    bool launched_ = false;
};

struct LandingPrediction {
    TrackPoint from;               // the last position, where the prediction starts
    TrackPoint landing;            // where and when it reaches the ground
    std::vector<TrackPoint> path;  // a point at least every 30 s, ending at the landing
};

// Whether the winds still to come are corrected by what the descent has
// measured so far.
enum class WindCorrection {
    none,
    // The change since the ascent over the last few kilometres of the
    // descent, trusted by the time the descent took to measure it, carried
    // on down and fading with the distance below the sonde.
    by_descent,
};

// `recent`: the positions of the last 60 s of the log, in order, ending with
// the last position. `ground_alt`: the altitude of the landing (metres).
std::optional<LandingPrediction> predict_landing(const AscentWinds& winds,
                                                 const std::vector<TrackPoint>& recent,
                                                 double ground_alt,
                                                 WindCorrection how = WindCorrection::by_descent);
// The same from `from` with the fall constant `k` already known.
std::optional<LandingPrediction> predict_landing(const AscentWinds& winds, double k,
                                                 const TrackPoint& from, double ground_alt,
                                                 WindCorrection how = WindCorrection::by_descent);
