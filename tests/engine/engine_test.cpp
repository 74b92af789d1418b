// The DAW form's engine driven directly, as every adapter drives it: a schedule of control
// changes gives the same bits whatever the block split and with the Input's buffer shared
// with an output; NaN keeps the last good value, activation the defaults; the latency
// follows the factor in a process of no samples; the curve a window draws is what the
// engine plays, at rest and in the middle of a change.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "oversampling/oversampler.h"
#include "tests/engine/schedule.h"
#include "tests/support/reference.h"
#include "tests/support/samples.h"
#include "waveshaper/decibels.h"

namespace {

using engine::Controls;
using support::bitsOf;
using testengine::Outputs;
using testengine::Schedule;

Controls controlsOf(float amount, float gainDb, float invert, float mode, float enabled, float oversampling) {
  Controls c;
  c.amount = amount;
  c.gainDb = gainDb;
  c.invert = invert;
  c.mode = mode;
  c.enabled = enabled;
  c.oversampling = oversampling;
  return c;
}

// Every control moves, some while others still glide, the factor changes while playing
// and while bypassed, values come out of range and as NaN.
Schedule hostileSchedule() {
  const float nan = std::nanf("");
  return Schedule{{
      {0, controlsOf(0.3f, -6.0f, 0.0f, 0.0f, 1.0f, 1.0f)},
      {301, controlsOf(0.8f, -6.0f, 0.0f, 0.0f, 1.0f, 1.0f)},
      {333, controlsOf(0.8f, 3.0f, 1.0f, 1.0f, 1.0f, 4.0f)},
      {900, controlsOf(nan, nan, nan, nan, nan, nan)},
      {1200, controlsOf(-2.0f, 99.0f, 0.0f, 0.0f, 1.0f, 2.0f)},
      {1500, controlsOf(-0.5f, -60.0f, 0.0f, 1.0f, 0.0f, 8.0f)},
      {1700, controlsOf(-0.5f, -60.0f, 0.0f, 1.0f, 0.0f, 1.0f)},
      {2100, controlsOf(0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 8.0f)},
      {2150, controlsOf(0.6f, 0.0f, 0.0f, 1.0f, 0.0f, 8.0f)},
      {2200, controlsOf(0.6f, 0.0f, 0.0f, 1.0f, 1.0f, 2.0f)},
      {2230, controlsOf(0.6f, 0.0f, 0.0f, 1.0f, 1.0f, 8.0f)},
      {2260, controlsOf(0.6f, 0.0f, 0.0f, 1.0f, 1.0f, 4.0f)}, // waits for the change under way
      {3300, controlsOf(0.6f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f)},
  }};
}

using reference::noise;

TEST(Engine, AnySplitAndASharedBufferGiveTheOneSampleBits) {
  constexpr double rate = 8000.0; // 40-sample ramps: the schedule crosses many of them
  const std::vector<float> input = noise(4000, 1.2f, 29);
  const Schedule schedule = hostileSchedule();
  const Outputs one = testengine::run(rate, schedule, input, {1});
  const std::vector<std::vector<uint32_t>> splits = {{64}, {4096}, {7, 1, 250}, {1024, 3}, {333, 0, 5}};
  for (const std::vector<uint32_t>& split : splits) {
    for (bool shared : {false, true}) {
      const Outputs other = testengine::run(rate, schedule, input, split, shared);
      const long at = testengine::firstDifference(one, other);
      EXPECT_EQ(at, -1) << "split starting " << split[0] << (shared ? ", Input shared with OutLeft" : "")
                        << ": first difference at sample " << at;
    }
  }
}

TEST(Engine, NanKeepsTheLastGoodValueAndActivationTheDefaults) {
  const float nan = std::nanf("");
  auto e = std::make_unique<engine::Engine>(48000.0);
  const std::vector<float> input = noise(64, 0.9f, 3);
  std::vector<float> left(64), right(64), nanLeft(64), nanRight(64);
  e->activate();
  const Controls set = controlsOf(0.7f, -3.0f, 1.0f, 1.0f, 1.0f, 4.0f);
  e->process(set, input.data(), left.data(), right.data(), 64);
  e->process(controlsOf(nan, nan, nan, nan, nan, nan), input.data(), nanLeft.data(), nanRight.data(), 64);
  EXPECT_EQ(e->latency(), oversampling::Oversampler::latencyOf(4)) << "NaN Oversampling kept 4x";
  // The same 128 samples with the good values throughout.
  auto held = std::make_unique<engine::Engine>(48000.0);
  held->activate();
  std::vector<float> heldLeft(64), heldRight(64);
  held->process(set, input.data(), heldLeft.data(), heldRight.data(), 64);
  held->process(set, input.data(), heldLeft.data(), heldRight.data(), 64);
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(bitsOf(nanLeft[i]), bitsOf(heldLeft[i])) << i;
    EXPECT_EQ(bitsOf(nanRight[i]), bitsOf(heldRight[i])) << i;
  }
  // After activation NaN is the default: Amount 0 at 0 dB and 1x, the Input itself.
  e->activate();
  e->process(controlsOf(nan, nan, nan, nan, nan, nan), input.data(), left.data(), right.data(), 64);
  EXPECT_EQ(e->latency(), 0);
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(bitsOf(left[i]), bitsOf(input[i])) << i;
    EXPECT_EQ(bitsOf(right[i]), bitsOf(input[i])) << i;
  }
}

