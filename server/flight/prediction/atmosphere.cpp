#include "flight/prediction/atmosphere.h"

#include <cmath>

namespace atmosphere {

namespace {

constexpr double kGravity = 9.80665;        // m/s2
constexpr double kGasConstant = 287.05287;  // J/(kg K), dry air
constexpr double kLowest = -1000.0;
constexpr double kHighest = 84852.0;

// One layer of the standard atmosphere: from `base` metres up, the
// temperature changes by `lapse` K/m from `base_temp` K; `base_pressure` Pa
// at its base.
struct Layer {
    double base;
    double base_temp;
    double lapse;
    double base_pressure;
};

// Troposphere, tropopause, stratosphere (two layers), stratopause and
// mesosphere (two layers). The base pressures follow from sea level's
// 101,325 Pa and 288.15 K through the layers below.
constexpr Layer kLayers[] = {
    {0.0, 288.15, -0.0065, 101325.0},    {11000.0, 216.65, 0.0, 22632.06},
    {20000.0, 216.65, 0.001, 5474.889},  {32000.0, 228.65, 0.0028, 868.0187},
    {47000.0, 270.65, 0.0, 110.9063},    {51000.0, 270.65, -0.0028, 66.93887},
    {71000.0, 214.65, -0.002, 3.956420},
};

const Layer& layer_of(double alt) {
    const Layer* found = &kLayers[0];
    for (const Layer& l : kLayers)
        if (alt >= l.base) found = &l;
    return *found;
}

}  // namespace

double isa_density(double alt_m) {
    // Also a NaN ends up at the lowest altitude rather than in the formulas.
    const double alt = alt_m > kHighest ? kHighest : (alt_m >= kLowest ? alt_m : kLowest);
    const Layer& l = layer_of(alt);
    const double dh = alt - l.base;
    const double temp = l.base_temp + l.lapse * dh;
    const double pressure =
        l.lapse == 0.0
            ? l.base_pressure * std::exp(-kGravity * dh / (kGasConstant * l.base_temp))
            : l.base_pressure * std::pow(temp / l.base_temp, -kGravity / (kGasConstant * l.lapse));
    return pressure / (kGasConstant * temp);
}

}  // namespace atmosphere
