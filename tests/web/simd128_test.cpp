// The WebAssembly SIMD paths of the kernels and the oversampler against their scalar paths, in
// a WebAssembly build of the engine's code, run under Node: every sample compared as a bit
// pattern, over tables of counts, offsets, cuttings and special values. A NaN matches any NaN
// (support::sameSample): WebAssembly leaves a NaN's payload and sign to the engine, on either
// path. The scalar path is held to the test's own reference too, so both cannot drift together.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "oversampling/oversampler.h"
#include "tests/support/reference.h"
#include "tests/support/samples.h"
#include "waveshaper/kernels.h"

namespace {

using kernels::Formula;
using support::bitsOf;
using support::floatOf;
using support::kGuardBits;
using support::hex;
using support::sameSample;

// ---- Kernels ---------------------------------------------------------------------------------

struct Signals {
  std::vector<float> input, amount, level;
  int32_t size() const { return static_cast<int32_t>(input.size()); }
  void push(float x, float a, float l) {
    input.push_back(x);
    amount.push_back(a);
    level.push_back(l);
  }
};

Signals noise(int32_t n, uint64_t seed, bool constantAmount) {
  reference::Random random(seed);
  Signals sig;
  const float knob = random.uniform(-0.95f, 0.95f);
  for (int32_t i = 0; i < n; ++i) {
    const float x = random.uniform(-1.5f, 1.5f);
    const float a = constantAmount ? knob : random.uniform(-0.95f, 0.95f);
    sig.push(x, a, random.uniform(-2.0f, 2.0f));
  }
  return sig;
}

const float specialValues[] = {0.0f,    -0.0f,     floatOf(1),           floatOf(0x80000001u), floatOf(0x007FFFFFu),
                               FLT_MIN, 0.25f,     -0.5f,                1.0f,                 -1.0f,
                               2.0f,    FLT_MAX,   -FLT_MAX,             INFINITY,             -INFINITY,
                               NAN,     -NAN,      floatOf(0x7FC12345u), floatOf(0x7F812345u)};
const float specialAmounts[] = {0.0f,  -0.0f, 0.5f,  -0.5f, 1.0f,     -1.0f,     std::nextafter(1.0f, 0.0f),
                                1.5f,  -1.5f, 9.99f, -9.99f, INFINITY, -INFINITY, NAN,
                                floatOf(0xFFC0ABCDu), floatOf(1),   FLT_MAX};
const float specialLevels[] = {1.0f, -1.0f, 0.0f, -0.0f, 0.5f, 10.0f, INFINITY, -INFINITY, NAN, floatOf(3), FLT_MAX};

constexpr int32_t guardSamples = 8;
enum Buffer { INPUT, AMOUNT, LEVEL, OUT_LEFT, OUT_RIGHT };

// Every buffer of one run, guard samples on both sides of the stretch.
using Buffers = std::array<std::vector<float>, 5>;

Buffers runPath(kernels::Path path, Formula formula, const Signals& sig, int32_t offset) {
  const size_t length = static_cast<size_t>(guardSamples + offset + sig.size() + guardSamples);
  Buffers b;
  for (auto& buffer : b) buffer.assign(length, floatOf(kGuardBits));
  const std::vector<float>* inputs[] = {&sig.input, &sig.amount, &sig.level};
  for (int k = 0; k < 3; ++k) std::copy(inputs[k]->begin(), inputs[k]->end(), b[k].begin() + guardSamples + offset);
  auto at = [&](int k) { return b[k].data() + guardSamples + offset; };
  kernels::shapeWith(path, formula,
                     kernels::Stretch{at(INPUT), at(AMOUNT), at(LEVEL), at(OUT_LEFT), at(OUT_RIGHT), sig.size()});
  return b;
}

// The SIMD path gives the scalar path's outputs, and the scalar path the reference's; both
// leave the guards and the inputs as they were.
void expectSameAsScalar(const Signals& sig, int32_t offset, const std::string& what) {
  for (Formula formula : {Formula::zeroDb, Formula::minus6Db}) {
    const bool zeroDb = formula == Formula::zeroDb;
    const std::string name = what + (zeroDb ? ", 0dB" : ", -6dB");
    const Buffers simd = runPath(kernels::Path::simd128, formula, sig, offset);
    const Buffers scalar = runPath(kernels::Path::scalar, formula, sig, offset);
    for (int k = INPUT; k <= LEVEL; ++k)
      EXPECT_EQ(0, std::memcmp(simd[k].data(), scalar[k].data(), simd[k].size() * sizeof(float)))
          << name << ": an input buffer was written";
    int reported = 0;
    for (size_t j = 0; j < simd[OUT_LEFT].size() && reported < 5; ++j) {
      const int32_t i = static_cast<int32_t>(j) - guardSamples - offset;
      reference::Pair expected{floatOf(kGuardBits), floatOf(kGuardBits)};
      if (i >= 0 && i < sig.size())
        expected = reference::shape(zeroDb ? reference::Formula::zeroDb : reference::Formula::minus6Db, sig.input[i],
                                    sig.amount[i], sig.level[i]);
      const bool ok = sameSample(expected.left, scalar[OUT_LEFT][j]) &&
                      sameSample(expected.right, scalar[OUT_RIGHT][j]) &&
                      sameSample(scalar[OUT_LEFT][j], simd[OUT_LEFT][j]) &&
                      sameSample(scalar[OUT_RIGHT][j], simd[OUT_RIGHT][j]);
      if (ok) continue;
      ++reported;
      ADD_FAILURE() << name << ", sample " << i << " (input " << hex(i >= 0 && i < sig.size() ? sig.input[i] : 0.0f)
                    << ")\n  left  simd128 " << hex(simd[OUT_LEFT][j]) << ", scalar " << hex(scalar[OUT_LEFT][j])
                    << ", reference " << hex(expected.left) << "\n  right simd128 " << hex(simd[OUT_RIGHT][j])
                    << ", scalar " << hex(scalar[OUT_RIGHT][j]) << ", reference " << hex(expected.right);
    }
  }
}

// Every count through the constant-Amount pairs, the streaming loop and each tail length, at
// every offset from an aligned start.
TEST(Simd128Kernels, EveryCountAndOffset) {
  std::vector<int32_t> counts;
  for (int32_t n = 0; n <= 33; ++n) counts.push_back(n);
  for (int32_t n : {64, 255, 1024, 4099}) counts.push_back(n);
  for (bool constant : {false, true})
    for (int32_t n : counts) {
      const Signals sig = noise(n, static_cast<uint64_t>(n) * 2 + constant, constant);
      for (int32_t offset = 0; offset < 4; ++offset)
        expectSameAsScalar(sig, offset,
                           std::string(constant ? "constant" : "streaming") + " amount, count " + std::to_string(n) +
                               ", offset " + std::to_string(offset));
    }
}

// Infinities, signed zeros, subnormals, NaNs and Amounts at and past the poles, every pairing,
// with the Amount streaming and held.
TEST(Simd128Kernels, SpecialValues) {
  Signals streaming;
  for (float x : specialValues)
    for (float a : specialAmounts)
      for (float l : specialLevels) streaming.push(x, a, l);
  expectSameAsScalar(streaming, 1, "special values, streaming");
  for (float a : specialAmounts) {
    Signals held;
    for (float x : specialValues)
      for (float l : specialLevels) held.push(x, a, l);
    expectSameAsScalar(held, 3, "special values, amount " + hex(a));
  }
}

// A held Amount ends at the first sample whose bits differ, wherever it falls in a group.
TEST(Simd128Kernels, AmountHeldButForOneSample) {
  struct Case {
    const char* name;
    float usual, odd;
  };
  const Case cases[] = {{"next float", 0.25f, std::nextafter(0.25f, 1.0f)},
                        {"sign", 0.5f, -0.5f},
                        {"signed zero", 0.0f, -0.0f},
                        {"past the pole", 0.75f, 1.0f}};
  for (const Case& c : cases)
    for (int32_t n : {5, 8, 9, 16, 17, 33, 64})
      for (int32_t at : {0, 3, 4, 7, 8, n - 1}) {
        if (at >= n) continue;
        Signals sig = noise(n, 7u + static_cast<uint64_t>(n), true);
        for (int32_t i = 0; i < n; ++i) {
          sig.amount[i] = i == at ? c.odd : c.usual;
          sig.input[i] = 0.5f + static_cast<float>(i % 7) * 0.0625f; // every factor shows
        }
        expectSameAsScalar(sig, n % 3, std::string(c.name) + " at " + std::to_string(at) + " of " + std::to_string(n));
      }
}

// An output that is an input's buffer still gets the curve of the inputs as they were.
TEST(Simd128Kernels, InPlace) {
  struct Alias {
    const char* name;
    int left, right; // the input buffer each output is, or -1 for its own
  };
  const Alias aliases[] = {{"left is input", INPUT, -1},
                           {"right is input", -1, INPUT},
                           {"left input, right amount", INPUT, AMOUNT},
                           {"left amount, right level", AMOUNT, LEVEL}};
  for (const Alias& alias : aliases)
    for (bool constant : {false, true})
      for (int32_t n : {1, 4, 5, 37, 1024})
        for (Formula formula : {Formula::zeroDb, Formula::minus6Db}) {
          const Signals sig = noise(n, 99u + static_cast<uint64_t>(n), constant);
          const Buffers separate = runPath(kernels::Path::scalar, formula, sig, 0);
          Buffers b{sig.input, sig.amount, sig.level, std::vector<float>(n), std::vector<float>(n)};
          float* left = b[alias.left < 0 ? OUT_LEFT : alias.left].data();
          float* right = b[alias.right < 0 ? OUT_RIGHT : alias.right].data();
          kernels::shapeWith(kernels::Path::simd128, formula,
                             kernels::Stretch{b[INPUT].data(), b[AMOUNT].data(), b[LEVEL].data(), left, right, n});
          for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(sameSample(separate[OUT_LEFT][guardSamples + i], left[i])) << alias.name << ", sample " << i;
            ASSERT_TRUE(sameSample(separate[OUT_RIGHT][guardSamples + i], right[i])) << alias.name << ", sample " << i;
          }
        }
}

