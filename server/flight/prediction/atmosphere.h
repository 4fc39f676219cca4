#pragma once
// The air's density by altitude, from the International Standard Atmosphere:
// what a parachute's fall speed follows.

namespace atmosphere {

// Density in kg/m3 at `alt_m` metres, taken as geopotential height (the two
// differ by less than 0.5% up to 50 km). Altitudes below -1000 m or above
// 84,852 m are read as those limits, so any number gives a finite, positive
// density.
double isa_density(double alt_m);

}  // namespace atmosphere
