// Peak meters for a window: the Input's and both outputs' peaks in dBFS, as a host reads them
// between blocks. A peak is held for a while and then falls at a steady rate in dB, so a
// window that reads a few tens of times a second still sees every block's peak. No
// allocation, no lock, nothing of the system: safe in the audio thread. Meters reads
// under the floating-point guard: a NaN compared, with the host's exceptions unmasked,
// would trap.
#pragma once
#include <cmath>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "waveshaper/fp_environment.h"

namespace engine {

// One signal's peak meter.
class PeakMeter {
public:
  static constexpr float floorDb = -90.0f;   // silence, and anything quieter
  static constexpr float ceilingDb = 30.0f;  // anything louder (infinity too)
  static constexpr double holdSeconds = 0.1; // longer than a window's slowest read
  static constexpr double fallDbPerSecond = 24.0;

  explicit PeakMeter(double sampleRate)
      : holdSamples(static_cast<uint64_t>(holdSeconds * (sampleRate > 0.0 ? sampleRate : 48000.0))),
        fallPerSample(fallDbPerSecond / (sampleRate > 0.0 ? sampleRate : 48000.0)) {}

  void reset() {
    peakDb = floorDb;
    peakLinear = 0.0f;
    age = 0;
  }

  // The largest magnitude in samples[0, count), NaN skipped.
  static float largestOf(const float* samples, uint32_t count) {
    // Independent running maxima, so that no chain of compares paces the scan (one chain
    // tripled the DAW form's cost per sample); each skips NaN, as max(x, m) keeps m then.
    uint32_t i = 0;
    float largest = 0.0f;
#if defined(__i386__) || defined(__x86_64__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m0 = _mm_setzero_ps(), m1 = m0, m2 = m0, m3 = m0;
    for (; i + 16 <= count; i += 16) {
      m0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), m0);
      m1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), m1);
      m2 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 8), magnitude), m2);
      m3 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 12), magnitude), m3);
    }
    float lanes[4];
    _mm_storeu_ps(lanes, _mm_max_ps(_mm_max_ps(m0, m1), _mm_max_ps(m2, m3)));
    for (float lane : lanes) largest = lane > largest ? lane : largest;
#else
    float m[8] = {};
    for (; i + 8 <= count; i += 8)
      for (int j = 0; j < 8; ++j) {
        const float a = std::fabs(samples[i + static_cast<uint32_t>(j)]);
        m[j] = a > m[j] ? a : m[j];
      }
    for (float lane : m) largest = lane > largest ? lane : largest;
#endif
    for (; i < count; ++i) {
      const float a = std::fabs(samples[i]);
      largest = a > largest ? a : largest; // false for NaN: it is skipped
    }
    return largest;
  }

  // A block's peak, taken as if it came at the block's end.
  void take(const float* samples, uint32_t count) {
    const float largest = largestOf(samples, count);
    age += count;
    // Within the hold the level is the peak's: compared as magnitudes, no logarithm is
    // taken unless the block takes over.
    if (age <= holdSamples && largest < peakLinear) return;
    const float db = toDb(largest);
    if (db >= level()) {
      peakDb = db;
      peakLinear = largest;
      age = 0;
    }
  }

  // dBFS now: floorDb to ceilingDb.
  float level() const {
    if (age <= holdSamples) return peakDb;
    const double fallen = peakDb - static_cast<double>(age - holdSamples) * fallPerSample;
    return fallen > floorDb ? static_cast<float>(fallen) : floorDb;
  }

  static float toDb(float magnitude) {
    if (!(magnitude > 0.0f)) return floorDb;
    const float db = 20.0f * std::log10(magnitude);
    return db < floorDb ? floorDb : db > ceilingDb ? ceilingDb : db;
  }

private:
  uint64_t holdSamples;
  double fallPerSample; // dB
  float peakDb = floorDb;
  float peakLinear = 0.0f; // the magnitude peakDb was taken from
  uint64_t age = 0;        // samples since peakDb was taken
};

// The three meters of the DAW form. Read the Input before the block is processed (a host
// may process in place), the outputs after.
class Meters {
public:
  explicit Meters(double sampleRate) : input(sampleRate), left(sampleRate), right(sampleRate) {}
  void reset() {
    input.reset();
    left.reset();
    right.reset();
  }
  void takeInput(const float* samples, uint32_t count) {
    FloatingPointGuard guard;
    input.take(samples, count);
  }
  // The outputs' block, then each meter's level in dBFS into the places given (Input, Out
  // Left, Out Right), where not null.
  void takeOutputs(const float* outLeft, const float* outRight, uint32_t count, float* const places[3]) {
    FloatingPointGuard guard;
    left.take(outLeft, count);
    right.take(outRight, count);
    const PeakMeter* meters[] = {&input, &left, &right};
    for (int i = 0; i < 3; ++i)
      if (places[i] != nullptr) *places[i] = meters[i]->level();
  }

  PeakMeter input, left, right;
};

} // namespace engine
