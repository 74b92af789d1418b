// The window's peak meters: a block's largest magnitude in dBFS, NaN skipped, held for the
// hold time and then falling at the fall rate, a louder block taking over at once, and the
// Input read apart from the outputs.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/meters.h"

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
  meters.takeInput(input.data(), 2);
  meters.takeOutputs(left.data(), right.data(), 2, places);
  EXPECT_NEAR(meters.input.level(), db(0.9), 1e-4);
  EXPECT_NEAR(meters.left.level(), db(0.4), 1e-4);
  EXPECT_NEAR(meters.right.level(), db(0.05), 1e-4);
  EXPECT_EQ(in, meters.input.level());
  EXPECT_EQ(outRight, meters.right.level());
  meters.reset();
  for (const PeakMeter* m : {&meters.input, &meters.left, &meters.right}) EXPECT_EQ(m->level(), PeakMeter::floorDb);
}

} // namespace
