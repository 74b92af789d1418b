// The window's peak meters: a block's largest magnitude in dBFS, NaN skipped, held for the
// hold time and then falling at the fall rate, a louder block taking over at once, and the
// Input read apart from the outputs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/meters.h"
#include "waveshaper/kernels.h"

namespace {

using engine::Meters;
using engine::PeakMeter;

constexpr double rate = 48000.0;
const float nan = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

double db(double magnitude) { return 20.0 * std::log10(magnitude); }

TEST(PeakMeter, ABlocksLevelIsItsLargestMagnitudeInDb) {
  struct Case {
    const char* what;
    std::vector<float> block;
    double want;
  };
  const Case cases[] = {
      {"a positive peak", {0.1f, 0.5f, -0.25f}, db(0.5)},
      {"a negative peak", {0.1f, -0.8f, 0.25f}, db(0.8)},
      {"full scale", {1.0f, 0.0f}, 0.0},
      {"above full scale", {0.0f, -2.0f}, db(2.0)},
      {"NaN skipped", {nan, 0.25f, nan}, db(0.25)},
      {"silence at the floor", {0.0f, -0.0f}, PeakMeter::floorDb},
      {"below the floor", {1e-6f}, PeakMeter::floorDb},
      {"infinity at the ceiling", {0.5f, -infinity}, PeakMeter::ceilingDb},
      {"NaN alone at the floor", {nan}, PeakMeter::floorDb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeakMeter meter(rate);
    meter.take(c.block.data(), static_cast<uint32_t>(c.block.size()));
    EXPECT_NEAR(meter.level(), c.want, 1e-4);
  }
}

TEST(PeakMeter, TheLargestMagnitudeIsFoundAnywhereInABlockOfAnyLength) {
  // The scan runs in groups of samples with a tail: the peak and NaNs at every place, in
  // blocks of every length around the groups' sizes.
  for (uint32_t length = 1; length <= 40; ++length)
    for (uint32_t at = 0; at < length; ++at) {
      std::vector<float> block(length);
      for (uint32_t i = 0; i < length; ++i) block[i] = (i % 2 ? -0.01f : 0.02f) * static_cast<float>(i % 5);
      block[at] = -0.75f;
      block[(at + 3) % length] = (at + 3) % length == at ? block[at] : nan;
      EXPECT_EQ(PeakMeter::largestOf(block.data(), length), 0.75f) << length << " " << at;
    }
  const std::vector<float> nans(37, nan);
  EXPECT_EQ(PeakMeter::largestOf(nans.data(), 37), 0.0f);
}

TEST(PeakMeter, HoldsThenFallsAtItsRateAndALouderBlockTakesOver) {
  PeakMeter meter(rate);
  const float loud = 0.5f;
  meter.take(&loud, 1);
  const std::vector<float> quiet(480, 0.01f); // 10 ms, far below the falling level
  const uint32_t hold = static_cast<uint32_t>(PeakMeter::holdSeconds * rate);
  uint32_t elapsed = 0;
  // Within the hold: unchanged.
  while (elapsed + quiet.size() <= hold) {
    meter.take(quiet.data(), static_cast<uint32_t>(quiet.size()));
    elapsed += static_cast<uint32_t>(quiet.size());
    ASSERT_NEAR(meter.level(), db(loud), 1e-4) << elapsed;
  }
  // Then it falls, straight in dB.
  for (int i = 0; i < 50; ++i) {
    meter.take(quiet.data(), static_cast<uint32_t>(quiet.size()));
    elapsed += static_cast<uint32_t>(quiet.size());
    const double fallen = db(loud) - (elapsed - hold) / rate * PeakMeter::fallDbPerSecond;
    ASSERT_NEAR(meter.level(), std::max(fallen, db(0.01)), 1e-3) << elapsed;
  }
  EXPECT_LT(meter.level(), db(loud) - 10.0);
  // A block above the falling level takes over and is held again.
  const float louder = 0.3f;
  meter.take(&louder, 1);
  EXPECT_NEAR(meter.level(), db(louder), 1e-4);
  // Long silence ends at the floor.
  const std::vector<float> silence(48000, 0.0f);
  for (int i = 0; i < 5; ++i) meter.take(silence.data(), static_cast<uint32_t>(silence.size()));
  EXPECT_EQ(meter.level(), PeakMeter::floorDb);
  meter.reset();
  EXPECT_EQ(meter.level(), PeakMeter::floorDb);
}

TEST(PeakMeter, WithinTheHoldOnlyALouderBlockTakesOver) {
  PeakMeter meter(rate);
  const float first = 0.5f, quieter = 0.4999f, louder = 0.5001f;
  meter.take(&first, 1);
  meter.take(&quieter, 1);
  EXPECT_NEAR(meter.level(), db(first), 1e-5);
  meter.take(&louder, 1);
  EXPECT_NEAR(meter.level(), db(louder), 1e-5);
  // The same magnitude again restarts the hold.
  const std::vector<float> quiet(static_cast<size_t>(PeakMeter::holdSeconds * rate) - 10, 0.0f);
  meter.take(quiet.data(), static_cast<uint32_t>(quiet.size()));
  meter.take(&louder, 1);
  meter.take(quiet.data(), static_cast<uint32_t>(quiet.size()));
  EXPECT_NEAR(meter.level(), db(louder), 1e-5);
}

TEST(PeakMeter, ABlockOfNoSamplesChangesNothing) {
  PeakMeter meter(rate);
  const float peak = 0.7f;
  meter.take(&peak, 1);
  meter.take(nullptr, 0);
  EXPECT_NEAR(meter.level(), db(peak), 1e-4);
}

TEST(Meters, InputAndOutputsAreMeteredApart) {
  Meters meters(rate);
  const std::vector<float> input{0.9f, -0.2f}, left{0.1f, -0.4f}, right{0.05f, 0.0f};
  // The levels into the places given, none where there is none.
  float in = 1.0f, outRight = 1.0f;
  float* const places[3] = {&in, nullptr, &outRight};
  const engine::PeakScans scans = engine::peakScansForThisCpu();
  engine::Peaks peaks;
  const uint32_t largest[3] = {scans.one(input.data(), 2), scans.one(left.data(), 2), scans.one(right.data(), 2)};
  peaks.include(largest);
  meters.take(peaks, 2, places);
  EXPECT_NEAR(meters.input.level(), db(0.9), 1e-4);
  EXPECT_NEAR(meters.left.level(), db(0.4), 1e-4);
  EXPECT_NEAR(meters.right.level(), db(0.05), 1e-4);
  EXPECT_EQ(in, meters.input.level());
  EXPECT_EQ(outRight, meters.right.level());
  meters.reset();
  for (const PeakMeter* m : {&meters.input, &meters.left, &meters.right}) EXPECT_EQ(m->level(), PeakMeter::floorDb);
}

// The bits of the largest magnitude, NaN skipped, one sample at a time.
uint32_t largestBitsOf(const float* samples, uint32_t count) {
  float largest = 0.0f;
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isnan(samples[i])) largest = std::max(largest, std::fabs(samples[i]));
  uint32_t bits;
  std::memcpy(&bits, &largest, sizeof bits);
  return bits;
}

// Whether this CPU runs path's scans; the avx set needs AVX2 as well.
bool scansRunOn(kernels::Path path) {
#if defined(__i386__) || defined(__x86_64__)
  if (path == kernels::Path::avx) return kernels::available(path) && __builtin_cpu_supports("avx2");
#endif
  return kernels::available(path);
}

class PeakScan : public testing::TestWithParam<kernels::Path> {};

TEST_P(PeakScan, FindsTheLargestMagnitudeOfEachBufferWithNanSkipped) {
  if (!scansRunOn(GetParam())) GTEST_SKIP() << "this CPU does not run the " << kernels::nameOf(GetParam()) << " scans";
  const engine::PeakScans scans = engine::peakScansFor(GetParam());
  // Lengths around every set's groups and tails; the peak at every place, with NaNs,
  // infinities, subnormals and -0 among the samples.
  const float specials[] = {nan, -nan, infinity, -infinity, 1e-40f, -1e-40f, -0.0f};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 15);
  for (uint32_t length = 0; length <= 140; ++length)
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<float> a(length), b(length), c(length);
      for (std::vector<float>* buffer : {&a, &b, &c})
        for (float& x : *buffer) {
          const int k = pick(rng);
          x = k < 7 && trial >= 3 ? specials[k] : level(rng);
        }
      const float* const buffers[3] = {a.data(), b.data(), c.data()};
      uint32_t three[3];
      scans.three(buffers, length, three);
      for (int i = 0; i < 3; ++i) {
        const uint32_t want = largestBitsOf(buffers[i], length);
        EXPECT_EQ(three[i], want) << "three, buffer " << i << ", length " << length << ", trial " << trial;
        EXPECT_EQ(scans.one(buffers[i], length), want) << "one, buffer " << i << ", length " << length << ", trial " << trial;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, PeakScan, testing::ValuesIn(kernels::everyPath),
                         [](const testing::TestParamInfo<kernels::Path>& info) { return std::string(kernels::nameOf(info.param)); });

// The plain rule: every block's peak in dB against the level, the hold compared as magnitudes.
class PlainMeter {
public:
  explicit PlainMeter(double sampleRate)
      : holdSamples(static_cast<uint64_t>(PeakMeter::holdSeconds * sampleRate)),
        fallPerSample(PeakMeter::fallDbPerSecond / sampleRate) {}
  void take(const float* samples, uint32_t count) {
    uint32_t bits = largestBitsOf(samples, count);
    float largest;
    std::memcpy(&largest, &bits, sizeof largest);
    age += count;
    if (age <= holdSamples && largest < peakLinear) return;
    const float db = PeakMeter::toDb(largest);
    if (db >= level()) {
      peakDb = db;
      peakLinear = largest;
      age = 0;
    }
  }
  float level() const {
    if (age <= holdSamples) return peakDb;
    const double fallen = peakDb - static_cast<double>(age - holdSamples) * fallPerSample;
    return fallen > PeakMeter::floorDb ? static_cast<float>(fallen) : PeakMeter::floorDb;
  }

private:
  uint64_t holdSamples;
  double fallPerSample;
  float peakDb = PeakMeter::floorDb;
  float peakLinear = 0.0f;
  uint64_t age = 0;
};

TEST(PeakMeter, ReadsAsThePlainRuleDoesBlockForBlock) {
  // Bursts that decay, repeated blocks, silence, a steady tone, blocks of changing length,
  // and now and then a NaN, an infinity or a subnormal: the meter that takes no logarithm
  // unless a peak may take over must read what the plain rule reads, to the bit.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> kind(0, 9);
  const uint32_t lengths[] = {64, 64, 64, 256, 1, 0, 37, 4096, 64, 128};
  PeakMeter meter(rate);
  PlainMeter plain(rate);
  float envelope = 1.0f;
  std::vector<float> block;
  for (int n = 0; n < 20000; ++n) {
    const uint32_t length = lengths[(n / 97) % 10];
    const int what = kind(rng);
    if (n % 500 == 0) envelope = 2.0f * unit(rng);
    envelope *= 0.995f;
    if (what == 0 || n % 3 != 0 || block.size() != length) { // else the block before again
      block.resize(length);
      for (float& x : block) x = envelope * (2.0f * unit(rng) - 1.0f);
      if (what == 1 && length > 0) block[length / 2] = nan;
      if (what == 2 && length > 0 && n % 1000 == 2) block[0] = -infinity;
      if (what == 3) std::fill(block.begin(), block.end(), n % 2 ? 1e-40f : 0.0f);
      if (what == 4 && n % 7 == 0) std::fill(block.begin(), block.end(), 0.25f);
    }
    meter.take(block.data(), length);
    plain.take(block.data(), length);
    ASSERT_EQ(meter.level(), plain.level()) << "block " << n;
  }
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Meters, TakeNoGuardAndTrapOnNothingWithTheHostsExceptionsUnmasked) {
  // Invalid, denormal, division by zero, overflow and underflow unmasked, as some hosts run;
  // blocks of NaNs, infinities and subnormals must pass without a trap, and read as they do
  // with every exception masked.
  std::vector<float> input{nan, 0.5f, -1e-40f, 0.25f}, left{-infinity, 0.1f, nan, 0.0f}, right{1e-40f, -1e-39f, 0.0f, -0.0f};
  float levels[2][3];
  const uint32_t saved = _mm_getcsr();
  for (int unmasked = 0; unmasked < 2; ++unmasked) {
    Meters all(rate), apart(rate);
    float seen[3], seenApart[3];
    float* const places[3] = {&seen[0], &seen[1], &seen[2]};
    float* const placesApart[3] = {&seenApart[0], &seenApart[1], &seenApart[2]};
    const engine::PeakScans scans = engine::peakScansForThisCpu();
    const float* const buffers[3] = {input.data(), left.data(), right.data()};
    if (unmasked) _mm_setcsr((saved & ~0x1F80u) | 0x1000u); // only inexact masked
    for (int n = 0; n < 2000; ++n) {
      engine::Peaks three, one;
      scans.three(buffers, 4, three.largest);
      for (int b = 0; b < 3; ++b) one.largest[b] = scans.one(buffers[b], 4);
      all.take(three, 4, places);
      apart.take(one, 4, placesApart);
    }
    _mm_setcsr(saved);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(seen[i], seenApart[i]) << i;
      levels[unmasked][i] = seen[i];
    }
  }
  EXPECT_NEAR(levels[0][0], db(0.5), 1e-4);
  EXPECT_EQ(levels[0][1], PeakMeter::ceilingDb);
  EXPECT_EQ(levels[0][2], PeakMeter::floorDb);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(levels[1][i], levels[0][i]) << i;
}
#endif

} // namespace
