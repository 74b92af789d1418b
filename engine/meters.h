// Peak meters for a window: the Input's and both outputs' peaks in dBFS, as a host reads them
// between blocks. A peak is held for a while and then falls at a steady rate in dB, so a
// window that reads a few tens of times a second still sees every block's peak. No
// allocation, no lock, nothing of the system: safe in the audio thread. Meters reads
// under the floating-point guard: a NaN compared, with the host's exceptions unmasked,
// would trap.
#pragma once
#include <cmath>
#include <cstdint>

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
    age = 0;
  }

  // The largest magnitude in samples[0, count), NaN skipped, taken as if it came at the end.
  void take(const float* samples, uint32_t count) {
    float largest = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
      const float m = std::fabs(samples[i]);
      largest = m > largest ? m : largest; // false for NaN: it is skipped
    }
    age += count;
    const float db = toDb(largest);
    if (db >= level()) {
      peakDb = db;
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
  uint64_t age = 0; // samples since peakDb was taken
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
  void takeOutputs(const float* outLeft, const float* outRight, uint32_t count) {
    FloatingPointGuard guard;
    left.take(outLeft, count);
    right.take(outRight, count);
  }

  // Each meter's level in dBFS into the places given (Input, Out Left, Out Right), where
  // not null.
  void levels(float* const places[3]) const {
    FloatingPointGuard guard;
    const PeakMeter* meters[] = {&input, &left, &right};
    for (int i = 0; i < 3; ++i)
      if (places[i] != nullptr) *places[i] = meters[i]->level();
  }

  PeakMeter input, left, right;
};

} // namespace engine
