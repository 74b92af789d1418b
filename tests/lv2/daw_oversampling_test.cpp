// The DAW form's oversampling through lilv, in process: the latency it reports for every
// value of the port; its outputs against the chain built here from the oversampler and the
// curve's plain reference, whatever the block split; a change of factor crossfades to the
// new factor warmed, an activation starts from silence; bypass comes delayed by the
// latency, so it lines up.
#include <algorithm>
#include <cstdint>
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

const std::string bundle = OMBRELUNE_LV2_BUNDLE;

struct Settings {
  float amount;
  float gainDb;
  float mode;
  float oversampling;
  float enabled = 1.0f;
};

ControlJob jobOf(const std::vector<float>& input, const Settings& s) {
  ControlJob job;
  job.input = input;
  job.controls = {{"amount", s.amount}, {"gain", s.gainDb}, {"mode", s.mode}, {"enabled", s.enabled},
                  {"oversampling", s.oversampling}};
  return job;
}

using reference::noise;

// What the plugin should give at factor with steady controls: the Input brought up, held
// inside the mode's range, the curve's reference at Level 1 with the Amount, brought down
// times the gain; no delay removed.
Outputs chain(const std::vector<float>& input, const Settings& s, int factor) {
  oversampling::Oversampler o;
  EXPECT_TRUE(o.prepare(factor, static_cast<int32_t>(input.size())));
  const float limit = s.mode >= 0.5f ? 0.5f : 1.0f;
  const auto formula = s.mode >= 0.5f ? reference::Formula::minus6Db : reference::Formula::zeroDb;
  o.up(input.data(), static_cast<int32_t>(input.size()));
  const size_t high = input.size() * static_cast<size_t>(factor);
  std::vector<float> limited(high);
  oversampling::limit(o.upsampled(), limited.data(), high, limit);
  for (size_t k = 0; k < high; ++k) {
    const reference::Pair p = reference::shape(formula, limited[k], s.amount, 1.0f);
    o.shapedLeft()[k] = p.left;
    o.shapedRight()[k] = p.right;
  }
  Outputs out;
  out.left.resize(input.size());
  out.right.resize(input.size());
  const std::vector<float> level(input.size(), decibels::gainOf(s.gainDb));
  o.down(static_cast<int32_t>(input.size()), level.data(), out.left.data(), out.right.data());
  return out;
}

long firstDifference(const Outputs& a, const Outputs& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (support::bitsOf(a.left[i]) != support::bitsOf(b.left[i]) ||
        support::bitsOf(a.right[i]) != support::bitsOf(b.right[i]))
      return static_cast<long>(i);
  return -1;
}

TEST(DawOversampling, LatencyReportedForEveryPortValue) {
  struct Case {
    float port;
    int factor; // the entry it selects
  };
  const Case cases[] = {{1.0f, 1}, {2.0f, 2}, {4.0f, 4}, {8.0f, 8}, {0.0f, 1},  {1.4f, 1},
                        {2.9f, 2}, {3.0f, 4}, {5.9f, 4}, {6.0f, 8}, {100.0f, 8}, {-3.0f, 1}};
  Host host(bundle, lv2host::dawFormUri);
  const std::vector<float> input = noise(300, 1.0f, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port);
    // Each run of no samples too, the first right after activation, as hosts that pre-roll
    // with an empty run to learn the latency do.
    ControlJob job = jobOf(input, {0.5f, 0.0f, 0.0f, c.port});
    job.blocks = {0, 100};
    const Outputs out = host.render(job);
    ASSERT_EQ(out.latency.size(), 6u);
    for (float l : out.latency) EXPECT_EQ(l, static_cast<float>(oversampling::Oversampler::latencyOf(c.factor)));
    if (c.factor == 1) {
      EXPECT_EQ(out.latency[0], 0.0f);
    }
  }
}

// At every factor and block split, the chain's bits; at 1x, the curve's reference itself.
TEST(DawOversampling, OutputsAreTheChainBuiltFromItsParts) {
  const Settings settings[] = {{0.5f, 0.0f, 0.0f, 2.0f}, {-0.9f, -6.0f, 1.0f, 4.0f}, {0.99f, 3.5f, 0.0f, 8.0f},
                               {0.3f, 20.0f, 1.0f, 8.0f}, {-0.6f, -12.25f, 0.0f, 1.0f}};
  const std::vector<uint32_t> blockCases[] = {{4096}, {1}, {7, 1000, 0, 33}};
  Host host(bundle, lv2host::dawFormUri);
  for (const Settings& s : settings)
    for (const std::vector<uint32_t>& blocks : blockCases) {
      SCOPED_TRACE(testing::Message() << s.oversampling << "x, amount " << s.amount << ", mode " << s.mode
                                      << ", first block " << blocks[0]);
      const std::vector<float> input = noise(3000, s.mode >= 0.5f ? 0.5f : 1.0f, 11);
      ControlJob job = jobOf(input, s);
      job.blocks = blocks;
      const Outputs out = host.render(job);
      Outputs want;
      if (s.oversampling == 1.0f) {
        const auto formula = s.mode >= 0.5f ? reference::Formula::minus6Db : reference::Formula::zeroDb;
        for (float x : input) {
          const reference::Pair p = reference::shape(formula, x, s.amount, decibels::gainOf(s.gainDb));
          want.left.push_back(p.left);
          want.right.push_back(p.right);
        }
      } else {
        want = chain(input, s, static_cast<int>(s.oversampling));
      }
      EXPECT_EQ(firstDifference(out, want, 0, input.size()), -1);
    }
}

