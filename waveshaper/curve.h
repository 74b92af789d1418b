// The transfer curve, one sample at a time. Everything is carried in double; the caller
// rounds each output to float once, when it stores it.
#pragma once

namespace curve {

// Steepness for an Amount a: pole at a = 1, where it is +infinity.
inline double curveFactor(double a) { return 2.0 * a / (1.0 - a); }

// The factor of the negated Amount, which the right channel uses.
inline double mirroredFactor(double a) { return -2.0 * a / (a + 1.0); }

// Bends s by the factor k. __builtin_fabs clears the sign bit on SSE2; MinGW's fabs from
// <math.h> would force the x87 unit.
inline double shapeSample(double k, double s) {
  return (k + 1.0) * s / (k * __builtin_fabs(s) + 1.0);
}

// Both outputs of one index, before rounding, for the 0dB and the -6dB formula.
struct StereoSample {
  double left;
  double right;
};

inline StereoSample shape0dB(double x, double a, double l) {
  return {shapeSample(curveFactor(a), x) * l, shapeSample(mirroredFactor(a), x) * l};
}

inline StereoSample shapeMinus6dB(double x, double a, double l) {
  const double s = 2.0 * x;
  return {(shapeSample(curveFactor(a), s) * l) * 0.5,
          (shapeSample(mirroredFactor(a), s) * l) * 0.5};
}

} // namespace curve
