// The oversampler's filters as they run: their response against the stopband and passband
// they were designed for, their delay against the latency they answer, and every path and
// every way of cutting a stream into blocks against the scalar path with the stream whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "oversampling/oversampler.h"
#include "tests/support/samples.h"

namespace {

using oversampling::Oversampler;
using oversampling::Path;

const int FACTORS[] = {2, 4, 8, 16};
constexpr double pi = 3.14159265358979323846;

using support::bitsOf;

// Up, then the high-rate samples as they are on both outputs, then down, with Level level.
struct Through {
  std::vector<float> high; // what up() gave
  std::vector<float> left, right;
};

Through runThrough(Oversampler& o, const std::vector<float>& in, const std::vector<float>& level,
                   const std::vector<int32_t>& cuts, bool mirrorRight = false) {
  Through t;
  const int f = o.factor();
  t.left.resize(in.size());
  t.right.resize(in.size());
  size_t done = 0, c = 0;
  while (done < in.size()) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(cuts[c++ % cuts.size()], in.size() - done));
    o.up(in.data() + done, n);
    const size_t high = static_cast<size_t>(n) * static_cast<size_t>(f);
    t.high.insert(t.high.end(), o.upsampled(), o.upsampled() + high);
    for (size_t i = 0; i < high; ++i) {
      o.shapedLeft()[i] = o.upsampled()[i];
      // The right output differs from the left, so lanes cannot stand in for each other.
      o.shapedRight()[i] = mirrorRight ? -0.5f * o.upsampled()[i] : o.upsampled()[i] * o.upsampled()[i];
    }
    o.down(n, level.data() + done, t.left.data() + done, t.right.data() + done);
    done += static_cast<size_t>(n);
  }
  return t;
}

// |sum h[m] e^{-i 2 pi f m / rate}| for each f.
std::vector<double> magnitudes(const std::vector<double>& h, double rate, const std::vector<double>& freqs) {
  std::vector<double> out;
  for (double f : freqs) {
    const double w = 2 * pi * f / rate;
    const double cw = std::cos(w), sw = std::sin(w);
    double re = 0, im = 0, c = 1, s = 0; // e^{-i w m} by rotation
    for (double tap : h) {
      re += tap * c;
      im -= tap * s;
      const double nc = c * cw - s * sw;
      s = s * cw + c * sw;
      c = nc;
    }
    out.push_back(std::hypot(re, im));
  }
  return out;
}

// Frequencies below rate * factor / 2 whose images or aliases land in 0-20 kHz at rate.
std::vector<double> stopband(double rate, int factor) {
  std::vector<double> f;
  const double top = rate * factor / 2;
  for (int m = 1; m * rate - 20000 < top; ++m)
    for (int i = 0; i <= 400; ++i) {
      const double x = m * rate - 20000 + 40000.0 * i / 400;
      if (x <= top) f.push_back(x);
    }
  return f;
}

std::vector<double> passband() {
  std::vector<double> f;
  for (int i = 0; i <= 200; ++i) f.push_back(20000.0 * i / 200);
  return f;
}

// The up chain's impulse response at the high rate, over its gain (the factor); the down
// chain's as one filter at the high rate, from an impulse at each high-rate phase.
void impulseResponses(int factor, std::vector<double>* upResponse, std::vector<double>* downResponse) {
  const size_t base = 1024;
  Oversampler o;
  ASSERT_TRUE(o.prepare(factor, static_cast<int32_t>(base)));
  ASSERT_TRUE(o.usePath(Path::scalar));
  std::vector<float> in(base, 0.0f), out(base), level(base, 1.0f), spare(base);
  in[0] = 1.0f;
  o.up(in.data(), static_cast<int32_t>(base));
  upResponse->assign(o.upsampled(), o.upsampled() + base * static_cast<size_t>(factor));
  for (double& h : *upResponse) h /= factor;
  downResponse->assign(base * static_cast<size_t>(factor), 0.0);
  for (int phase = 0; phase < factor; ++phase) {
    o.clear();
    std::fill_n(o.shapedLeft(), base * static_cast<size_t>(factor), 0.0f);
    std::fill_n(o.shapedRight(), base * static_cast<size_t>(factor), 0.0f);
    o.shapedLeft()[phase] = 1.0f;
    o.down(static_cast<int32_t>(base), level.data(), out.data(), spare.data());
    // Output n holds the filter's tap at n * factor + (factor - 1) - phase, less the odd
    // phase's offset of factor - 1, which only shifts the response.
    for (size_t n = 0; n + 1 < base; ++n) (*downResponse)[n * static_cast<size_t>(factor) + static_cast<size_t>(factor - 1 - phase)] = out[n];
  }
}

