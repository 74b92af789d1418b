// The DAW form through lilv, in process: steady controls give the plain reference's bits for
// Amount and the gain's float; the Input is limited to the curve's domain and out-of-range
// controls act as their limits; every change moves over the smoothing length, with no step
// larger than the ramp's and the same samples whatever the block split, hostile schedules
// included; bypass passes the Input; activation jumps to the ports; presets load.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lv2_host.h"
#include "oversampling/oversampler.h"
#include "tests/support/reference.h"
#include "waveshaper/decibels.h"

namespace {

using lv2host::Change;
using lv2host::ControlJob;
using lv2host::Host;
using lv2host::Outputs;
using lv2host::Sharing;

const std::string bundle = OMBRELUNE_LV2_BUNDLE;
constexpr float negativeZero = -0.0f;
constexpr float infinity = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
constexpr double rate = 48000.0;

// Ramps and crossfades last 5 ms.
uint32_t smoothingAt(double r) { return static_cast<uint32_t>(std::lround(r / 200.0)); }
const uint32_t ramp = smoothingAt(rate);

// The DAW form's controls, as a musician sets them.
struct Settings {
  float amount = 0.0f;
  float gainDb = 0.0f;
  float invert = 0.0f;
  float mode = 0.0f;
  float enabled = 1.0f;
};

ControlJob jobOf(const std::vector<float>& input, const Settings& s) {
  ControlJob job;
  job.input = input;
  job.controls = {{"amount", s.amount}, {"gain", s.gainDb}, {"invert", s.invert}, {"mode", s.mode},
                  {"enabled", s.enabled}};
  return job;
}

float limitOf(float mode) { return mode >= 0.5f ? 0.5f : 1.0f; }

// What the curve is fed for an Input x: held inside the mode's domain, NaN as 0.
float limited(float x, float mode) {
  const float limit = limitOf(mode);
  if (x != x) return 0.0f;
  return std::min(std::max(x, -limit), limit);
}

float levelOf(const Settings& s) {
  const float gain = decibels::gainOf(s.gainDb);
  return s.invert > 0.0f ? -gain : gain;
}

reference::Pair steady(float x, const Settings& s) {
  const reference::Formula formula = s.mode >= 0.5f ? reference::Formula::minus6Db : reference::Formula::zeroDb;
  return reference::shape(formula, limited(x, s.mode), s.amount, levelOf(s));
}

// Inside the domain: its edges, zeros of both signs, subnormals, then noise.
std::vector<float> domainInput(size_t n, float limit, uint64_t seed) {
  std::vector<float> v = {0.0f, negativeZero, limit, -limit, std::numeric_limits<float>::denorm_min(), -1e-40f,
                          1e-30f, std::nextafter(limit, 0.0f)};
  reference::Random random(seed);
  while (v.size() < n) v.push_back(random.uniform(-limit, limit));
  return v;
}

// Every sample, both outputs, against the steady reference; the first mismatch or -1.
long firstMismatch(const std::vector<float>& input, const Settings& s, const Outputs& out, size_t from = 0) {
  for (size_t i = from; i < input.size(); ++i) {
    const reference::Pair want = steady(input[i], s);
    if (support::bitsOf(out.left[i]) != support::bitsOf(want.left) ||
        support::bitsOf(out.right[i]) != support::bitsOf(want.right))
      return static_cast<long>(i);
  }
  return -1;
}

std::string describe(const Settings& s) {
  char text[160];
  std::snprintf(text, sizeof text, "amount %g gain %g dB invert %g mode %g enabled %g", s.amount, s.gainDb, s.invert,
                s.mode, s.enabled);
  return text;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (support::bitsOf(a[i]) != support::bitsOf(b[i])) return false;
  return true;
}

TEST(DawForm, SteadyControlsGiveTheReferenceBitsOfAmountAndTheGainsFloat) {
  const float amounts[] = {0.0f, negativeZero, 0.3f, -0.6f, 0.99f, -0.99f};
  const float gains[] = {0.0f, -6.0f, 3.5f, 20.0f, -40.0f, -0.25f};
  const std::vector<uint32_t> blockCases[] = {{4096}, {1}, {7}, {0, 64, 0, 1000}, {1500}};
  const Sharing sharings[] = {Sharing::none, Sharing::inputIsOutLeft, Sharing::inputIsOutRight};
  Host host(bundle, lv2host::dawFormUri);
  size_t number = 0;
  for (float mode : {0.0f, 1.0f}) {
    const std::vector<float> input = domainInput(2600, limitOf(mode), 5);
    for (float amount : amounts)
      for (float gain : gains)
        for (float invert : {0.0f, 1.0f}) {
          const Settings s{amount, gain, invert, mode, 1.0f};
          ControlJob job = jobOf(input, s);
          // Every block split and sharing meets every mode, in turn over the cases.
          job.blocks = blockCases[number % std::size(blockCases)];
          job.sharing = sharings[(number / std::size(blockCases)) % std::size(sharings)];
          ++number;
          const Outputs out = host.render(job);
          const long bad = firstMismatch(input, s, out);
          ASSERT_EQ(bad, -1) << describe(s) << " blocks " << job.blocks.size() << " sharing "
                             << static_cast<int>(job.sharing);
        }
  }
}

// No input reaches a pole: what the curve is fed stays inside its domain, whatever comes.
TEST(DawForm, InputBeyondTheDomainIsLimitedAndOutputsStayWithinTheGain) {
  const float hostile[] = {nan, -nan, infinity, -infinity, 1e30f, -std::numeric_limits<float>::max(), 4.0f, -4.0f,
                           std::nextafter(1.0f, 2.0f), -std::nextafter(0.5f, 1.0f), 0.75f, -0.75f, 10.0f};
  std::vector<float> input;
  for (int repeat = 0; repeat < 40; ++repeat)
    for (float x : hostile) input.push_back(repeat % 2 ? -x : x);
  const Settings cases[] = {{0.0f, 0.0f, 0.0f, 0.0f, 1.0f},   {0.99f, 20.0f, 0.0f, 0.0f, 1.0f},
                            {-0.99f, 20.0f, 1.0f, 0.0f, 1.0f}, {-0.99f, 20.0f, 0.0f, 1.0f, 1.0f},
                            {0.99f, 6.0f, 1.0f, 1.0f, 1.0f},   {-0.5f, -40.0f, 0.0f, 1.0f, 1.0f}};
  Host host(bundle, lv2host::dawFormUri);
  for (const Settings& s : cases) {
    const Outputs out = host.render(jobOf(input, s));
    const float bound = decibels::gainOf(s.gainDb) * limitOf(s.mode);
    for (size_t i = 0; i < input.size(); ++i) {
      for (float y : {out.left[i], out.right[i]}) {
        ASSERT_TRUE(std::isfinite(y)) << describe(s) << " input " << input[i];
        ASSERT_LE(std::fabs(y), bound) << describe(s) << " input " << input[i];
      }
    }
    ASSERT_EQ(firstMismatch(input, s, out), -1) << describe(s);
  }
}

// A control written outside its range acts as the range's end, a NaN as the last good
// value (the port's default at the start), toggles are on above 0 and Mode takes the
// nearest entry.
TEST(DawForm, OutOfRangeControlsActAsTheirLimits) {
  const struct {
    const char* symbol;
    float written;
    float actsAs;
  } cases[] = {
      {"amount", 1.0f, 0.99f},       {"amount", -1.0f, -0.99f},    {"amount", 5.0f, 0.99f},
      {"amount", infinity, 0.99f},   {"amount", -infinity, -0.99f}, {"amount", nan, 0.0f},
      {"gain", 100.0f, 20.0f},       {"gain", -1000.0f, -40.0f},   {"gain", infinity, 20.0f},
      {"gain", -infinity, -40.0f},   {"gain", nan, 0.0f},          {"invert", 0.5f, 1.0f},
      {"invert", -1.0f, 0.0f},       {"invert", nan, 0.0f},        {"mode", 7.0f, 1.0f},
      {"mode", -3.0f, 0.0f},         {"mode", 0.49f, 0.0f},        {"mode", nan, 0.0f},
      {"enabled", 0.25f, 1.0f},      {"enabled", -1.0f, 0.0f},     {"enabled", nan, 1.0f},
  };
  std::vector<float> input = domainInput(1500, 1.0f, 9);
  input[700] = 30.0f;
  Host host(bundle, lv2host::dawFormUri);
  for (const auto& c : cases) {
    // At the start, against the same render with the value it acts as.
    Settings base{0.4f, -3.0f, 0.0f, 0.0f, 1.0f};
    const auto set = [&c](ControlJob& job, float value) {
      for (auto& control : job.controls)
        if (control.first == c.symbol) control.second = value;
    };
    ControlJob written = jobOf(input, base), actsAs = jobOf(input, base);
    set(written, c.written);
    set(actsAs, c.actsAs);
    const Outputs got = host.render(written);
    const Outputs want = host.render(actsAs);
    ASSERT_TRUE(sameBits(got.left, want.left) && sameBits(got.right, want.right))
        << c.symbol << " written " << c.written << " at the start";
    // Processing (not bypassed), the outputs stay within the largest gain.
    const bool bypassed = std::string(c.symbol) == "enabled" && c.actsAs == 0.0f;
    for (size_t i = 0; i < input.size() && !bypassed; ++i) {
      ASSERT_TRUE(std::isfinite(got.left[i]) && std::isfinite(got.right[i])) << c.symbol << " at " << i;
      ASSERT_LE(std::max(std::fabs(got.left[i]), std::fabs(got.right[i])), 10.0f) << c.symbol << " at " << i;
    }
    // And as a change in the middle: a NaN leaves the value before it.
    ControlJob changed = jobOf(input, base), expected = jobOf(input, base);
    changed.changes = {{500, c.symbol, c.written}};
    const bool isNan = c.written != c.written;
    if (!isNan) expected.changes = {{500, c.symbol, c.actsAs}};
    const Outputs gotChange = host.render(changed);
    const Outputs wantChange = host.render(expected);
    ASSERT_TRUE(sameBits(gotChange.left, wantChange.left) && sameBits(gotChange.right, wantChange.right))
        << c.symbol << " written " << c.written << " at 500";
  }
}

// The samples depend on where the changes are, never on how the host cuts the blocks.
TEST(DawForm, BlockSplitDoesNotChangeTheOutput) {
  std::vector<float> input = domainInput(6000, 1.2f, 13);
  input[2222] = nan;
  input[3300] = -infinity;
  ControlJob job = jobOf(input, Settings{0.2f, -2.0f, 0.0f, 0.0f, 1.0f});
  job.changes = {
      {1000, "amount", 0.8f},   {1100, "amount", -0.5f}, // a new target during a ramp
      {1500, "gain", 12.0f},    {1510, "amount", 0.1f},  // gain and amount moving at once
      {2000, "invert", 1.0f},   {2500, "mode", 1.0f},    {2600, "mode", 0.0f}, // a crossfade turned back
      {3000, "enabled", 0.0f},  {3100, "enabled", 1.0f}, {3150, "gain", -20.0f},
      {4000, "enabled", 0.0f},  {4100, "amount", 0.7f},  {4150, "mode", 1.0f}, // changed while bypassed
      {4500, "enabled", 1.0f},  {4520, "mode", 0.0f},    {5000, "amount", 0.0f},
  };
  Host host(bundle, lv2host::dawFormUri);
  const Outputs whole = host.render(job);
  // The changes are heard: the render differs from one without them.
  ControlJob unchanged = job;
  unchanged.changes.clear();
  ASSERT_FALSE(sameBits(whole.left, host.render(unchanged).left));

  const std::vector<uint32_t> blockCases[] = {{1}, {7}, {64}, {0, 13, 0, 500}, {333, 1}};
  for (const auto& blocks : blockCases) {
    for (Sharing sharing : {Sharing::none, Sharing::inputIsOutLeft, Sharing::inputIsOutRight}) {
      ControlJob split = job;
      split.blocks = blocks;
      split.sharing = sharing;
      const Outputs out = host.render(split);
      EXPECT_TRUE(sameBits(out.left, whole.left)) << "blocks of " << blocks[0] << ", sharing " << int(sharing);
      EXPECT_TRUE(sameBits(out.right, whole.right)) << "blocks of " << blocks[0] << ", sharing " << int(sharing);
    }
  }
}

// A schedule of control changes a strict host might send: every control, at random
// samples, some close together (inside each other's fades), a third of them hostile.
std::vector<Change> hostileSchedule(reference::Random& random, size_t length) {
  const char* symbols[] = {"amount", "gain", "invert", "mode", "enabled", "oversampling", "mix", "auto_gain"};
  const float hostile[] = {nan, infinity, -infinity, 1e30f, -1e30f, negativeZero, 1e-40f, -7.0f, 3.0f, 0.5f};
  std::vector<Change> changes;
  size_t at = 0;
  while (true) {
    at += random.range(0, 3) == 0 ? static_cast<size_t>(random.range(0, 300)) : static_cast<size_t>(random.range(1, 2500));
    if (at >= length) return changes;
    // Enabled twice as often as each other control: bypass is what long blocks broke.
    const int pick = random.range(0, 8);
    const char* symbol = symbols[pick == 8 ? 4 : pick];
    float value;
    if (random.range(0, 2) == 0) {
      value = hostile[random.range(0, 9)];
    } else {
      const std::string name = symbol;
      value = name == "amount"         ? random.uniform(-0.99f, 0.99f)
              : name == "gain"         ? random.uniform(-40.0f, 20.0f)
              : name == "oversampling" ? static_cast<float>(1 << random.range(0, 3))
              : name == "mix"          ? random.uniform(0.0f, 100.0f)
                                       : static_cast<float>(random.range(0, 1));
    }
    changes.push_back({at, symbol, value});
  }
}

// The tone, with broken and loud samples here and there.
std::vector<float> hostileInput(reference::Random& random, size_t length) {
  const float broken[] = {nan, infinity, -infinity, 1e30f, negativeZero, std::numeric_limits<float>::denorm_min()};
  std::vector<float> v(length);
  for (size_t i = 0; i < length; ++i) v[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) + random.uniform(-0.1f, 0.1f);
  for (int k = 0; k < 60; ++k) v[static_cast<size_t>(random.range(0, static_cast<int32_t>(length) - 1))] = broken[random.range(0, 5)];
  return v;
}

// Random runs from 0 to 8192 samples, empty ones among them.
std::vector<uint32_t> randomSplit(reference::Random& random) {
  std::vector<uint32_t> blocks;
  for (int k = 0; k < 24; ++k) {
    const int kind = random.range(0, 5);
    blocks.push_back(kind == 0 ? 0u : kind == 1 ? static_cast<uint32_t>(random.range(1, 16))
                                                : static_cast<uint32_t>(random.range(1, 8192)));
  }
  return blocks;
}

// For each factor and Mode to start from and a table of seeds: a hostile schedule rendered
// in random runs gives the bits, and the latency after each run, of the same schedule in
// runs of one sample. And the bypass follows the schedule: outside each 5 ms fade of
// Enabled and each change of factor's glide, bypassed is the Input delayed by the factor's
// latency, every bit; enabled, both outputs are finite, broken Input samples and all.
TEST(DawForm, AnySplitOfAHostileScheduleGivesTheOneSampleBitsAndTheScheduledBypass) {
  const uint64_t seeds[] = {1, 2, 3};
  const size_t length = 24000;
  Host host(bundle, lv2host::dawFormUri);
  for (float factor : {1.0f, 2.0f, 4.0f, 8.0f})
    for (float mode : {0.0f, 1.0f})
      for (uint64_t seed : seeds) {
        SCOPED_TRACE(testing::Message() << factor << "x, mode " << mode << ", seed " << seed);
        reference::Random random(seed * 131 + static_cast<uint64_t>(factor) * 7 + static_cast<uint64_t>(mode));
        ControlJob job = jobOf(hostileInput(random, length), Settings{0.5f, 0.0f, 0.0f, mode, 1.0f});
        job.controls.push_back({"oversampling", factor});
        job.controls.push_back({"mix", 100.0f});
        job.controls.push_back({"auto_gain", 0.0f});
        job.changes = hostileSchedule(random, length);
        job.blocks = {1};
        const Outputs reference = host.render(job);
        for (int split = 0; split < 3; ++split) {
          job.blocks = randomSplit(random);
          job.sharing = split == 2 ? Sharing::inputIsOutLeft : Sharing::none;
          const Outputs out = host.render(job);
          ASSERT_TRUE(sameBits(out.left, reference.left) && sameBits(out.right, reference.right))
              << "split " << split << ", first run " << job.blocks[0];
          // Runs of one sample report after every sample; the others after their last.
          for (size_t r = 0; r < out.runEnds.size(); ++r) {
            const size_t end = out.runEnds[r];
            if (end == 0 || (r > 0 && end == out.runEnds[r - 1])) continue;
            ASSERT_EQ(out.latency[r], reference.latency[end - 1]) << "run ending at " << end;
          }
        }

        // The bypass the schedule asks for: a port value is read unless NaN, on above 0.
        // A change of factor glides for two ramps, and one chosen meanwhile waits for it, so
        // four ramps after one everything stands; a change of Enabled within them may wait
        // for a glide, or reach bypass during a change while playing, which then glides:
        // five ramps after it.
        const auto factorOf = [](float v) { return v < 1.5f ? 1 : v < 3.0f ? 2 : v < 6.0f ? 4 : 8; };
        bool enabled = true;
        float oversampling = factor;
        size_t next = 0, fadeEnd = 0, factorChange = 0;
        bool factorChanged = false;
        for (size_t i = 0; i < length; ++i) {
          for (; next < job.changes.size() && job.changes[next].at == i; ++next) {
            const Change& c = job.changes[next];
            if (c.value != c.value) continue;
            if (c.symbol == "oversampling") {
              if (factorOf(c.value) != factorOf(oversampling)) {
                factorChanged = true;
                factorChange = i;
                fadeEnd = std::max(fadeEnd, i + 4 * ramp);
              }
              oversampling = c.value;
            }
            if (c.symbol == "enabled" && (c.value > 0.0f) != enabled) {
              enabled = c.value > 0.0f;
              const bool gliding = factorChanged && i < factorChange + 4 * ramp;
              fadeEnd = std::max(fadeEnd, i + (gliding ? 5 : 1) * ramp);
            }
          }
          if (i < fadeEnd) continue;
          if (enabled) {
            ASSERT_TRUE(std::isfinite(reference.left[i]) && std::isfinite(reference.right[i])) << "at " << i;
            continue;
          }
          const size_t delay = static_cast<size_t>(oversampling::Oversampler::latencyOf(factorOf(oversampling)));
          const float want = i < delay ? 0.0f : job.input[i - delay];
          ASSERT_EQ(support::bitsOf(reference.left[i]), support::bitsOf(want)) << "bypassed at " << i;
          ASSERT_EQ(support::bitsOf(reference.right[i]), support::bitsOf(want)) << "bypassed at " << i;
        }
      }
}

double largestStep(const std::vector<float>& v) {
  double step = 0.0;
  for (size_t i = 1; i < v.size(); ++i) step = std::max(step, std::fabs(double(v[i]) - double(v[i - 1])));
  return step;
}

// On a steady input every change moves over the smoothing length in steps no larger than a
// ramp's: for Amount, the curve's largest change between two points a ramp's step apart;
// for Gain and Invert, the shaped Input times the Level's step; for Mode and bypass, the
// distance between the two sides over the length. Parts that move together add up. The
// change ends on the new steady samples, and a ramp not a sample early.
TEST(DawForm, ChangesNeverStepMoreThanTheRamp) {
  const struct {
    const char* name;
    float x;
    Settings from;
    std::vector<Change> changes; // the last one's smoothing ends the change
    Settings to;
    bool lastTakesTheWholeLength; // false: a crossfade turned back takes the time it had run
  } cases[] = {
      {"amount across its range", 0.1f, {-0.99f, 0.0f, 0, 0, 1}, {{400, "amount", 0.99f}}, {0.99f, 0.0f, 0, 0, 1}, true},
      {"amount near full scale", 0.9f, {0.0f, 6.0f, 0, 0, 1}, {{400, "amount", -0.9f}},
       {-0.9f, 6.0f, 0, 0, 1}, true},
      {"amount turned back mid-ramp", 0.3f, {0.0f, 0.0f, 0, 0, 1}, {{400, "amount", 0.9f}, {500, "amount", -0.9f}},
       {-0.9f, 0.0f, 0, 0, 1}, true},
      {"gain up 60 dB", 0.5f, {0.5f, -40.0f, 0, 0, 1}, {{400, "gain", 20.0f}}, {0.5f, 20.0f, 0, 0, 1}, true},
      {"invert", 0.8f, {0.3f, 10.0f, 0, 0, 1}, {{400, "invert", 1.0f}}, {0.3f, 10.0f, 1, 0, 1}, true},
      {"mode", 0.4f, {0.6f, 0.0f, 0, 0, 1}, {{400, "mode", 1.0f}}, {0.6f, 0.0f, 0, 1, 1}, true},
      {"mode and back mid-fade", 0.4f, {0.6f, 0.0f, 0, 0, 1}, {{400, "mode", 1.0f}, {450, "mode", 0.0f}},
       {0.6f, 0.0f, 0, 0, 1}, false},
      {"bypass on", 0.7f, {0.9f, 12.0f, 0, 0, 1}, {{400, "enabled", 0.0f}}, {0.9f, 12.0f, 0, 0, 0}, true},
      {"bypass off", 0.7f, {0.9f, 12.0f, 1, 0, 0}, {{400, "enabled", 1.0f}}, {0.9f, 12.0f, 1, 0, 1}, true},
      {"everything at once", 0.6f, {-0.4f, -10.0f, 0, 1, 1},
       {{400, "amount", 0.8f}, {400, "gain", 10.0f}, {400, "invert", 1.0f}, {400, "mode", 0.0f}},
       {0.8f, 10.0f, 1, 0, 1}, true},
  };
  Host host(bundle, lv2host::dawFormUri);
  // One output of the steady settings s; bypassed, the Input.
  const auto side = [](float x, const Settings& s, bool left) {
    if (s.enabled <= 0.0f) return x;
    const reference::Pair p = steady(x, s);
    return left ? p.left : p.right;
  };
  for (const auto& c : cases) {
    const std::vector<float> input(2000, c.x);
    ControlJob job = jobOf(input, c.from);
    job.changes = c.changes;
    job.blocks = {64};
    const Outputs out = host.render(job);
    const Settings& a = c.from;
    const Settings& b = c.to;
    float lo = std::min(a.amount, b.amount), hi = std::max(a.amount, b.amount);
    for (const Change& change : c.changes)
      if (change.symbol == "amount") lo = std::min(lo, change.value), hi = std::max(hi, change.value);
    const double largestLevel = std::max(std::fabs(levelOf(a)), std::fabs(levelOf(b)));
    for (bool left : {true, false}) {
      double bound = 0.0;
      for (float mode : {a.mode, b.mode}) {
        Settings unit{0.0f, 0.0f, 0.0f, mode, 1.0f};
        if (lo != hi) {
          const double step = (double(hi) - lo) / ramp;
          double curveStep = 0.0;
          for (uint32_t j = 0; j < ramp; ++j) {
            unit.amount = float(lo + step * j);
            const double y0 = side(c.x, unit, left);
            unit.amount = float(lo + step * (j + 1));
            curveStep = std::max(curveStep, std::fabs(side(c.x, unit, left) - y0));
          }
          bound = std::max(bound, curveStep * largestLevel);
        }
      }
      // The crossfades' sides: every mode and bypass state the changes visit.
      std::vector<std::pair<float, float>> sides = {{a.mode, a.enabled}, {b.mode, b.enabled}};
      for (const Change& change : c.changes) {
        if (change.symbol == "mode") sides.push_back({change.value, b.enabled});
        if (change.symbol == "enabled") sides.push_back({b.mode, change.value});
      }
      double levelPart = 0.0, fadePart = 0.0;
      for (const Settings* at : {&a, &b}) {
        for (float mode : {a.mode, b.mode}) {
          Settings unit{at->amount, 0.0f, 0.0f, mode, 1.0f};
          levelPart = std::max(levelPart, std::fabs(double(side(c.x, unit, left))) *
                                              std::fabs(double(levelOf(b)) - levelOf(a)) / ramp);
        }
        for (const auto& one : sides)
          for (const auto& other : sides) {
            Settings p = *at, q = *at;
            p.mode = one.first, p.enabled = one.second;
            q.mode = other.first, q.enabled = other.second;
            fadePart = std::max(fadePart, std::fabs(double(side(c.x, p, left)) - side(c.x, q, left)) / ramp);
          }
      }
      bound = (bound + levelPart + fadePart) * 1.01 + 1e-6;
      const std::vector<float>& y = left ? out.left : out.right;
      const char* channel = left ? " left" : " right";
      EXPECT_LE(largestStep(y), bound) << c.name << channel;
      // Steady before, and the new steady samples once the smoothing is over: a change at
      // sample t has its last step at t + length - 1.
      const size_t last = c.changes.back().at;
      EXPECT_EQ(support::bitsOf(y[399]), support::bitsOf(side(c.x, a, left))) << c.name << channel;
      const float target = side(c.x, b, left);
      EXPECT_EQ(support::bitsOf(y[last + ramp - 1]), support::bitsOf(target)) << c.name << channel;
      EXPECT_EQ(support::bitsOf(y.back()), support::bitsOf(target)) << c.name << channel;
      if (c.lastTakesTheWholeLength) {
        EXPECT_NE(support::bitsOf(y[last + ramp - 2]), support::bitsOf(target)) << c.name << channel << ": ended early";
      }
    }
  }
}

// Every sample of a change, on a streaming input, is the curve at the ramp's value for that
// sample: sample i of n of a ramp from s to t is float(s + (t - s) * i / n) in double, and a
// crossfade's float(a + (b - a) * (i / n)) of the two sides' samples. Exact, so nothing may
// drift, accumulate or fuse a product, on any block split.
TEST(DawForm, EverySampleOfAChangeIsTheCurveAtTheRampsValue) {
  const struct {
    const char* name;
    Settings from;
    const char* symbol;
    float value;
  } cases[] = {
      {"amount", {-0.7f, 3.0f, 0, 0, 1}, "amount", 0.95f},
      {"gain", {0.4f, -30.0f, 0, 1, 1}, "gain", 14.0f},
      {"invert", {0.4f, -2.0f, 0, 0, 1}, "invert", 1.0f},
      {"mode", {0.6f, 0.0f, 1, 0, 1}, "mode", 1.0f},
      {"bypass on", {0.6f, 5.0f, 0, 1, 1}, "enabled", 0.0f},
      {"bypass off", {-0.8f, 5.0f, 0, 0, 0}, "enabled", 1.0f},
  };
  const size_t at = 300;
  const std::vector<float> input = domainInput(at + ramp + 200, 0.5f, 29);
  Host host(bundle, lv2host::dawFormUri);
  for (const auto& c : cases) {
    Settings to = c.from;
    const std::string symbol = c.symbol;
    if (symbol == "amount") to.amount = c.value;
    if (symbol == "gain") to.gainDb = c.value;
    if (symbol == "invert") to.invert = c.value;
    if (symbol == "mode") to.mode = c.value;
    if (symbol == "enabled") to.enabled = c.value;
    for (const std::vector<uint32_t>& blocks : {std::vector<uint32_t>{4096}, std::vector<uint32_t>{1}, std::vector<uint32_t>{7, 64}}) {
      ControlJob job = jobOf(input, c.from);
      job.changes = {{at, c.symbol, c.value}};
      job.blocks = blocks;
      const Outputs out = host.render(job);
      for (size_t i = at; i < input.size(); ++i) {
        const uint32_t step = static_cast<uint32_t>(std::min<size_t>(i - at + 1, ramp));
        const double w = double(step) / ramp;
        const auto ramped = [&](float s, float t) { return step == ramp ? t : float(s + (double(t) - s) * step / ramp); };
        const auto mixed = [&](float a, float b) { return step == ramp ? b : float(a + (double(b) - a) * w); };
        reference::Pair want;
        if (symbol == "amount" || symbol == "gain" || symbol == "invert") {
          Settings now = to;
          now.amount = ramped(c.from.amount, to.amount);
          const reference::Formula formula = now.mode >= 0.5f ? reference::Formula::minus6Db : reference::Formula::zeroDb;
          want = reference::shape(formula, limited(input[i], now.mode), now.amount, ramped(levelOf(c.from), levelOf(to)));
        } else {
          // Mode or bypass: the two sides' own samples, mixed.
          const auto side = [&](const Settings& s) {
            return s.enabled > 0.0f ? steady(input[i], s) : reference::Pair{input[i], input[i]};
          };
          const reference::Pair a = side(c.from), b = side(to);
          want = {mixed(a.left, b.left), mixed(a.right, b.right)};
        }
        ASSERT_EQ(support::bitsOf(out.left[i]), support::bitsOf(want.left)) << c.name << " at " << i;
        ASSERT_EQ(support::bitsOf(out.right[i]), support::bitsOf(want.right)) << c.name << " at " << i;
      }
    }
  }
}

// Bypassed, both outputs are the Input as it came, every bit, however loud or broken;
// leaving or entering bypass fades over the smoothing length.
TEST(DawForm, BypassPassesTheInputAndFadesBack) {
  std::vector<float> input = domainInput(3000, 3.0f, 17);
  input[5] = nan;
  input[6] = infinity;
  input[7] = -std::numeric_limits<float>::max();
  const Settings bypassed{0.7f, 12.0f, 1.0f, 1.0f, 0.0f};
  Host host(bundle, lv2host::dawFormUri);
  for (Sharing sharing : {Sharing::none, Sharing::inputIsOutLeft, Sharing::inputIsOutRight}) {
    for (const std::vector<uint32_t>& blocks : {std::vector<uint32_t>{4096}, std::vector<uint32_t>{7, 0, 100}}) {
      ControlJob job = jobOf(input, bypassed);
      job.sharing = sharing;
      job.blocks = blocks;
      const Outputs out = host.render(job);
      EXPECT_TRUE(sameBits(out.left, input)) << "sharing " << int(sharing);
      EXPECT_TRUE(sameBits(out.right, input)) << "sharing " << int(sharing);
    }
  }
  // Enabled at 1000, bypassed again at 2000.
  ControlJob job = jobOf(input, bypassed);
  job.changes = {{1000, "enabled", 1.0f}, {2000, "enabled", 0.0f}};
  const Outputs out = host.render(job);
  Settings on = bypassed;
  on.enabled = 1.0f;
  for (size_t i = 0; i < input.size(); ++i) {
    const reference::Pair wet = steady(input[i], on);
    const bool dry = i < 1000 || i >= 2000 + ramp - 1;
    const float wantLeft = dry ? input[i] : wet.left, wantRight = dry ? input[i] : wet.right;
    if (dry || (i >= 1000 + ramp - 1 && i < 2000)) {
      ASSERT_EQ(support::bitsOf(out.left[i]), support::bitsOf(wantLeft)) << "at " << i;
      ASSERT_EQ(support::bitsOf(out.right[i]), support::bitsOf(wantRight)) << "at " << i;
    } else {
      // During a fade: between the dry and the wet sample.
      for (auto [y, w] : {std::pair{out.left[i], wet.left}, std::pair{out.right[i], wet.right}}) {
        ASSERT_GE(y, std::min(input[i], w)) << "at " << i;
        ASSERT_LE(y, std::max(input[i], w)) << "at " << i;
      }
    }
  }
}

// During a bypass crossfade, either way and at any factor, an Input sample that is not a
// number or infinite reaches both outputs as it came (delayed by the latency), every bit:
// no weight can carry it into a mix.
TEST(DawForm, BrokenInputSamplesPassTheBypassCrossfadeAsTheyCame) {
  uint32_t signalingBits = 0x7F800001u;
  float signaling;
  std::memcpy(&signaling, &signalingBits, sizeof signaling);
  const float broken[] = {infinity, -infinity, nan, -nan, signaling};
  Host host(bundle, lv2host::dawFormUri);
  for (float factor : {1.0f, 2.0f, 4.0f, 8.0f}) {
    SCOPED_TRACE(testing::Message() << factor << "x");
    const size_t delay = static_cast<size_t>(oversampling::Oversampler::latencyOf(static_cast<int>(factor)));
    std::vector<float> input = domainInput(3000, 1.0f, 29);
    // Inside the fade out of bypass at 1000 and into it at 2000, first and last samples too.
    std::vector<size_t> at;
    for (size_t start : {size_t{1000}, size_t{2000}})
      for (size_t offset : {size_t{0}, size_t{1}, size_t{77}, size_t{150}, size_t{ramp} - 2})
        at.push_back(start + offset - delay);
    for (size_t k = 0; k < at.size(); ++k) input[at[k]] = broken[k % 5];
    ControlJob job = jobOf(input, Settings{0.6f, 6.0f, 0.0f, 0.0f, 0.0f});
    job.controls.push_back({"oversampling", factor});
    job.changes = {{1000, "enabled", 1.0f}, {2000, "enabled", 0.0f}};
    for (const std::vector<uint32_t>& blocks : {std::vector<uint32_t>{4096}, std::vector<uint32_t>{1}}) {
      job.blocks = blocks;
      const Outputs out = host.render(job);
      for (size_t i : at) {
        ASSERT_EQ(support::bitsOf(out.left[i + delay]), support::bitsOf(input[i])) << "at " << i + delay;
        ASSERT_EQ(support::bitsOf(out.right[i + delay]), support::bitsOf(input[i])) << "at " << i + delay;
      }
      for (size_t i = 1000 + ramp; i < 2000; ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "enabled at " << i;
    }
  }
}

// Activation starts at the ports' values, not from where the last render left off and not
// from the defaults: the first sample already has the settings.
TEST(DawForm, ActivationJumpsToThePortValues) {
  const std::vector<float> input = domainInput(1200, 1.0f, 21);
  const Settings cases[] = {{0.8f, -12.0f, 1.0f, 0.0f, 1.0f},
                            {-0.9f, 20.0f, 0.0f, 1.0f, 1.0f},
                            {0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
                            {0.5f, 6.0f, 1.0f, 1.0f, 0.0f}};
  Host used(bundle, lv2host::dawFormUri);
  for (const Settings& s : cases) {
    ControlJob before = jobOf(input, Settings{-0.3f, 3.0f, 0.0f, 1.0f, 1.0f});
    before.changes = {{1100, "amount", 0.9f}, {1150, "mode", 0.0f}, {1190, "enabled", 0.0f}}; // left mid-ramp
    used.render(before);
    const Outputs got = used.render(jobOf(input, s));
    Host fresh(bundle, lv2host::dawFormUri);
    const Outputs want = fresh.render(jobOf(input, s));
    EXPECT_TRUE(sameBits(got.left, want.left) && sameBits(got.right, want.right)) << describe(s);
    if (s.enabled > 0.0f) {
      EXPECT_EQ(firstMismatch(input, s, got), -1) << describe(s);
    } else {
      EXPECT_TRUE(sameBits(got.left, input)) << describe(s);
    }
  }
}

// The smoothing length is a time: the same milliseconds at every rate, in whole samples.
TEST(DawForm, SmoothingLastsTheSameTimeAtEveryRate) {
  const std::vector<float> input(3000, 0.25f);
  const Settings from{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  Settings to = from;
  to.amount = 0.5f;
  const float target = steady(0.25f, to).left;
  for (double r : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
    Host host(bundle, lv2host::dawFormUri, r);
    ControlJob job = jobOf(input, from);
    job.changes = {{100, "amount", 0.5f}};
    const Outputs out = host.render(job);
    const uint32_t n = smoothingAt(r);
    EXPECT_NE(support::bitsOf(out.left[100 + n - 2]), support::bitsOf(target)) << r << " Hz";
    EXPECT_EQ(support::bitsOf(out.left[100 + n - 1]), support::bitsOf(target)) << r << " Hz";
    EXPECT_NE(support::bitsOf(out.left[100]), support::bitsOf(out.left[99])) << r << " Hz: the ramp starts at once";
  }
}

// The factory presets, as a host restores them: each sets the four musical controls to
// values inside their ranges (and leaves bypass to the host), and sounds as those values
// say from the first sample.
TEST(DawForm, PresetsLoadWithValuesInsideTheirRanges) {
  Host host(bundle, lv2host::dawFormUri);
  const std::vector<lv2host::Preset> presets = host.presets();
  ASSERT_GE(presets.size(), 3u);
  std::vector<std::string> labels;
  const std::vector<float> input = domainInput(800, 1.0f, 23);
  for (const lv2host::Preset& preset : presets) {
    EXPECT_FALSE(preset.label.empty()) << preset.uri;
    labels.push_back(preset.label);
    std::vector<std::string> symbols;
    Settings s;
    for (const auto& [symbol, value] : preset.values) {
      symbols.push_back(symbol);
      const Host::Range range = host.range(symbol.c_str());
      EXPECT_GE(value, range.minimum) << preset.label << " " << symbol;
      EXPECT_LE(value, range.maximum) << preset.label << " " << symbol;
      if (symbol == "amount") s.amount = value;
      else if (symbol == "gain") s.gainDb = value;
      else if (symbol == "invert") s.invert = value;
      else if (symbol == "mode") s.mode = value;
    }
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(symbols, (std::vector<std::string>{"amount", "gain", "invert", "mode"})) << preset.label;
    const Outputs out = host.render(jobOf(input, s));
    EXPECT_EQ(firstMismatch(input, s, out), -1) << preset.label;
  }
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(std::adjacent_find(labels.begin(), labels.end()), labels.end()) << "two presets share a label";
}

} // namespace

// A control port connected to nothing (again, or never) reads as unconnected: the engine keeps
// the last good value, or the default before any. Bit for bit what a host gives that held the
// port at that value all along.
TEST(DawForm, AControlPortConnectedToNothingKeepsItsLastValue) {
  const std::vector<float> input = domainInput(2048, 1.0f, 33);
  struct Case {
    const char* what;
    float first; // the port's value in the first block, before it is connected to nothing
    bool connectedFirst;
    float kept; // what the port then acts as
  };
  const Case cases[] = {{"mix at 50, then nothing", 50.0f, true, 50.0f},
                        {"mix never connected, then nothing", 0.0f, false, 100.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float amount = 0.4f, gain = -3.0f, mixValue = c.first, keptValue = c.kept;
    std::vector<float> got(2 * input.size()), want(2 * input.size());
    Host used(bundle, lv2host::dawFormUri);
    Host held(bundle, lv2host::dawFormUri);
    for (Host* h : {&used, &held}) {
      h->connect("amount", &amount);
      h->connect("gain", &gain);
      h->connect("input", const_cast<float*>(input.data()));
    }
    if (c.connectedFirst) used.connect("mix", &mixValue);
    held.connect("mix", &keptValue);
    used.activate();
    held.activate();
    for (size_t half = 0; half < 2; ++half) {
      const size_t at = half * input.size() / 2;
      if (half == 1) used.connect("mix", nullptr);
      used.connect("out_left", got.data() + at);
      used.connect("out_right", got.data() + input.size() + at);
      held.connect("out_left", want.data() + at);
      held.connect("out_right", want.data() + input.size() + at);
      used.connect("input", const_cast<float*>(input.data()) + at);
      held.connect("input", const_cast<float*>(input.data()) + at);
      used.run(static_cast<uint32_t>(input.size() / 2));
      held.run(static_cast<uint32_t>(input.size() / 2));
    }
    EXPECT_TRUE(sameBits(got, want));
  }
}
