#include "radio/rs41/vapour_pressure.h"

#include <cmath>

namespace radio::rs41 {

double saturationVapourPressure(double celsius) {
    // Hyland and Wexler's formula over water (1983), good from -100 to +200 degrees.
    const double t = celsius + 273.15;
    return std::exp(-0.58002206e4 / t + 0.13914993e1 - 0.48640239e-1 * t + 0.41764768e-4 * t * t -
                    0.14452093e-7 * t * t * t + 0.65459673e1 * std::log(t));
}

}  // namespace radio::rs41