TEST(Engine, AnEmptyProcessReadsTheControlsAndReportsTheLatency) {
  auto e = std::make_unique<engine::Engine>(44100.0);
  e->activate();
  for (float f : {2.0f, 8.0f, 1.0f, 4.0f}) {
    e->activate();
    e->process(controlsOf(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, f), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(e->latency(), oversampling::Oversampler::latencyOf(static_cast<int>(f))) << f << "x";
  }
}

// The curve for a set of controls is the output of a steady 1x engine, bit for bit, and the
// engine's own curve after it is the same.
TEST(Engine, TheCurveIsWhatASteadyEnginePlays) {
  const float nan = std::nanf("");
  const Controls cases[] = {
      controlsOf(0.3f, -6.0206f, 0.0f, 0.0f, 1.0f, 1.0f), controlsOf(-0.8f, 6.0f, 1.0f, 0.0f, 1.0f, 1.0f),
      controlsOf(0.95f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f),    controlsOf(1.5f, 40.0f, 0.0f, 0.7f, 1.0f, 1.0f),
      controlsOf(nan, -80.0f, 1.0f, nan, 1.0f, 1.0f),     controlsOf(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 8.0f),
  };
  std::vector<float> inputs;
  for (int i = -300; i <= 300; ++i) inputs.push_back(static_cast<float>(i) / 200.0f); // past both domains
  inputs.push_back(std::nanf(""));
  inputs.push_back(INFINITY);
  const int32_t n = static_cast<int32_t>(inputs.size());
  for (const Controls& c : cases) {
    Controls playing = c;
    playing.enabled = 1.0f;
    playing.oversampling = 1.0f;
    auto e = std::make_unique<engine::Engine>(48000.0);
    e->activate();
    std::vector<float> left(inputs.size()), right(inputs.size());
    e->process(playing, inputs.data(), left.data(), right.data(), static_cast<uint32_t>(n));
    std::vector<float> curveLeft(inputs.size()), curveRight(inputs.size()), ofLeft(inputs.size()),
        ofRight(inputs.size());
    e->curve(inputs.data(), curveLeft.data(), curveRight.data(), n);
    engine::curveOf(c, inputs.data(), ofLeft.data(), ofRight.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      SCOPED_TRACE("Amount " + std::to_string(c.amount) + ", Input " + std::to_string(inputs[i]));
      EXPECT_EQ(bitsOf(curveLeft[i]), bitsOf(left[i]));
      EXPECT_EQ(bitsOf(curveRight[i]), bitsOf(right[i]));
      EXPECT_EQ(bitsOf(ofLeft[i]), bitsOf(left[i]));
      EXPECT_EQ(bitsOf(ofRight[i]), bitsOf(right[i]));
    }
  }
}

// In the middle of an Amount ramp, a Gain ramp and a Mode crossfade, the engine's curve is
// what its last sample played: a held Input x comes out as curve(x).
TEST(Engine, TheCurveInTheMiddleOfAChangeIsTheLastSamplePlayed) {
  const float xs[] = {-1.3f, -0.6f, -0.25f, 0.0f, 0.1f, 0.45f, 0.8f, 2.0f};
  const Controls from = controlsOf(-0.4f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
  const Controls to = controlsOf(0.7f, -9.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  for (uint32_t into : {1u, 37u, 120u, 239u}) { // of a 240-sample change at 48 kHz
    for (float x : xs) {
      auto e = std::make_unique<engine::Engine>(48000.0);
      e->activate();
      std::vector<float> in(240, x), left(240), right(240);
      e->process(from, in.data(), left.data(), right.data(), 16);
      e->process(to, in.data(), left.data(), right.data(), into);
      float curveLeft, curveRight;
      e->curve(&x, &curveLeft, &curveRight, 1);
      EXPECT_EQ(bitsOf(curveLeft), bitsOf(left[into - 1])) << into << " samples in, Input " << x;
      EXPECT_EQ(bitsOf(curveRight), bitsOf(right[into - 1])) << into << " samples in, Input " << x;
    }
  }
}

} // namespace
