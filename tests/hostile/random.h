// A small generator of our own, so a seed gives the same sequence on every toolchain.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "tests/support/reference.h"

namespace hostile {

using support::bitsOf;
using support::floatOf;
using reference::Formula;
using support::sameSample;

class Random {
public:
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}

  uint32_t next() {
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
  }

  // Uniform in [lo, hi], both included.
  int32_t range(int32_t lo, int32_t hi) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
    return static_cast<int32_t>(lo + static_cast<int64_t>((static_cast<uint64_t>(next()) * span) >> 32));
  }

  bool chance(int percent) { return range(0, 99) < percent; }

  template <typename T>
  T pick(std::initializer_list<T> values) {
    return values.begin()[range(0, static_cast<int32_t>(values.size()) - 1)];
  }

  // Uniform in [lo, hi).
  float uniform(float lo, float hi) {
    const double unit = next() / 4294967296.0;
    return static_cast<float>(lo + (hi - lo) * unit);
  }

  // Samples a host may pass: mostly ordinary, with zeros of both signs, denormals, the
  // Amount poles and beyond, infinities and NaNs mixed in.
  float sample(int role) {
    const int r = range(0, 99);
    if (r < 6) return pick({0.0f, -0.0f});
    if (r < 10) return floatOf(pick({0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu, 0x00400000u}));
    if (r < 14) return pick({1.0f, -1.0f, 0.5f, -0.5f, 0.25f});
    if (r < 16) return floatOf(pick({0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00001u, 0x7F800001u}));
    if (r < 20) return pick({1.5f, -1.5f, 3.0f, -9.99f, 9.99f, 1e30f, -1e30f});
    if (r < 24) return floatOf(next() & 0x807FFFFFu); // any denormal
    switch (role) {
    case 0: return uniform(-1.5f, 1.5f);  // Input
    case 1: return uniform(-0.999f, 0.999f); // Amount inside the poles
    default: return uniform(-2.0f, 2.0f); // Level
    }
  }

private:
  uint64_t state;
};

} // namespace hostile
