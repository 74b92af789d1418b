// The DAW form's smoothing stage: a control's value moving to a new target over a fixed
// number of samples, and a crossfade between two signals over the same number. Every value
// is computed afresh from integers in double, start + (end - start) * i / n for a ramp and
// a + (b - a) * (i / n) for a crossfade, rounded to float once: no sum carries from sample
// to sample, so the same change gives the same values whatever the block split, and the
// last value is the target itself. (The build contracts no product into an FMA.)
#pragma once
#include <cmath>
#include <cstdint>

#include "lv2/common.h"

namespace plugin {

// Samples a ramp or a crossfade lasts at a sample rate: 5 ms, at least one sample.
inline uint32_t smoothingLengthAt(double rate) {
  const double samples = rate / 200.0;
  if (!(samples >= 1.0)) return 1;
  if (samples > 1048576.0) return 1048576;
  return static_cast<uint32_t>(std::lround(samples));
}

// The point i / n of the way from a to b, for 0 < i < n.
inline float between(float a, float b, uint32_t i, uint32_t n) {
  const double from = a;
  return static_cast<float>(from + (static_cast<double>(b) - from) * static_cast<double>(i) / static_cast<double>(n));
}

// One control's value, sample by sample, with a buffer to hand the kernels a stretch of it.
class Ramp {
public:
  explicit Ramp(uint32_t length) : length(length), position(length) {}

  // Straight to value, as on activation: no ramp from whatever came before.
  void jump(float value) {
    start = target = current = value;
    position = length;
  }

  // A new target: from the value reached so far, so a change during a ramp starts a new
  // ramp where the old one stands, and no step is larger than a ramp's step.
  void moveTo(float value) {
    if (bitsOf(value) == bitsOf(target)) return;
    start = current;
    target = value;
    position = 0;
  }

  // Straight to the target, as while nothing is heard.
  void settle() { jump(target); }

  bool steady() const { return position >= length; }

  // The next count values (count <= stretchLength). While steady the buffer is filled only
  // when the value changes, so a steady control costs nothing per block.
  const float* next(int32_t count) {
    if (steady()) {
      if (!holding || bitsOf(values[0]) != bitsOf(target)) {
        for (float& v : values) v = target;
        holding = true;
      }
      return values;
    }
    holding = false;
    for (int32_t i = 0; i < count; ++i) {
      if (position < length) {
        ++position;
        current = position == length ? target : between(start, target, position, length);
      }
      values[i] = current;
    }
    return values;
  }

private:
  uint32_t length;   // samples a ramp lasts
  uint32_t position; // samples of the ramp done; length when steady
  float start = 0.0f;
  float target = 0.0f;
  float current = 0.0f; // the last value handed out
  bool holding = false; // values holds target in every sample
  float values[stretchLength];
};

// A choice between two sides, false and true, that changes over a crossfade: the output
// moves from the side left to the side chosen.
class Crossfade {
public:
  explicit Crossfade(uint32_t length) : length(length), position(length) {}

  void jump(bool side) {
    chosen = side;
    position = length;
  }

  // A change during a crossfade turns it back from where it stands: the weights of the two
  // sides are swapped, so the mix goes on without a step.
  void choose(bool side) {
    if (side == chosen) return;
    chosen = side;
    position = running() ? length - position : 0;
  }

  void settle() { position = length; }

  bool running() const { return position < length; }
  bool side() const { return chosen; }

  // Both outputs of a stretch: out[i] = the mix of left[i] (the side left) and taken[i]
  // (the side chosen) at each next sample's weight; out may be either of its two buffers.
  struct Channel {
    const float* left;
    const float* taken;
    float* out;
  };
  void mix(Channel a, Channel b, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      if (position < length) ++position;
      if (position == length) {
        a.out[i] = a.taken[i];
        b.out[i] = b.taken[i];
      } else {
        // One weight for both channels, each mix rounded to float once.
        const double w = static_cast<double>(position) / static_cast<double>(length);
        a.out[i] = static_cast<float>(a.left[i] + (static_cast<double>(a.taken[i]) - a.left[i]) * w);
        b.out[i] = static_cast<float>(b.left[i] + (static_cast<double>(b.taken[i]) - b.left[i]) * w);
      }
    }
  }

private:
  uint32_t length;   // samples a crossfade lasts
  uint32_t position; // samples of the crossfade done; length when it is over
  bool chosen = false;
};

} // namespace plugin