// Factor f's outputs at steady settings for samples [from, to) of the input, its filters
// started from silence at sample start (before 0 the Input is silence); at 1x the curve's
// reference, which holds nothing.
Outputs pathFrom(const std::vector<float>& input, const Settings& s, int f, long start, size_t from, size_t to) {
  std::vector<float> part;
  for (long i = start; i < static_cast<long>(to); ++i) part.push_back(i < 0 ? 0.0f : input[static_cast<size_t>(i)]);
  Outputs whole;
  if (f == 1) {
    const auto formula = s.mode >= 0.5f ? reference::Formula::minus6Db : reference::Formula::zeroDb;
    for (float x : part) {
      const reference::Pair p = reference::shape(formula, std::min(std::max(x, -1.0f), 1.0f), s.amount,
                                                 decibels::gainOf(s.gainDb));
      whole.left.push_back(p.left);
      whole.right.push_back(p.right);
    }
  } else {
    whole = chain(part, s, f);
  }
  Outputs out;
  const long skip = static_cast<long>(from) - start;
  out.left.assign(whole.left.begin() + skip, whole.left.end());
  out.right.assign(whole.right.begin() + skip, whole.right.end());
  return out;
}

float mixed(float from, float to, size_t i, size_t n) {
  const double w = static_cast<double>(i) / static_cast<double>(n);
  return static_cast<float>(from + (static_cast<double>(to) - from) * w);
}

// A delay moving from `from` to `to` samples over n, at step `first`: the signal on the
// straight line between the two samples around it, in double, rounded once.
float glided(const std::vector<float>& signal, size_t at, int32_t from, int32_t to, size_t first, size_t n) {
  const double delay = from + static_cast<double>(to - from) * static_cast<double>(first) / static_cast<double>(n);
  const size_t whole = static_cast<size_t>(delay);
  const double part = delay - static_cast<double>(whole);
  const double later = signal[at - whole], earlier = signal[at - whole - 1];
  return static_cast<float>(later + (earlier - later) * part);
}

