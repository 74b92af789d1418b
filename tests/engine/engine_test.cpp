// The DAW form's engine driven directly, as every adapter drives it: a schedule of control
// changes gives the same bits whatever the block split and with the Input's buffer shared
// with an output; NaN keeps the last good value, activation the defaults; the latency
// follows the factor in a process of no samples; the curve a window draws is what the
// engine plays, at rest and in the middle of a change.
#include <algorithm>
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
#include "waveshaper/kernels.h"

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

namespace {

// Bypassed from activation at 44.1 kHz, a 50 Hz sine at 0.9 in blocks of one sample, the
// factor changed at sample 5000 (and, in some cases, again, or Enabled turned on, during
// the change).
struct BypassedChange {
  const char* name;
  float from, to;
  uint32_t secondAt = 0; // 0: none
  float second = 0.0f;
  bool enableSecond = false; // the second change turns Enabled on instead
};

constexpr double glideRate = 44100.0;
constexpr uint32_t changeAt = 5000;

std::vector<float> sine(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(0.9 * std::sin(2.0 * 3.141592653589793 * 50.0 * static_cast<double>(i) / glideRate));
  return v;
}

// Amount 0.5 throughout: what enabling fades in differs from the Input.
constexpr float glideAmount = 0.5f;

Outputs runBypassed(const BypassedChange& c, const std::vector<float>& input) {
  Schedule s{{{0, controlsOf(glideAmount, 0.0f, 0.0f, 0.0f, 0.0f, c.from)},
              {changeAt, controlsOf(glideAmount, 0.0f, 0.0f, 0.0f, 0.0f, c.to)}}};
  if (c.secondAt != 0)
    s.changes.push_back({c.secondAt, c.enableSecond ? controlsOf(glideAmount, 0.0f, 0.0f, 0.0f, 1.0f, c.to)
                                                    : controlsOf(glideAmount, 0.0f, 0.0f, 0.0f, 0.0f, c.second)});
  return testengine::run(glideRate, s, input, {1});
}

double largestStep(const std::vector<float>& v, size_t from, size_t to) {
  double step = 0.0;
  for (size_t i = from + 1; i < to; ++i) step = std::max(step, std::fabs(double(v[i]) - double(v[i - 1])));
  return step;
}

int32_t latencyOf(float factor) { return oversampling::Oversampler::latencyOf(static_cast<int>(factor)); }

} // namespace

TEST(Engine, ABypassedChangeOfFactorGlidesTheDelayedInputAndReportsTheLargerLatency) {
  const BypassedChange cases[] = {
      {"8x to 1x", 8.0f, 1.0f},
      {"1x to 8x", 1.0f, 8.0f},
      {"2x to 4x", 2.0f, 4.0f},
      {"8x to 1x, then 4x during the change", 8.0f, 1.0f, 5100, 4.0f},
      {"1x to 8x, then 2x during the change", 1.0f, 8.0f, 5300, 2.0f},
  };
  const uint32_t glide = 2 * engine::smoothingLengthAt(glideRate); // 10 ms
  const std::vector<float> input = sine(8000);
  const double steepest = largestStep(input, 0, input.size());
  for (const BypassedChange& c : cases) {
    SCOPED_TRACE(c.name);
    const Outputs out = runBypassed(c, input);
    // The stretches: before the change, each glide, after the last.
    struct Stretch {
      uint32_t from, to;
      int32_t delayBefore, delayAfter;
    };
    std::vector<Stretch> glides = {{changeAt, changeAt + glide, latencyOf(c.from), latencyOf(c.to)}};
    if (c.secondAt != 0) glides.push_back({changeAt + glide, changeAt + 2 * glide, latencyOf(c.to), latencyOf(c.second)});
    const int32_t lastDelay = glides.back().delayAfter;
    for (uint32_t i = 0; i < input.size(); ++i) {
      const Stretch* in = nullptr;
      for (const Stretch& g : glides)
        if (i >= g.from && i < g.to) in = &g;
      if (in != nullptr) {
        // The larger until the change ends, with its last sample.
        const int32_t reported = i + 1 < in->to ? std::max(in->delayBefore, in->delayAfter) : in->delayAfter;
        ASSERT_EQ(out.latency[i], reported) << "during the glide, at " << i;
        continue;
      }
      const int32_t delay = i < changeAt ? latencyOf(c.from) : lastDelay;
      ASSERT_EQ(out.latency[i], delay) << "at " << i;
      const float want = i < static_cast<uint32_t>(delay) ? 0.0f : input[i - static_cast<uint32_t>(delay)];
      ASSERT_EQ(bitsOf(out.left[i]), bitsOf(want)) << "bypassed, outside the glide, at " << i;
      ASSERT_EQ(bitsOf(out.right[i]), bitsOf(want)) << "bypassed, outside the glide, at " << i;
    }
    // The glide moves the delay by at most 8 samples over its length: the sine steepens by
    // as much, and no more (a hard switch stepped 2 to 3 times the sine's steepest).
    const double bound = steepest * (1.0 + 8.0 / glide) * (1.0 + 1e-6);
    EXPECT_LE(largestStep(out.left, 0, input.size()), bound);
    EXPECT_LE(largestStep(out.right, 0, input.size()), bound);
  }
}

