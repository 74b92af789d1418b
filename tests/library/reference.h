// The curve written out once more, plainly, to judge the library's outputs by. It shares no
// code with the module: a fault in the module's curve cannot hide in both.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace reference {

enum class Formula { zeroDb, minus6Db };

struct Pair {
  float left;
  float right;
};

// One index: Input x, Amount a, Level l. Everything in double, each output rounded once.
inline Pair shape(Formula formula, float x, float a, float l) {
  const double ad = a;
  const double kL = 2.0 * ad / (1.0 - ad);
  const double kR = -2.0 * ad / (ad + 1.0);
  const double s = formula == Formula::zeroDb ? double(x) : 2.0 * double(x);
  const double magnitude = std::fabs(s);
  double left = (kL + 1.0) * s / (kL * magnitude + 1.0) * double(l);
  double right = (kR + 1.0) * s / (kR * magnitude + 1.0) * double(l);
  if (formula == Formula::minus6Db) {
    left = left * 0.5;
    right = right * 0.5;
  }
  return {static_cast<float>(left), static_cast<float>(right)};
}

inline uint32_t bitsOf(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

inline float floatOf(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

// Bit for bit, except that any NaN matches any NaN: the payload of a NaN the curve makes
// is not the curve's business.
inline bool same(float expected, float actual) {
  if (std::isnan(expected)) return std::isnan(actual);
  return bitsOf(expected) == bitsOf(actual);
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

} // namespace reference
