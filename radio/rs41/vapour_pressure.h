#pragma once

namespace radio::rs41 {

// The pressure (Pa) of water vapour over a flat surface of liquid water at `celsius`, also below
// freezing (supercooled water), as radiosonde humidity is reported.
double saturationVapourPressure(double celsius);

}  // namespace radio::rs41