TEST(Simd128Kernels, IsTheBestPathAndTheOnlyVectorOne) {
  kernels::useBestPath();
  EXPECT_EQ(kernels::currentPath(), kernels::Path::simd128);
  EXPECT_TRUE(kernels::available(kernels::Path::simd128));
  EXPECT_FALSE(kernels::usePath(kernels::Path::sse2));
  EXPECT_FALSE(kernels::usePath(kernels::Path::avx));
  EXPECT_TRUE(kernels::usePath(kernels::Path::scalar));
  EXPECT_EQ(kernels::currentPath(), kernels::Path::scalar);
  kernels::useBestPath();
  EXPECT_STREQ(kernels::nameOf(kernels::currentPath()), "simd128");
}

// ---- The oversampler -------------------------------------------------------------------------

using oversampling::Oversampler;

struct Through {
  std::vector<float> high, left, right;
};

// Up, a curve of the test's own on both outputs, down, with the stream cut as cuts says.
Through runThrough(Oversampler& o, const std::vector<float>& in, const std::vector<float>& level,
                   const std::vector<int32_t>& cuts) {
  Through t;
  const size_t f = static_cast<size_t>(o.factor());
  t.left.resize(in.size());
  t.right.resize(in.size());
  for (size_t done = 0, c = 0; done < in.size();) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(cuts[c++ % cuts.size()], in.size() - done));
    o.up(in.data() + done, n);
    const size_t high = static_cast<size_t>(n) * f;
    t.high.insert(t.high.end(), o.upsampled(), o.upsampled() + high);
    for (size_t i = 0; i < high; ++i) {
      o.shapedLeft()[i] = o.upsampled()[i];
      o.shapedRight()[i] = o.upsampled()[i] * o.upsampled()[i]; // unlike the left, so lanes cannot swap
    }
    o.down(n, level.data() + done, t.left.data() + done, t.right.data() + done);
    done += static_cast<size_t>(n);
  }
  return t;
}