TEST(OversamplingResponse, StopbandAndPassbandAtEveryFactorAndRate) {
  for (int factor : FACTORS) {
    std::vector<double> up, down;
    impulseResponses(factor, &up, &down);
    for (double rate : {44100.0, 48000.0}) {
      SCOPED_TRACE(testing::Message() << factor << "x at " << rate << " Hz");
      const double high = rate * factor;
      const std::vector<double> stop = stopband(rate, factor), pass = passband();
      for (const std::vector<double>* h : {&up, &down}) {
        double worst = 0;
        for (double m : magnitudes(*h, high, stop)) worst = std::max(worst, m);
        EXPECT_LE(20 * std::log10(worst), -100.0) << (h == &up ? "up" : "down");
      }
      const std::vector<double> pu = magnitudes(up, high, pass), pd = magnitudes(down, high, pass);
      for (size_t i = 0; i < pass.size(); ++i) {
        EXPECT_NEAR(20 * std::log10(pu[i]), 0.0, 0.01) << "up at " << pass[i] << " Hz";
        EXPECT_NEAR(20 * std::log10(pd[i]), 0.0, 0.01) << "down at " << pass[i] << " Hz";
        EXPECT_NEAR(20 * std::log10(pu[i] * pd[i]), 0.0, 0.01) << "both at " << pass[i] << " Hz";
      }
    }
  }
}

// A low tone through up and down with nothing between: delayed by the latency and its
// fraction, and by nothing else.
TEST(OversamplingResponse, DelayIsTheLatencyAnswered) {
  for (int factor : FACTORS) {
    SCOPED_TRACE(testing::Message() << factor << "x");
    const size_t n = 44100;
    const double f = 441.0; // a whole number of periods in n
    std::vector<float> in(n), level(n, 1.0f);
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(0.5 * std::sin(2 * pi * f * static_cast<double>(i) / 44100.0));
    Oversampler o;
    ASSERT_TRUE(o.prepare(factor, 512));
    const Through t = runThrough(o, in, level, {512});
    // Phase of the output against the input over the last half second, past the onset.
    double ri = 0, ii = 0, ro = 0, io = 0;
    for (size_t i = n / 2; i < n; ++i) {
      const double w = 2 * pi * f * static_cast<double>(i) / 44100.0;
      ri += in[i] * std::cos(w), ii += in[i] * std::sin(w);
      ro += t.left[i] * std::cos(w), io += t.left[i] * std::sin(w);
    }
    const double lag = std::remainder(std::atan2(ii, ri) - std::atan2(io, ro), 2 * pi);
    const double delay = -lag / (2 * pi * f / 44100.0);
    EXPECT_NEAR(delay, o.latency() + o.latencyFraction(), 0.002);
    EXPECT_EQ(o.latency(), Oversampler::latencyOf(factor));
    EXPECT_GT(o.latency(), 0);
    EXPECT_LE(std::fabs(o.latencyFraction()), 0.5);
  }
}

TEST(Oversampler, OnlyFactorsWithStagesArePrepared) {
  struct Case {
    int factor;
    int32_t maxBlock;
    bool prepared;
  };
  const Case cases[] = {{1, 64, false}, {0, 64, false}, {3, 64, false}, {32, 64, false}, {-2, 64, false},
                        {2, 0, false},  {2, 1, true},   {4, 64, true},  {8, 4096, true}, {16, 64, true}};
  for (const Case& c : cases) {
    Oversampler o;
    EXPECT_EQ(o.prepare(c.factor, c.maxBlock), c.prepared) << c.factor << "x, " << c.maxBlock;
    EXPECT_EQ(o.prepared(), c.prepared);
    EXPECT_EQ(o.factor(), c.prepared ? c.factor : 0);
    if (!c.prepared) {
      EXPECT_EQ(o.latency(), 0);
    }
  }
  EXPECT_EQ(Oversampler::latencyOf(1), 0);
  EXPECT_EQ(Oversampler::latencyFractionOf(1), 0.0);
}

// WebAssembly's path exists only in a WebAssembly build: a native one refuses it and keeps its path.
TEST(Oversampler, NativeBuildsHaveNoWebAssemblyPath) {
  EXPECT_FALSE(oversampling::available(Path::simd128));
  EXPECT_NE(oversampling::bestPath(), Path::simd128);
  Oversampler o;
  ASSERT_TRUE(o.prepare(4, 64));
  const Path before = o.path();
  EXPECT_FALSE(o.usePath(Path::simd128));
  EXPECT_EQ(o.path(), before);
}