TEST(Engine, EnablingDuringABypassedGlideWaitsForItsEnd) {
  const uint32_t glide = 2 * engine::smoothingLengthAt(glideRate);
  const std::vector<float> input = sine(8000);
  const Outputs gliding = runBypassed({"8x to 1x", 8.0f, 1.0f}, input);
  const Outputs enabled = runBypassed({"8x to 1x, enabled during it", 8.0f, 1.0f, 5100, 0.0f, true}, input);
  for (uint32_t i = 0; i < changeAt + glide; ++i) {
    ASSERT_EQ(bitsOf(enabled.left[i]), bitsOf(gliding.left[i])) << "at " << i;
    ASSERT_EQ(bitsOf(enabled.right[i]), bitsOf(gliding.right[i])) << "at " << i;
  }
  // Then the shaped signal fades in at 1x: from the fade's end, the curve of the Input.
  const uint32_t faded = changeAt + glide + engine::smoothingLengthAt(glideRate);
  const int32_t rest = static_cast<int32_t>(input.size() - faded);
  std::vector<float> left(input.size()), right(input.size());
  engine::curveOf(controlsOf(glideAmount, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f), input.data() + faded, left.data(),
                  right.data(), rest);
  for (int32_t i = 0; i < rest; ++i) {
    ASSERT_EQ(bitsOf(enabled.left[faded + static_cast<uint32_t>(i)]), bitsOf(left[static_cast<size_t>(i)])) << i;
    ASSERT_EQ(bitsOf(enabled.right[faded + static_cast<uint32_t>(i)]), bitsOf(right[static_cast<size_t>(i)])) << i;
  }
  // The fade starts where the glide ends, not a sample earlier.
  EXPECT_NE(bitsOf(enabled.left[changeAt + glide + 1]), bitsOf(gliding.left[changeAt + glide + 1]));
}

TEST(Engine, ABypassedGlidePassesBrokenSamplesAsTheyCame) {
  std::vector<float> input = sine(6000);
  const uint32_t broken[] = {5100, 5101, 5250};
  input[5100] = INFINITY;
  input[5101] = -INFINITY;
  input[5250] = std::nanf("");
  for (const BypassedChange& c : {BypassedChange{"8x to 1x", 8.0f, 1.0f}, BypassedChange{"1x to 8x", 1.0f, 8.0f}}) {
    SCOPED_TRACE(c.name);
    const Outputs out = runBypassed(c, input);
    for (size_t i = 0; i < input.size(); ++i) {
      if (std::isfinite(out.left[i])) continue;
      bool asItCame = false;
      for (uint32_t b : broken) asItCame = asItCame || bitsOf(out.left[i]) == bitsOf(input[b]);
      EXPECT_TRUE(asItCame) << "at " << i << ": " << out.left[i];
    }
  }
}

// Bypass reached while a change of factor still runs: the delayed Input glides on from the
// larger latency, which the fade into bypass used, to the new factor's.
TEST(Engine, BypassReachedDuringAChangeOfFactorGlidesOn) {
  const std::vector<float> input = sine(6000);
  const uint32_t ramp = engine::smoothingLengthAt(glideRate);
  Schedule s{{{0, controlsOf(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 8.0f)},
              {1000, controlsOf(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f)},
              {1100, controlsOf(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f)}}};
  const Outputs out = testengine::run(glideRate, s, input, {1});
  const double steepest = largestStep(input, 0, input.size());
  EXPECT_LE(largestStep(out.left, 1000, input.size()), 1.1 * steepest);
  EXPECT_EQ(out.latency[1100 + ramp], latencyOf(8.0f)) << "the glide's first sample";
  for (uint32_t i = 1100 + ramp + 2 * ramp; i < input.size(); ++i) {
    ASSERT_EQ(out.latency[i], 0) << i;
    ASSERT_EQ(bitsOf(out.left[i]), bitsOf(input[i])) << i;
  }
}

