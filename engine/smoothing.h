// The DAW form's smoothing stage: a control's value moving to a new target over a fixed
// number of samples, and a crossfade between two signals over the same number. Every value
// is computed afresh from integers in double, start + (end - start) * i / n for a ramp and
// a + (b - a) * (i / n) for a crossfade, rounded to float once: no sum carries from sample
// to sample, so the same change gives the same values whatever the block split, and the
// last value is the target itself. Two samples at a time on SSE2, the same operations as
// the one-at-a-time tail; elsewhere than x86 the tail does it all. (The build contracts no
// product into an FMA.)
#pragma once
#include <cmath>
#include <cstdint>
#include <initializer_list>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define SMOOTHING_SSE2 1
#else
#define SMOOTHING_SSE2 0
#endif

#include "engine/block.h"

namespace engine {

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

// out[j] = between(a, b, first + j, n) for j < count, two at a time: the same operations
// in the same order on packed doubles, so the same bits.
inline void rampValues(float a, float b, uint32_t first, uint32_t n, float* out, int32_t count) {
  int32_t j = 0;
#if SMOOTHING_SSE2
  const double from = a;
  const __m128d start = _mm_set1_pd(from);
  const __m128d difference = _mm_set1_pd(static_cast<double>(b) - from);
  const __m128d length = _mm_set1_pd(static_cast<double>(n));
  const __m128d two = _mm_set1_pd(2.0);
  __m128d index = _mm_set_pd(static_cast<double>(first) + 1.0, static_cast<double>(first)); // whole numbers, exact
  for (; j + 2 <= count; j += 2) {
    const __m128d v = _mm_add_pd(start, _mm_div_pd(_mm_mul_pd(difference, index), length));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + j), _mm_cvtpd_ps(v));
    index = _mm_add_pd(index, two);
  }
#endif
  for (; j < count; ++j) out[j] = between(a, b, first + static_cast<uint32_t>(j), n);
}

// out[j] = float(l[j] + (t[j] - l[j]) * w[j]) in double, for the weights w of samples
// first + j of n; two at a time as rampValues. out may be l or t.
inline void mixValues(const float* l, const float* t, float* out, uint32_t first, uint32_t n, int32_t count) {
  int32_t j = 0;
#if SMOOTHING_SSE2
  const __m128d length = _mm_set1_pd(static_cast<double>(n));
  const __m128d two = _mm_set1_pd(2.0);
  __m128d index = _mm_set_pd(static_cast<double>(first) + 1.0, static_cast<double>(first));
  for (; j + 2 <= count; j += 2) {
    const __m128d w = _mm_div_pd(index, length);
    const __m128d from = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(l + j)));
    const __m128d to = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(t + j)));
    const __m128d v = _mm_add_pd(from, _mm_mul_pd(_mm_sub_pd(to, from), w));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + j), _mm_cvtpd_ps(v));
    index = _mm_add_pd(index, two);
  }
#endif
  for (; j < count; ++j) {
    const double w = static_cast<double>(first + static_cast<uint32_t>(j)) / static_cast<double>(n);
    out[j] = static_cast<float>(l[j] + (static_cast<double>(t[j]) - l[j]) * w);
  }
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
  // The value the next sample starts from: the last one handed out, or the target.
  float value() const { return steady() ? target : current; }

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
    // Samples position + 1 ... of the ramp, the last one the target itself, then the target.
    const uint32_t left = length - position;
    const int32_t moving = left < static_cast<uint32_t>(count) ? static_cast<int32_t>(left) : count;
    const bool ends = static_cast<uint32_t>(moving) == left;
    rampValues(start, target, position + 1, length, values, ends ? moving - 1 : moving);
    for (int32_t i = ends ? moving - 1 : count; i < count; ++i) values[i] = target;
    position += static_cast<uint32_t>(moving);
    current = values[count - 1];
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

  // A crossfade from its first sample, towards the side already chosen: for a caller that
  // changes what the sides are.
  void restart() { position = 0; }

  void settle() { position = length; }

  bool running() const { return position < length; }
  bool side() const { return chosen; }
  // Samples until the side chosen stands alone; 0 when the crossfade is over.
  uint32_t remaining() const { return length - position; }
  // The weight of the side chosen in the last sample mixed: 1 when the crossfade is over.
  double weight() const { return static_cast<double>(position) / static_cast<double>(length); }
  // Whether the side chosen weighs at least half.
  bool pastHalf() const { return 2 * position >= length; }
  // How many of the next count samples mix the two sides (the rest are the side chosen).
  int32_t mixedOf(int32_t count) const {
    const uint32_t left = length - position;
    if (left == 0) return 0;
    return left <= static_cast<uint32_t>(count) ? static_cast<int32_t>(left) - 1 : count;
  }

  // Both outputs of a stretch: out[i] = the mix of left[i] (the side left) and taken[i]
  // (the side chosen) at each next sample's weight; out may be either of its two buffers.
  // The crossfade stays where it is until advance, so several signals can share it.
  struct Channel {
    const float* left;
    const float* taken;
    float* out;
  };
  void mix(Channel a, Channel b, int32_t count) const {
    // Samples position + 1 ... of the crossfade; from its last one on, the side chosen.
    const int32_t mixed = mixedOf(count);
    for (const Channel& c : {a, b}) {
      mixValues(c.left, c.taken, c.out, position + 1, length, mixed);
      if (c.out != c.taken)
        for (int32_t i = mixed; i < count; ++i) c.out[i] = c.taken[i];
    }
  }
  void advance(int32_t count) {
    const uint32_t left = length - position;
    position += left < static_cast<uint32_t>(count) ? left : static_cast<uint32_t>(count);
  }

private:
  uint32_t length;   // samples a crossfade lasts
  uint32_t position; // samples of the crossfade done; length when it is over
  bool chosen = false;
};

} // namespace engine
