// The DAW form's oversampling through lilv, in process: the latency it reports for every
// value of the port; its outputs against the chain built here from the oversampler and the
// curve's plain reference, whatever the block split; a change of factor and an activation
// start from silence; bypass comes delayed by the latency, so it lines up.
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

std::vector<float> noise(size_t n, float limit, uint64_t seed) {
  reference::Random random(seed);
  std::vector<float> v(n);
  for (float& x : v) x = random.uniform(-limit, limit);
  return v;
}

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
    ControlJob job = jobOf(input, {0.5f, 0.0f, 0.0f, c.port});
    job.blocks = {100};
    const Outputs out = host.render(job);
    ASSERT_EQ(out.latency.size(), 3u);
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

// From a change of factor on, the new factor's outputs as from a fresh start at that sample;
// a second activation gives the first one's bits.
TEST(DawOversampling, ChangeOfFactorAndActivationStartFromSilence) {
  const std::vector<float> input = noise(4000, 1.0f, 21);
  const Settings s{0.7f, 0.0f, 0.0f, 2.0f};
  Host host(bundle, lv2host::dawFormUri);
  ControlJob job = jobOf(input, s);
  job.blocks = {256};
  job.changes = {Change{1500, "oversampling", 4.0f}, Change{2800, "oversampling", 2.0f}};
  const Outputs out = host.render(job);
  const Outputs again = host.render(job);
  EXPECT_EQ(firstDifference(out, again, 0, input.size()), -1);
  struct Stretch {
    size_t from, to;
    int factor;
  };
  for (const Stretch& st : {Stretch{0, 1500, 2}, Stretch{1500, 2800, 4}, Stretch{2800, 4000, 2}}) {
    SCOPED_TRACE(testing::Message() << st.factor << "x from " << st.from);
    const std::vector<float> part(input.begin() + static_cast<long>(st.from), input.begin() + static_cast<long>(st.to));
    const Outputs fresh = chain(part, s, st.factor);
    Outputs shifted;
    shifted.left.assign(out.left.begin() + static_cast<long>(st.from), out.left.begin() + static_cast<long>(st.to));
    shifted.right.assign(out.right.begin() + static_cast<long>(st.from), out.right.begin() + static_cast<long>(st.to));
    EXPECT_EQ(firstDifference(shifted, fresh, 0, part.size()), -1);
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