// A block with the controls of the one before runs settled, and leaves some bookkeeping out
// (the plain path's last outputs, worked out again when read). A NaN in a control changes
// nothing heard but makes the engine read them all: every change of factor and bypass
// after settled blocks gives the bits of blocks that read everything.
TEST(Engine, SettledBlocksGiveTheBitsOfBlocksThatReadEveryControl) {
  const float nan = std::nanf("");
  const std::vector<float> input = noise(6000, 1.3f, 41); // past both domains at times
  for (float mode : {0.0f, 1.0f}) {
    for (float to : {2.0f, 8.0f}) {
      SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + ", 1x to " + std::to_string(to) + "x and back");
      std::vector<testengine::Change> settled = {
          {0, controlsOf(0.4f, -3.0f, 0.0f, mode, 1.0f, 1.0f)},
          {2000, controlsOf(0.4f, -3.0f, 0.0f, mode, 1.0f, to)},
          {3500, controlsOf(0.4f, -3.0f, 0.0f, mode, 1.0f, 1.0f)},
          {4700, controlsOf(0.4f, -3.0f, 0.0f, mode, 0.0f, 1.0f)},
          {5300, controlsOf(0.4f, -3.0f, 0.0f, mode, 1.0f, 1.0f)},
      };
      // The same, with the Amount NaN in every other 64 samples.
      std::vector<testengine::Change> reading;
      size_t k = 0;
      for (uint32_t at = 0; at < input.size();) {
        while (k + 1 < settled.size() && settled[k + 1].at <= at) ++k;
        Controls c = settled[k].controls;
        if ((at / 64) % 2 == 1) c.amount = nan;
        reading.push_back({at, c});
        const uint32_t next = (at / 64 + 1) * 64;
        at = k + 1 < settled.size() && settled[k + 1].at < next ? settled[k + 1].at : next;
      }
      for (const std::vector<uint32_t>& split : {std::vector<uint32_t>{64}, std::vector<uint32_t>{1}}) {
        const Outputs a = testengine::run(48000.0, Schedule{settled}, input, split);
        const Outputs b = testengine::run(48000.0, Schedule{reading}, input, split);
        const long at = testengine::firstDifference(a, b);
        EXPECT_EQ(at, -1) << "blocks of " << split[0] << ": first difference at " << at;
      }
    }
  }
}

namespace {

// The peaks the engine hands the meters, block by block, against the plain scan of each block:
// the Input as it came, the outputs as they came out. Through changes, bypass, oversampling,
// the settled path inside the domain and outside it, NaN and infinite Input samples, in
// blocks of several lengths, with the Input in its own buffer and in Out Left's.
TEST(Engine, ThePeaksOfEachBlockAreItsSamplesLargestMagnitudes) {
  const float nan = std::nanf("");
  std::vector<float> input = noise(4000, 1.2f, 29);
  const std::vector<float> quiet = noise(5000, 0.8f, 31); // inside both modes' domains at 0dB
  input.insert(input.end(), quiet.begin(), quiet.end());
  input[7000] = nan;
  input[7300] = -INFINITY;
  std::vector<testengine::Change> changes = hostileSchedule().changes;
  changes.push_back({4000, controlsOf(0.3f, -6.0f, 0.0f, 0.0f, 1.0f, 1.0f)});
  changes.push_back({8200, controlsOf(0.3f, -6.0f, 0.0f, 1.0f, 1.0f, 1.0f)});
  const engine::PeakScans plain = engine::peakScansFor(kernels::Path::scalar);
  const uint32_t n = static_cast<uint32_t>(input.size());
  for (const std::vector<uint32_t>& split : {std::vector<uint32_t>{64}, {7, 1, 250}, {1024, 3}, {4096}}) {
    for (bool shared : {false, true}) {
      SCOPED_TRACE("blocks from " + std::to_string(split[0]) + (shared ? ", Input in Out Left's buffer" : ""));
      auto e = std::make_unique<engine::Engine>(48000.0);
      e->activate();
      std::vector<float> left = input, right(n), separate = input;
      size_t next = 0, piece = 0;
      for (uint32_t done = 0; done < n;) {
        while (next + 1 < changes.size() && changes[next + 1].at <= done) ++next;
        uint32_t count = std::min(split[piece++ % split.size()], n - done);
        if (next + 1 < changes.size() && done + count > changes[next + 1].at) count = changes[next + 1].at - done;
        const float* in = shared ? left.data() + done : separate.data() + done;
        const uint32_t inputPeak = plain.one(in, count);
        engine::Peaks peaks;
        e->process(changes[next].controls, in, left.data() + done, right.data() + done, count, &peaks);
        ASSERT_EQ(peaks.largest[0], inputPeak) << "the Input's peak, block at " << done;
        ASSERT_EQ(peaks.largest[1], plain.one(left.data() + done, count)) << "Out Left's peak, block at " << done;
        ASSERT_EQ(peaks.largest[2], plain.one(right.data() + done, count)) << "Out Right's peak, block at " << done;
        done += count;
      }
    }
  }
}

// A path with no kernels that keep the Input (the scalar loop here; WebAssembly and aarch64
// in their builds) plays the settled blocks through the passes instead: the same bits as the
// widest path's kernels, inside the domain, outside it and across the change between.
TEST(Engine, APathWithoutKeepingKernelsGivesTheSameBits) {
  std::vector<float> input = noise(3000, 0.8f, 5);
  const std::vector<float> loud = noise(3000, 1.3f, 6);
  input.insert(input.end(), loud.begin(), loud.end());
  const Schedule schedule{{{0, controlsOf(0.4f, -3.0f, 0.0f, 0.0f, 1.0f, 1.0f)},
                           {4500, controlsOf(0.4f, -3.0f, 0.0f, 1.0f, 1.0f, 1.0f)}}};
  const Outputs widest = testengine::run(48000.0, schedule, input, {64, 1000});
  ASSERT_TRUE(kernels::usePath(kernels::Path::scalar));
  const Outputs scalar = testengine::run(48000.0, schedule, input, {64, 1000});
  kernels::useBestPath();
  EXPECT_EQ(testengine::firstDifference(widest, scalar), -1);
}

} // namespace
