// The standard atmosphere's density against values worked by hand from
// p = p_b (T/T_b)^(-g/(R L)) in layers where the temperature changes,
// p = p_b exp(-g dh/(R T)) where it does not, and rho = p/(R T), with
// g = 9.80665 m/s2 and R = 287.05287 J/(kg K).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flight/prediction/atmosphere.h"

namespace {

TEST(Atmosphere, DensityMatchesHandValuesInEachLayer) {
    const struct {
        double alt;
        double density;
    } cases[] = {
        // 101325 / (287.05287 * 288.15)
        {0, 1.22500},
        // T = 288.15 - 6.5 * 5 = 255.65 K, p = 101325 (255.65/288.15)^5.25588 = 54019.9 Pa
        {5000, 0.73612},
        // The tropopause: 22632.06 / (287.05287 * 216.65)
        {11000, 0.36392},
        // Isothermal: p = 22632.06 exp(-9.80665 * 4000 / (287.05287 * 216.65)) = 12044.6 Pa
        {15000, 0.19367},
        // 5474.889 / (287.05287 * 216.65); 868.0187 / (287.05287 * 228.65)
        {20000, 0.088035},
        {32000, 0.013225},
        // 110.9063 / (287.05287 * 270.65)
        {47000, 0.0014275},
        // Below sea level the troposphere goes on: T = 294.65 K,
        // p = 101325 (294.65/288.15)^5.25588 = 113929 Pa
        {-1000, 1.34700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alt);
        EXPECT_NEAR(atmosphere::isa_density(c.alt), c.density, c.density * 2e-4);
    }
}

TEST(Atmosphere, AnyAltitudeGivesAFinitePositiveDensity) {
    // Altitudes come from what a sonde sends: beyond the table's ends the
    // density is that of the end, never zero, negative or NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(atmosphere::isa_density(-1e9), atmosphere::isa_density(-1000));
    EXPECT_EQ(atmosphere::isa_density(1e9), atmosphere::isa_density(84852));
    EXPECT_EQ(atmosphere::isa_density(inf), atmosphere::isa_density(84852));
    for (double alt : {nan, -inf, 84852.0}) {
        const double d = atmosphere::isa_density(alt);
        EXPECT_TRUE(std::isfinite(d) && d > 0) << alt;
    }
    // And it falls with height all the way up.
    for (double alt = -1000; alt < 84000; alt += 500)
        ASSERT_GT(atmosphere::isa_density(alt), atmosphere::isa_density(alt + 500)) << alt;
}

}  // namespace
