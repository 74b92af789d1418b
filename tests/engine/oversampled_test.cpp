// The oversampled chain for whole signals: with the kernels as its curve it is the engine's
// oversampled path with the filters' delay removed, bit for bit; any block length gives the
// same bits; the run-out after the Input gives the last latency() samples; what cannot be
// made says so.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/oversampled.h"
#include "tests/support/reference.h"
#include "tests/support/samples.h"
#include "waveshaper/decibels.h"

namespace {

using support::bitsOf;

struct Rendered {
  std::vector<float> left, right;
};

// The whole input through the chain in blocks of block, the run-out appended.
Rendered render(int factor, bool minus6Db, float amount, float level, const std::vector<float>& input, int32_t block) {
  engine::Oversampled chain(factor, block, minus6Db);
  EXPECT_TRUE(chain.prepared());
  engine::KernelCurve curve(minus6Db ? kernels::Formula::minus6Db : kernels::Formula::zeroDb, block * factor);
  EXPECT_TRUE(curve.prepared());
  Rendered out;
  const auto take = [&] {
    out.left.insert(out.left.end(), chain.left(), chain.left() + chain.ready());
    out.right.insert(out.right.end(), chain.right(), chain.right() + chain.ready());
  };
  for (size_t done = 0; done < input.size();) {
    const int32_t count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), input.size() - done));
    for (int32_t i = 0; i < count; ++i) {
      chain.input()[i] = input[done + static_cast<size_t>(i)];
      chain.amount()[i] = amount;
      chain.level()[i] = level;
    }
    chain.run(count, curve);
    take();
    done += static_cast<size_t>(count);
  }
  chain.finishInput(amount, level, curve);
  take();
  return out;
}

using reference::noise;

struct Case {
  int factor;
  bool minus6Db;
  float amount;
  float gainDb;
};

TEST(OversampledChain, IsTheEnginesPathWithoutItsDelayForAnyBlock) {
  const Case cases[] = {{2, false, 0.3f, -6.0206f}, {4, true, -0.7f, 3.0f}, {8, false, 0.95f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.factor) + "x" + (c.minus6Db ? ", -6dB" : ", 0dB"));
    // Inside the domain, where the engine's Input limit changes no bit.
    const std::vector<float> input = noise(3000, c.minus6Db ? 0.5f : 1.0f, 7 + static_cast<uint64_t>(c.factor));
    const float level = decibels::gainOf(c.gainDb);
    const Rendered chain = render(c.factor, c.minus6Db, c.amount, level, input, 1024);
    ASSERT_EQ(chain.left.size(), input.size());

    // The engine, steady from activation, with latency() samples of silence after the Input.
    auto e = std::make_unique<engine::Engine>(48000.0);
    e->activate();
    engine::Controls controls;
    controls.amount = c.amount;
    controls.gainDb = c.gainDb;
    controls.mode = c.minus6Db ? 1.0f : 0.0f;
    controls.oversampling = static_cast<float>(c.factor);
    e->process(controls, nullptr, nullptr, nullptr, 0);
    const size_t latency = static_cast<size_t>(e->latency());
    ASSERT_GT(latency, 0u);
    std::vector<float> in(input), left(input.size() + latency), right(input.size() + latency);
    in.resize(input.size() + latency, 0.0f);
    e->process(controls, in.data(), left.data(), right.data(), static_cast<uint32_t>(in.size()));
    for (size_t i = 0; i < input.size(); ++i) {
      ASSERT_EQ(bitsOf(chain.left[i]), bitsOf(left[i + latency])) << "sample " << i;
      ASSERT_EQ(bitsOf(chain.right[i]), bitsOf(right[i + latency])) << "sample " << i;
    }

    for (int32_t block : {1, 5, 64, 333}) {
      const Rendered other = render(c.factor, c.minus6Db, c.amount, level, input, block);
      ASSERT_EQ(other.left.size(), input.size()) << "block " << block;
      for (size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(bitsOf(other.left[i]), bitsOf(chain.left[i])) << "block " << block << ", sample " << i;
        ASSERT_EQ(bitsOf(other.right[i]), bitsOf(chain.right[i])) << "block " << block << ", sample " << i;
      }
    }
  }
}

TEST(OversampledChain, ShorterThanTheDelayStillGivesEverySample) {
  const std::vector<float> input = {0.5f, -0.25f};
  const Rendered out = render(8, false, 0.5f, 1.0f, input, 1024);
  ASSERT_EQ(out.left.size(), input.size());
  // Something of the Input came through, delayed and all.
  EXPECT_NE(out.left[0] + out.left[1], 0.0f);
}

TEST(OversampledChain, AFactorWithoutAnOversamplerIsNotPrepared) {
  for (int factor : {0, 1, 3, 32}) {
    engine::Oversampled chain(factor, 64, false);
    EXPECT_FALSE(chain.prepared()) << factor;
  }
  engine::Oversampled chain(16, 64, true);
  EXPECT_TRUE(chain.prepared());
}

} // namespace