// A change of factor while playing moves over twice 5 ms: the new factor's filters warmed on
// the Input's last samples, its output crossfades with the old one's, the one of less
// latency delayed to the other's; the latency glides from the old one to the new one,
// before the crossfade when it grows, after it when it falls. From then on the new factor
// alone at its own latency, as the port says. Up and down, at every split; a second
// activation gives the first one's bits.
TEST(DawOversampling, ChangeOfFactorCrossfadesToTheWarmedNewFactor) {
  constexpr size_t phase = 240;     // 5 ms at 48 kHz
  constexpr long warmLength = 320;  // the Input samples a new factor is warmed on
  const std::vector<float> input = noise(5000, 1.0f, 21);
  const Settings s{0.7f, -3.0f, 0.0f, 2.0f};
  struct Case {
    std::vector<int> factors; // the first from activation, the others at `at`
    std::vector<size_t> at;
  };
  // The last case chooses 4x while 2x -> 8x still runs: it waits for the end.
  const Case cases[] = {{{2, 4, 2}, {1500, 2800}},
                        {{1, 8, 1}, {1000, 2500}},
                        {{8, 4, 2, 1, 8}, {700, 1600, 2600, 3900}},
                        {{2, 8, 4}, {1000, 1100}}};
  const std::vector<uint32_t> blockCases[] = {{256}, {1}, {8192}, {0, 77, 1000}};
  Host host(bundle, lv2host::dawFormUri);
  for (const Case& c : cases) {
    std::vector<size_t> at = c.at; // where each change starts
    for (size_t k = 1; k < at.size(); ++k) at[k] = std::max(at[k], at[k - 1] + 2 * phase);
    Outputs want;
    std::vector<int32_t> latencyAt(input.size()); // the latency from each sample on
    for (size_t k = 0; k < c.factors.size(); ++k) {
      const size_t from = k == 0 ? 0 : at[k - 1], to = k + 1 < c.factors.size() ? at[k] : input.size();
      const int f = c.factors[k];
      const int32_t now = oversampling::Oversampler::latencyOf(f);
      const Outputs path = pathFrom(input, s, f, k == 0 ? 0 : static_cast<long>(from) - warmLength, from, to);
      for (size_t i = from; i < to; ++i) {
        want.left.push_back(path.left[i - from]);
        want.right.push_back(path.right[i - from]);
        latencyAt[i] = now;
      }
      if (k == 0) continue;
      // Both paths indexed by sample, from before the change on.
      const int old = c.factors[k - 1];
      const int32_t before = oversampling::Oversampler::latencyOf(old);
      const int32_t apart = std::abs(now - before);
      const size_t since = k == 1 ? 0 : at[k - 2];
      const Outputs oldPart = pathFrom(input, s, old, k == 1 ? 0 : static_cast<long>(since) - warmLength, since, from + 2 * phase);
      const Outputs newPart = pathFrom(input, s, f, static_cast<long>(from) - warmLength, from - 8, from + 2 * phase);
      for (int side = 0; side < 2; ++side) {
        std::vector<float> oldPath(since, 0.0f), newPath(from - 8, 0.0f);
        const std::vector<float>& o = side == 0 ? oldPart.left : oldPart.right;
        const std::vector<float>& n = side == 0 ? newPart.left : newPart.right;
        oldPath.insert(oldPath.end(), o.begin(), o.end());
        newPath.insert(newPath.end(), n.begin(), n.end());
        std::vector<float>& out = side == 0 ? want.left : want.right;
        for (size_t j = 0; j < phase; ++j) {
          const size_t first = from + j, second = from + phase + j;
          const bool last = j + 1 == phase;
          if (now > before) {
            out[first] = glided(oldPath, first, 0, apart, j + 1, phase);
            out[second] = last ? newPath[second] : mixed(oldPath[second - apart], newPath[second], j + 1, phase);
          } else {
            out[first] = last ? newPath[first - apart] : mixed(oldPath[first], newPath[first - apart], j + 1, phase);
            out[second] = glided(newPath, second, apart, 0, j + 1, phase);
          }
          latencyAt[first] = std::max(before, now);
          latencyAt[second] = last ? now : std::max(before, now);
        }
      }
    }
    for (const std::vector<uint32_t>& blocks : blockCases) {
      SCOPED_TRACE(testing::Message() << "factors from " << c.factors[0] << "x, first block " << blocks[0]);
      ControlJob job = jobOf(input, {s.amount, s.gainDb, s.mode, static_cast<float>(c.factors[0])});
      job.blocks = blocks;
      for (size_t k = 1; k < c.factors.size(); ++k)
        job.changes.push_back(Change{c.at[k - 1], "oversampling", static_cast<float>(c.factors[k])});
      const Outputs out = host.render(job);
      EXPECT_EQ(firstDifference(out, want, 0, input.size()), -1);
      // After a run, the latency of its last sample; after an empty one, of the next.
      for (size_t r = 0; r < out.runEnds.size(); ++r) {
        const bool empty = r == 0 ? out.runEnds[0] == 0 : out.runEnds[r] == out.runEnds[r - 1];
        const size_t sample = empty ? out.runEnds[r] : out.runEnds[r] - 1;
        ASSERT_EQ(out.latency[r], static_cast<float>(latencyAt[sample])) << "run ending at " << out.runEnds[r];
      }
      const Outputs again = host.render(job);
      EXPECT_EQ(firstDifference(out, again, 0, input.size()), -1);
    }
  }
}

// Bypassed while oversampling, both outputs are the Input delayed by the reported latency.
TEST(DawOversampling, BypassIsTheInputDelayedByTheLatency) {
  const std::vector<float> input = noise(2000, 1.0f, 8);
  Host host(bundle, lv2host::dawFormUri);
  for (float factor : {2.0f, 4.0f, 8.0f}) {
    SCOPED_TRACE(testing::Message() << factor << "x");
    ControlJob job = jobOf(input, {0.5f, 0.0f, 0.0f, factor, 0.0f});
    job.blocks = {3, 500};
    const Outputs out = host.render(job);
    const size_t latency = static_cast<size_t>(oversampling::Oversampler::latencyOf(static_cast<int>(factor)));
    ASSERT_GT(latency, 0u);
    for (size_t i = 0; i < input.size(); ++i) {
      const float want = i < latency ? 0.0f : input[i - latency];
      ASSERT_EQ(support::bitsOf(out.left[i]), support::bitsOf(want)) << i;
      ASSERT_EQ(support::bitsOf(out.right[i]), support::bitsOf(want)) << i;
    }
  }
}

} // namespace