// Noise at full scale, a silence long enough for the flushes to reach zero, tiny and
// subnormal floats, then noise again.
std::vector<float> testSignal(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    if (i < n / 4 || i >= n / 2) v[i] = noise(random);
    else if (i < n / 4 + n / 8) v[i] = 0.0f;
    else v[i] = (i % 3 == 0 ? 1e-40f : -3e-39f) * static_cast<float>(i % 7);
  }
  return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b, std::string* where) {
  if (a.size() != b.size()) {
    *where = "sizes differ";
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i)
    if (bitsOf(a[i]) != bitsOf(b[i])) {
      *where = "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
      return false;
    }
  return true;
}

// Every path and every way of cutting the stream gives the scalar path's bits with the
// stream whole, on both outputs, at every factor.
TEST(OversamplingPaths, EveryPathAndCuttingGivesTheSameBits) {
  const size_t n = 6000;
  const std::vector<float> in = testSignal(n, 17);
  std::vector<float> level(n);
  for (size_t i = 0; i < n; ++i) level[i] = i % 1000 < 500 ? 0.7f : -1.3f + 0.001f * static_cast<float>(i % 13);
  const std::vector<std::vector<int32_t>> cuttings = {{1}, {7}, {15, 16, 17}, {64}, {1000, 1, 3}};
  for (int factor : FACTORS) {
    Oversampler reference;
    ASSERT_TRUE(reference.prepare(factor, static_cast<int32_t>(n)));
    ASSERT_TRUE(reference.usePath(Path::scalar));
    const Through whole = runThrough(reference, in, level, {static_cast<int32_t>(n)});
    for (Path path : {Path::scalar, Path::sse2, Path::avx}) {
      if (!oversampling::available(path)) continue;
      for (const std::vector<int32_t>& cuts : cuttings) {
        SCOPED_TRACE(testing::Message() << factor << "x, " << oversampling::nameOf(path) << ", blocks from " << cuts[0]);
        Oversampler o;
        ASSERT_TRUE(o.prepare(factor, 1000));
        ASSERT_TRUE(o.usePath(path));
        const Through t = runThrough(o, in, level, cuts);
        std::string where;
        EXPECT_TRUE(sameBits(t.high, whole.high, &where)) << "up: " << where;
        EXPECT_TRUE(sameBits(t.left, whole.left, &where)) << "left: " << where;
        EXPECT_TRUE(sameBits(t.right, whole.right, &where)) << "right: " << where;
      }
    }
  }
}

// The filters' tails end in exact zeros, through the flushes, rather than in subnormals;
// clear() and a fresh object give the same bits; a NaN leaves the filters within a few
// flushes.
TEST(OversamplingState, SilenceEndsInZerosClearForgetsNanPasses) {
  for (int factor : FACTORS) {
    SCOPED_TRACE(testing::Message() << factor << "x");
    const size_t n = 8000;
    std::vector<float> in = testSignal(n, 5), level(n, 1.0f);
    std::fill(in.begin() + 1000, in.begin() + 5000, 0.0f);
    Oversampler o;
    ASSERT_TRUE(o.prepare(factor, 256));
    const Through first = runThrough(o, in, level, {256});
    for (size_t i = 4200; i < 5000; ++i) {
      ASSERT_EQ(bitsOf(first.left[i]), 0u) << "left " << i;
      ASSERT_EQ(bitsOf(first.right[i]), 0u) << "right " << i;
    }
    for (size_t i = 4200 * static_cast<size_t>(factor); i < 5000 * static_cast<size_t>(factor); ++i)
      ASSERT_EQ(bitsOf(first.high[i]), 0u) << "high " << i;

    o.clear();
    const Through again = runThrough(o, in, level, {256});
    std::string where;
    EXPECT_TRUE(sameBits(again.left, first.left, &where)) << where;

    std::vector<float> poisoned = in;
    poisoned[6001] = std::numeric_limits<float>::quiet_NaN();
    poisoned[6500] = std::numeric_limits<float>::infinity();
    o.clear();
    const Through t = runThrough(o, poisoned, level, {256});
    EXPECT_TRUE(std::isnan(t.left[6001 + static_cast<size_t>(o.latency())]));
    for (size_t start : {6001u, 6500u})
      for (size_t i = start + 64; i < start + 400; ++i) {
        ASSERT_TRUE(std::isfinite(t.left[i])) << i;
        ASSERT_TRUE(std::isfinite(t.right[i])) << i;
      }
  }
}

} // namespace
