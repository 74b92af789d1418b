// Mix and Auto gain in the engine: 0 % at 1x is the Input; the dry signal is in phase with
// the shaped one at every factor (a blend of a quiet signal follows the shaped signal's
// response, with no comb); the filters' round trip at 0 %; Auto gain brings the louder
// output of -18 dBFS pink noise to the Input's loudness and leaves the quieter one as it
// was; nothing passes the bounds; any split gives the same bits with both moving.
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

constexpr double pi = 3.14159265358979323846;

Controls controlsOf(float amount, float mode, float oversampling, float mix, float autoGain, float gainDb = 0.0f) {
  Controls c;
  c.amount = amount;
  c.gainDb = gainDb;
  c.mode = mode;
  c.oversampling = oversampling;
  c.mix = mix;
  c.autoGain = autoGain;
  return c;
}

struct Played {
  std::vector<float> left, right;
};

// The input through an engine with steady controls, in 256-sample blocks.
Played play(const Controls& c, const std::vector<float>& input, double rate = 48000.0) {
  auto e = std::make_unique<engine::Engine>(rate);
  e->activate();
  Played out{std::vector<float>(input.size()), std::vector<float>(input.size())};
  for (size_t done = 0; done < input.size(); done += 256) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(256, input.size() - done));
    e->process(c, input.data() + done, out.left.data() + done, out.right.data() + done, n);
  }
  return out;
}

std::vector<float> sine(double frequency, double amplitude, size_t n, double rate = 48000.0) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * i / rate));
  return s;
}

