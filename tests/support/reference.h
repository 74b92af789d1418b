// The curve written out once more, plainly, to judge the module's outputs by: double
// throughout, in the curve's order of operations, each output rounded to float once. It
// shares no code with the module, so a fault in the module's curve cannot hide in both.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/samples.h"

namespace reference {

enum class Formula { zeroDb, minus6Db };

struct Pair {
  float left;
  float right;
};

// a·b as the hardware gives it when NaNs meet: the first operand's NaN, else the second's.
// The module keeps each product's operands in the formula's order, so even the payload of a
// NaN that comes out is defined.
inline double orderedProduct(double a, double b) {
  if (a != a) return a;
  if (b != b) return b;
  return a * b;
}

inline double magnitude(double v) {
  return support::bitCast<double>(support::bitCast<uint64_t>(v) & 0x7FFFFFFFFFFFFFFFull);
}

// (k + 1)·s / (k·|s| + 1) · l: numerator, denominator, quotient, then Level.
inline double bent(double k, double s, double l) {
  const double numerator = orderedProduct(k + 1.0, s);
  const double denominator = orderedProduct(k, magnitude(s)) + 1.0;
  return orderedProduct(numerator / denominator, l);
}

// One index: Input x, Amount a, Level l. Called with the default floating-point state
// (round to nearest, nothing flushed); tests set other states only around the module.
inline Pair shape(Formula formula, float x, float a, float l) {
  const double ad = a;
  const double kLeft = orderedProduct(2.0, ad) / (1.0 - ad);
  const double kRight = orderedProduct(-2.0, ad) / (ad + 1.0);
  if (formula == Formula::minus6Db) {
    const double s = 2.0 * double(x);
    return {static_cast<float>(bent(kLeft, s, l) * 0.5), static_cast<float>(bent(kRight, s, l) * 0.5)};
  }
  return {static_cast<float>(bent(kLeft, x, l)), static_cast<float>(bent(kRight, x, l))};
}

// A small seeded generator, the same sequence on every compiler and library.
class Random {
public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A whole number from lo to hi, both included.
  int32_t range(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(int64_t(hi) - lo + 1));
  }
  // A float in [lo, hi), built from 24 random bits so it is exact on every platform.
  float uniform(float lo, float hi) {
    const float unit = static_cast<float>(next() >> 40) / 16777216.0f;
    return lo + (hi - lo) * unit;
  }

private:
  uint64_t state_;
};

// n samples of white noise in [-limit, limit), the same on every platform for a seed.
inline std::vector<float> noise(size_t n, float limit, uint64_t seed) {
  Random random(seed);
  std::vector<float> v(n);
  for (float& x : v) x = random.uniform(-limit, limit);
  return v;
}

} // namespace reference