void expectSameSamples(const std::vector<float>& expected, const std::vector<float>& actual, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_TRUE(sameSample(expected[i], actual[i]))
        << what << ", sample " << i << ": simd128 " << hex(actual[i]) << ", scalar " << hex(expected[i]);
}

// Noise with special values dropped in, silences long enough for the flushes to matter, and a
// Level that changes sign and takes the special values too.
TEST(Simd128Oversampler, EveryFactorAndCuttingGivesTheScalarBits) {
  const size_t n = 5000;
  reference::Random random(17);
  std::vector<float> in(n), level(n);
  for (size_t i = 0; i < n; ++i) {
    in[i] = i % 1700 < 1200 ? random.uniform(-1.2f, 1.2f) : 0.0f;
    level[i] = i % 1000 < 500 ? 0.7f : -1.3f + 0.001f * static_cast<float>(i % 13);
  }
  for (size_t k = 0; k < std::size(specialValues); ++k) {
    in[300 + 211 * k] = specialValues[k];
    level[4000 + 37 * k] = specialValues[k];
  }
  const std::vector<std::vector<int32_t>> cuttings = {{1}, {7}, {15, 16, 17}, {128}, {1000, 1, 3}};
  for (int factor : {2, 4, 8, 16}) {
    Oversampler scalar;
    ASSERT_TRUE(scalar.prepare(factor, static_cast<int32_t>(n)));
    ASSERT_TRUE(scalar.usePath(oversampling::Path::scalar));
    const Through whole = runThrough(scalar, in, level, {static_cast<int32_t>(n)});
    for (const std::vector<int32_t>& cuts : cuttings) {
      const std::string what = std::to_string(factor) + "x, blocks from " + std::to_string(cuts[0]);
      Oversampler simd;
      ASSERT_TRUE(simd.prepare(factor, 1000));
      ASSERT_EQ(simd.path(), oversampling::Path::simd128) << "prepare() takes the best path";
      const Through t = runThrough(simd, in, level, cuts);
      expectSameSamples(whole.high, t.high, what + ", up");
      expectSameSamples(whole.left, t.left, what + ", left");
      expectSameSamples(whole.right, t.right, what + ", right");
    }
  }
}