// The amplitude of a sine at frequency in signal[from, end), by least squares on sin and cos.
double amplitudeOf(const std::vector<float>& signal, double frequency, size_t from, double rate = 48000.0) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < signal.size(); ++i) {
    const double s = std::sin(2.0 * pi * frequency * i / rate), c = std::cos(2.0 * pi * frequency * i / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += signal[i] * s;
    yc += signal[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  return std::sqrt(a * a + b * b);
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(Blend, NoMixAtOneTimesIsTheInputTimesTheGain) {
  const std::vector<float> input = reference::noise(3000, 1.0f, 41);
  for (float mode : {0.0f, 1.0f}) {
    for (float gainDb : {0.0f, -6.0206f, 7.5f}) {
      const Played out = play(controlsOf(0.8f, mode, 1.0f, 0.0f, 1.0f, gainDb), input);
      const double level = decibels::gainOf(gainDb);
      const float limit = mode > 0.5f ? 0.5f : 1.0f;
      for (size_t i = 0; i < input.size(); ++i) {
        const float x = std::fmin(std::fmax(input[i], -limit), limit);
        const float expected = static_cast<float>(static_cast<double>(x) * level);
        ASSERT_EQ(bitsOf(out.left[i]), bitsOf(expected)) << "mode " << mode << ", gain " << gainDb << " at " << i;
        ASSERT_EQ(bitsOf(out.right[i]), bitsOf(expected)) << "mode " << mode << ", gain " << gainDb << " at " << i;
      }
    }
  }
}

// At 0 % oversampled, what remains is the filters' round trip: flat in magnitude to within
// 0.0001 dB from 20 Hz to 20 kHz.
TEST(Blend, NoMixOversampledIsTheFiltersRoundTrip) {
  for (float factor : {2.0f, 4.0f, 8.0f}) {
    for (double f : {20.0, 200.0, 1000.0, 5000.0, 10000.0, 15000.0, 20000.0}) {
      const std::vector<float> in = sine(f, 0.5, 24000);
      const Played out = play(controlsOf(0.9f, 0.0f, factor, 0.0f, 0.0f), in);
      const double gain = amplitudeOf(out.left, f, 4800) / 0.5;
      EXPECT_NEAR(db(gain), 0.0, 0.0001) << factor << "x at " << f << " Hz";
      EXPECT_EQ(out.left, out.right);
    }
  }
}

// A quiet sine at 50 %: the curve is nearly straight there, so shaped and dry differ by a
// gain alone if they are in phase, and the blend over the shaped signal is the same at every
// frequency. A dry signal off by as little as the filters' delay would comb.
TEST(Blend, TheDryIsInPhaseWithTheShapedAtEveryFactor) {
  const double freqs[] = {20.0, 100.0, 1000.0, 4000.0, 8000.0, 12000.0, 16000.0, 20000.0};
  for (float factor : {1.0f, 2.0f, 4.0f, 8.0f}) {
    double lowest = 1e9, highest = -1e9;
    for (double f : freqs) {
      const std::vector<float> in = sine(f, 0.001, 24000);
      const Played wet = play(controlsOf(0.5f, 0.0f, factor, 100.0f, 0.0f), in);
      const Played half = play(controlsOf(0.5f, 0.0f, factor, 50.0f, 0.0f), in);
      const double ratio = db(amplitudeOf(half.left, f, 4800) / amplitudeOf(wet.left, f, 4800));
      lowest = std::fmin(lowest, ratio);
      highest = std::fmax(highest, ratio);
    }
    // Small-signal gain 3 at Amount 0.5: (3 + 1) / 2 over 3.
    EXPECT_NEAR(lowest, db(2.0 / 3.0), 0.02) << factor << "x";
    EXPECT_LT(highest - lowest, 0.005) << factor << "x: the blend's response over the shaped one's spreads by "
                                      << highest - lowest << " dB";
  }
}

// Pink noise (Voss-McCartney, 16 rows) at -18 dBFS RMS.
std::vector<float> pinkNoise(size_t n, uint64_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  };
  double rows[16] = {};
  double sum = 0;
  std::vector<double> raw(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned long long k = static_cast<unsigned long long>(i) + 1;
    const int row = __builtin_ctzll(k) & 15;
    sum -= rows[row];
    rows[row] = next();
    sum += rows[row];
    raw[i] = sum + next();
  }
  double power = 0;
  for (double v : raw) power += v * v;
  const double scale = std::pow(10.0, -18.0 / 20.0) / std::sqrt(power / static_cast<double>(n));
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(raw[i] * scale);
  return out;
}

double rmsOf(const std::vector<float>& s, size_t from) {
  double p = 0;
  for (size_t i = from; i < s.size(); ++i) p += static_cast<double>(s[i]) * s[i];
  return std::sqrt(p / static_cast<double>(s.size() - from));
}

TEST(Blend, AutoGainBringsTheLouderOutputToTheInputsLevel) {
  const std::vector<float> pink = pinkNoise(96000, 7);
  const double inputRms = rmsOf(pink, 0);
  for (float mode : {0.0f, 1.0f}) {
    for (float factor : {1.0f, 4.0f}) {
      for (float amount : {-0.95f, -0.7f, -0.3f, 0.1f, 0.5f, 0.8f, 0.95f}) {
        const Played on = play(controlsOf(amount, mode, factor, 100.0f, 1.0f), pink);
        const Played off = play(controlsOf(amount, mode, factor, 100.0f, 0.0f), pink);
        // The output the curve makes louder: Out Left for a positive Amount.
        const std::vector<float>& louder = amount > 0 ? on.left : on.right;
        const std::vector<float>& quieter = amount > 0 ? on.right : on.left;
        const std::vector<float>& quieterOff = amount > 0 ? off.right : off.left;
        const std::string where = "Mode " + std::to_string(mode) + ", " + std::to_string(factor) + "x, Amount " +
                                  std::to_string(amount);
        EXPECT_NEAR(db(rmsOf(louder, 0) / inputRms), 0.0, 1.0) << where;
        EXPECT_EQ(quieter, quieterOff) << where << ": the quieter output is left as it was";
      }
    }
  }
}

// Whatever Mix and Auto gain do, the outputs stay inside Gain times the Mode's range and
// finite, for loud and broken Inputs at the strongest Amounts.
TEST(Blend, NothingPassesTheBounds) {
  std::vector<float> input = reference::noise(4000, 3.0f, 5);
  input[10] = std::nanf("");
  input[11] = INFINITY;
  input[12] = -INFINITY;
  for (float mode : {0.0f, 1.0f}) {
    for (float factor : {1.0f, 2.0f, 8.0f}) {
      for (float amount : {-0.99f, 0.99f}) {
        for (float mix : {0.0f, 35.0f, 100.0f}) {
          const Played out = play(controlsOf(amount, mode, factor, mix, 1.0f, 6.0f), input);
          // Oversampled, the filters may overshoot the range by the figure the README gives.
          const double bound = decibels::gainOf(6.0f) * (mode > 0.5f ? 0.5 : 1.0) * (factor > 1.0f ? 3.8 : 1.0);
          for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
            ASSERT_LE(std::fabs(out.left[i]), bound) << i;
            ASSERT_LE(std::fabs(out.right[i]), bound) << i;
          }
        }
      }
    }
  }
}

TEST(Blend, AnySplitGivesTheOneSampleBitsWithMixAndAutoGainMoving) {
  const Controls start = controlsOf(0.4f, 0.0f, 1.0f, 100.0f, 0.0f);
  Controls a = start, b = start, c = start, d = start, e = start, f = start;
  a.mix = 30.0f;
  b.mix = 30.0f, b.autoGain = 1.0f, b.amount = -0.6f;
  c.mix = 150.0f, c.oversampling = 4.0f;                     // held to 100 %, while the factor changes
  d.mix = std::nanf(""), d.autoGain = 1.0f, d.mode = 1.0f;   // NaN keeps 100 %; Mode crossfades
  e.mix = 0.0f, e.enabled = 0.0f;                            // bypassed meanwhile
  f.mix = 60.0f, f.autoGain = 0.0f, f.oversampling = 8.0f;
  const testengine::Schedule schedule{{{0, start}, {200, a}, {230, b}, {700, c}, {1300, d}, {1320, a},
                                       {2000, e}, {2100, f}, {2500, b}}};
  const std::vector<float> input = reference::noise(3600, 1.1f, 17);
  const testengine::Outputs one = testengine::run(8000.0, schedule, input, {1});
  for (const std::vector<uint32_t>& split : std::vector<std::vector<uint32_t>>{{64}, {4096}, {7, 0, 250}, {1024, 3}}) {
    const testengine::Outputs other = testengine::run(8000.0, schedule, input, split, true);
    const long at = testengine::firstDifference(one, other);
    EXPECT_EQ(at, -1) << "split starting " << split[0] << ": first difference at sample " << at;
  }
}

// The curve a window draws includes the blend: what a steady engine plays.
TEST(Blend, TheCurveIncludesMixAndAutoGain) {
  std::vector<float> inputs;
  for (int i = -250; i <= 250; ++i) inputs.push_back(static_cast<float>(i) / 200.0f);
  const int32_t n = static_cast<int32_t>(inputs.size());
  for (const Controls& c : {controlsOf(0.7f, 0.0f, 1.0f, 40.0f, 1.0f, -3.0f), controlsOf(-0.5f, 1.0f, 1.0f, 0.0f, 0.0f),
                            controlsOf(0.9f, 1.0f, 1.0f, 100.0f, 1.0f)}) {
    const Played played = play(c, inputs);
    std::vector<float> left(inputs.size()), right(inputs.size());
    engine::curveOf(c, inputs.data(), left.data(), right.data(), n);
    EXPECT_EQ(left, played.left) << "Mix " << c.mix;
    EXPECT_EQ(right, played.right) << "Mix " << c.mix;
  }
}

} // namespace
