// The plain scalar reference every block routine must equal: the curve in double, each output
// rounded to float once. Written out here on its own, not taken from the module, so that a
// fault in the module's curve cannot hide in the reference too.
#pragma once
#include <cstdint>
#include <cstring>

namespace hostile {

enum class Formula { zeroDb, minus6Db };

struct OutputPair {
  float left;
  float right;
};

// Called only with the caller's default floating-point state (round to nearest, nothing
// flushed); the tests set any other state only around the module's own calls.
inline OutputPair referenceSample(Formula formula, float input, float amount, float level) {
  const double a = amount;
  const double l = level;
  const double kL = 2.0 * a / (1.0 - a);
  const double kR = -2.0 * a / (a + 1.0);
  double s = input;
  if (formula == Formula::minus6Db) s = 2.0 * s;
  const double magnitude = __builtin_fabs(s);
  double left = (kL + 1.0) * s / (kL * magnitude + 1.0) * l;
  double right = (kR + 1.0) * s / (kR * magnitude + 1.0) * l;
  if (formula == Formula::minus6Db) {
    left = left * 0.5;
    right = right * 0.5;
  }
  return {static_cast<float>(left), static_cast<float>(right)};
}

inline uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float floatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline bool isNaNBits(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0; }

// Bit for bit, except that any NaN matches any NaN: the payload of a NaN made by an invalid
// operation is not something the curve defines.
inline bool sameSample(uint32_t expected, uint32_t actual) {
  return expected == actual || (isNaNBits(expected) && isNaNBits(actual));
}

} // namespace hostile