TEST(Simd128Oversampler, IsTheBestPath) {
  EXPECT_EQ(oversampling::bestPath(), oversampling::Path::simd128);
  EXPECT_TRUE(oversampling::available(oversampling::Path::simd128));
  EXPECT_FALSE(oversampling::available(oversampling::Path::sse2));
  EXPECT_STREQ(oversampling::nameOf(oversampling::Path::simd128), "simd128");
}

// The high-rate Input's limit, four at a time here, against the rule written out: NaN to
// +0.0, held inside [-limit, limit], every value inside kept to the bit.
TEST(Simd128Oversampler, LimitKeepsEveryValueInsideAndHoldsTheRest) {
  std::vector<float> values(std::begin(specialValues), std::end(specialValues));
  for (float v : {0.4999f, 0.5f, 0.5001f, -0.5f, -0.5001f, 0.9999f, -1.0001f}) values.push_back(v);
  for (float bound : {0.5f, 1.0f})
    for (size_t count = 0; count <= values.size(); ++count)
      for (bool inPlace : {false, true}) {
        std::vector<float> in(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
        std::vector<float> out(count + 1, floatOf(kGuardBits));
        float* target = inPlace ? in.data() : out.data();
        const std::vector<float> original = in;
        oversampling::limit(in.data(), target, count, bound);
        for (size_t i = 0; i < count; ++i) {
          const float x = original[i];
          const float expected = std::isnan(x) ? 0.0f : x < -bound ? -bound : x > bound ? bound : x;
          ASSERT_EQ(bitsOf(expected), bitsOf(target[i])) << "limit " << bound << ", count " << count << ", " << hex(x);
        }
        if (!inPlace) ASSERT_EQ(bitsOf(out[count]), kGuardBits) << "written past the end, count " << count;
      }
}

} // namespace
