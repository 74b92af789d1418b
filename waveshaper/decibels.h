// Level in dB to a linear gain: the one conversion of the render tool's `--level XdB` and of
// the LV2 plugin's gain port, so a level typed in either gives the same float.
#pragma once
#include <cmath>

namespace decibels {

// The gain in double, before it is rounded to the float the curve gets: the render tool
// refuses a level whose gain is not a finite float, so it looks at this value first.
inline double linearGain(double decibels) { return std::pow(10.0, decibels / 20.0); }

// The float a Level of this many dB is.
inline float gainOf(double decibels) { return static_cast<float>(linearGain(decibels)); }

} // namespace decibels
