// The transfer curve, one sample at a time. Everything is carried in double; the caller
// rounds each output to float once, when it stores it.
#pragma once

namespace curve {

// a·b with the operands kept in this order. When both are NaN the result carries a's
// payload, as the instruction gives its first operand's; written out so that the compiler
// cannot swap the operands, which it may for a plain product. Every kernel path multiplies
// in this order, so NaNs come out alike on every path.
// Elsewhere NaN payloads are the machine's own (AArch64 quiets to its default NaN's sign,
// WebAssembly to any), and the plain product gives every other bit alike.
inline double orderedProduct(double a, double b) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__("mulsd %1, %0" : "+x"(a) : "x"(b));
  return a;
#else
  return a * b;
#endif
}

// Steepness for an Amount a: pole at a = 1, where it is +infinity. The products are
// ordered too: the compiler may otherwise make -2a a negated sum, which flips a NaN's sign.
inline double curveFactor(double a) { return orderedProduct(2.0, a) / (1.0 - a); }

// The factor of the negated Amount, which the right channel uses.
inline double mirroredFactor(double a) { return orderedProduct(-2.0, a) / (a + 1.0); }

// Bends s by the factor k. __builtin_fabs clears the sign bit on SSE2; MinGW's fabs from
// <math.h> would force the x87 unit.
inline double shapeSample(double k, double s) {
  return orderedProduct(k + 1.0, s) / (orderedProduct(k, __builtin_fabs(s)) + 1.0);
}

// Both outputs of one index, before rounding, for the 0dB and the -6dB formula.
struct StereoSample {
  double left;
  double right;
};

inline StereoSample shape0dB(double x, double a, double l) {
  return {orderedProduct(shapeSample(curveFactor(a), x), l),
          orderedProduct(shapeSample(mirroredFactor(a), x), l)};
}

inline StereoSample shapeMinus6dB(double x, double a, double l) {
  const double s = 2.0 * x;
  return {orderedProduct(shapeSample(curveFactor(a), s), l) * 0.5,
          orderedProduct(shapeSample(mirroredFactor(a), s), l) * 0.5};
}

} // namespace curve
