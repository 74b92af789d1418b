// Peak meters for a window: the Input's and both outputs' peaks in dBFS, as a host reads them
// between blocks. A peak is held for a while and then falls at a steady rate in dB, so a
// window that reads a few tens of times a second still sees every block's peak. No
// allocation, no lock, nothing of the system: safe in the audio thread. No guard either:
// samples are scanned and compared as bits, so a NaN, an infinity or a subnormal never
// meets a floating-point instruction; what arithmetic there is (the levels, and a logarithm
// when a block takes over) runs on normal finite numbers and can raise no more than inexact.
#pragma once
#include <cmath>
#include <cstdint>

#include "waveshaper/kernels.h"

namespace engine {

// The bits of the largest magnitude of each buffer's samples [0, count) (the sign cleared),
// NaN skipped, 0 for none: of one buffer, and of three in one pass. Every set gives the same
// bits; the widest the CPU runs is picked when the meters are made.
struct PeakScans {
  uint32_t (*one)(const float* samples, uint32_t count);
  void (*three)(const float* const buffers[3], uint32_t count, uint32_t largest[3]);
};
// The set of path: on x86 sse2, avx (the scans need AVX2 too) or avx512; the portable set
// elsewhere, for scalar, and for a path the CPU lacks.
PeakScans peakScansFor(kernels::Path path);
PeakScans peakScansForThisCpu();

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
    peakBits = 0;
    age = 0;
    falling = false;
  }

  // The largest magnitude in samples[0, count), NaN skipped.
  static float largestOf(const float* samples, uint32_t count);

  // A block's peak, taken as if it came at the block's end.
  void take(const float* samples, uint32_t count) { takeLargest(peakScansFor(kernels::Path::scalar).one(samples, count), count); }

  // The same, given the bits of the block's largest magnitude. No logarithm is taken unless
  // a new peak may take over: the peak's own magnitude again restarts the hold, within the
  // hold the peak's magnitude is compared, after it a magnitude a little below the falling
  // level's.
  void takeLargest(uint32_t largest, uint32_t count) {
    age += count;
    if (largest == peakBits) { // the peak's own magnitude again (a steady tone): held anew
      age = 0;
      falling = false;
      return;
    }
    if (age <= holdSamples) {
      if (largest < peakBits) return;
    } else if (largest < belowTheLevel(count)) {
      return;
    }
    const float db = largest < smallestNormalBits ? floorDb : dbOfBits(largest);
    if (db >= level()) {
      peakDb = db;
      peakBits = largest;
      age = 0;
      falling = false;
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

  // 10^(db / 20).
  static double magnitudeOf(double db);

private:
  static constexpr uint32_t smallestNormalBits = 0x00800000u; // below: +0.0 and subnormals

  // toDb of a magnitude's bits, a normal number or infinity.
  static float dbOfBits(uint32_t bits);
  // The bits of a magnitude, as a float.
  static uint32_t bitsOf(double magnitude);

  // The bits of a magnitude below which a block is surely under level() now. The falling level's
  // magnitude is carried from block to block by one product while blocks keep their length;
  // a power is taken where the fall starts or the length changes. The margin is far above
  // the rounding of either side and far below what a meter shows.
  uint32_t belowTheLevel(uint32_t count) {
    if (falling && count == fallCount) {
      levelMagnitude *= fallFactor;
    } else {
      if (count != fallCount) {
        fallCount = count;
        fallFactor = magnitudeOf(-static_cast<double>(count) * fallPerSample);
      }
      levelMagnitude = magnitudeOf(level());
      falling = true;
    }
    if (levelMagnitude < floorMagnitude) levelMagnitude = floorMagnitude;
    return bitsOf(levelMagnitude * (1.0 - 1e-4));
  }

  uint64_t holdSamples;
  double fallPerSample; // dB
  double floorMagnitude = magnitudeOf(floorDb);
  float peakDb = floorDb;
  uint32_t peakBits = 0;   // the bits of the magnitude peakDb was taken from
  uint64_t age = 0;        // samples since peakDb was taken
  bool falling = false;    // levelMagnitude follows the fall
  uint32_t fallCount = 0;  // the block length fallFactor is for
  double fallFactor = 1.0; // the fall's factor over fallCount samples
  double levelMagnitude = 0.0;
};

// A block's peaks, as the engine finds them while it processes the block (Engine::process):
// the bits of the largest magnitude (the sign cleared, NaN skipped) of the Input, Out Left
// and Out Right, 0 for none.
struct Peaks {
  uint32_t largest[3] = {0, 0, 0};
  // Each the larger of its own and other's: the peaks of two stretches as of one.
  void include(const uint32_t other[3]) {
    for (int i = 0; i < 3; ++i)
      if (other[i] > largest[i]) largest[i] = other[i];
  }
};

// The three meters of the DAW form, fed the peaks of each block.
class Meters {
public:
  explicit Meters(double sampleRate) : input(sampleRate), left(sampleRate), right(sampleRate) {}
  void reset() {
    input.reset();
    left.reset();
    right.reset();
  }
  // A block of count samples, then each meter's level in dBFS into the places given (Input,
  // Out Left, Out Right), where not null.
  void take(const Peaks& peaks, uint32_t count, float* const places[3]) {
    input.takeLargest(peaks.largest[0], count);
    left.takeLargest(peaks.largest[1], count);
    right.takeLargest(peaks.largest[2], count);
    const PeakMeter* meters[] = {&input, &left, &right};
    for (int i = 0; i < 3; ++i)
      if (places[i] != nullptr) *places[i] = meters[i]->level();
  }

  PeakMeter input, left, right;
};

} // namespace engine
