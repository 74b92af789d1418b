// The plugins' passes over whole buffers, each set (SSE2, and AVX and AVX-512 where the CPU has them)
// against the plain one-sample-at-a-time form, bit for bit, over lengths that cover whole
// groups, tails and none, in place and not, on the samples where bits matter: both zeros,
// NaNs of several payloads and signs, infinities, denormals and the limit's edges.
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/passes.h"
#include "tests/support/samples.h"
#include "waveshaper/kernels.h"
#include "waveshaper/plugin_kernels.h"

namespace {

using support::bitsOf;

float floatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// cv + control as IEEE defines it, with the CV's NaN, quieted, when both are NaN.
float referenceSum(float cv, float control) {
  if (cv != cv) return floatOf(bitsOf(cv) | 0x00400000u);
  if (control != control) return floatOf(bitsOf(control) | 0x00400000u);
  return cv + control;
}

struct PassSet {
  const char* name;
  const engine::Passes* passes;
};

std::vector<PassSet> passSets() {
  std::vector<PassSet> sets = {{"scalar", &engine::scalarPasses}, {"sse2", &engine::sse2Passes}};
  if (kernels::available(kernels::Path::avx)) sets.push_back({"avx", &engine::avxPasses});
  if (kernels::available(kernels::Path::avx512)) sets.push_back({"avx512", &engine::avx512Passes});
  return sets;
}

// Samples whose bits the passes must keep apart or carry through.
const float kSpecial[] = {0.0f, -0.0f, floatOf(0x7FC00000u), floatOf(0xFFC00001u), floatOf(0x7F800001u),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          floatOf(0x00000001u), floatOf(0x807FFFFFu), 0.5f, -0.5f, 1.0f, -1.0f, 0.49999997f,
                          1.0000001f, -1.0000001f, 3e38f, 0.3f};

// Lengths around every group size and the looks of 32 and 64 samples.
const int32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, 127, 128, 129, 256};

std::vector<float> mixed(int32_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (int32_t i = 0; i < n; ++i) v[i] = kSpecial[(static_cast<uint32_t>(i) * 7u + seed) % std::size(kSpecial)];
  return v;
}

TEST(EnginePasses, SumOfKeepsTheCvsNan) {
  for (const float cv : kSpecial) {
    for (const float control : kSpecial) {
      EXPECT_EQ(bitsOf(kernels::sumOf(cv, control)), bitsOf(referenceSum(cv, control)))
          << "cv bits " << bitsOf(cv) << ", control bits " << bitsOf(control);
    }
  }
}

TEST(EnginePasses, LimitHoldsTheDomainAndKeepsBitsInside) {
  for (const PassSet& set : passSets()) {
    for (const int32_t n : kLengths) {
      for (const float limit : {1.0f, 0.5f}) {
        for (const bool inPlace : {false, true}) {
          SCOPED_TRACE(std::string(set.name) + ", " + std::to_string(n) + " samples, limit " + std::to_string(limit) +
                       (inPlace ? ", in place" : ""));
          const std::vector<float> in = mixed(n, static_cast<uint32_t>(n));
          std::vector<float> out(n, 7.0f);
          if (inPlace) out = in;
          set.passes->limit(inPlace ? out.data() : in.data(), out.data(), n, limit);
          for (int32_t i = 0; i < n; ++i) {
            const float x = in[i];
            const float want = x != x ? 0.0f : x < -limit ? -limit : x > limit ? limit : x;
            ASSERT_EQ(bitsOf(out[i]), bitsOf(want)) << "at " << i << ", sample bits " << bitsOf(x);
          }
        }
      }
    }
  }
}

TEST(EnginePasses, InsideAndCopyInsideTellEverySampleTheLimitWouldChange) {
  for (const PassSet& set : passSets()) {
    for (const int32_t n : kLengths) {
      if (n == 0) continue;
      for (const float limit : {1.0f, 0.5f}) {
        SCOPED_TRACE(std::string(set.name) + ", " + std::to_string(n) + " samples, limit " + std::to_string(limit));
        // Inside throughout, the edges and both zeros among them; then each position in turn
        // gets each sample the limit would change, alone.
        std::vector<float> in(static_cast<size_t>(n));
        const float edges[] = {limit, -limit, 0.0f, -0.0f, 1e-40f, -1e-40f, 0.25f};
        for (int32_t i = 0; i < n; ++i) in[i] = edges[i % 7];
        ASSERT_TRUE(set.passes->inside(in.data(), n, limit));
        std::vector<float> copy(static_cast<size_t>(n) + 1, 7.0f);
        ASSERT_TRUE(set.passes->copyInside(in.data(), copy.data(), n, limit));
        const float outside[] = {std::nextafter(limit, 2.0f), -std::nextafter(limit, 2.0f), INFINITY, -INFINITY,
                                 std::numeric_limits<float>::quiet_NaN(), floatOf(0xFFC00001u)};
        for (int32_t at = 0; at < n; ++at)
          for (const float x : outside) {
            std::vector<float> v = in;
            v[at] = x;
            ASSERT_FALSE(set.passes->inside(v.data(), n, limit)) << "at " << at << ", sample bits " << bitsOf(x);
            ASSERT_FALSE(set.passes->copyInside(v.data(), copy.data(), n, limit)) << "at " << at;
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(bitsOf(copy[i]), bitsOf(v[i])) << "copied at " << i;
            ASSERT_EQ(copy[static_cast<size_t>(n)], 7.0f) << "nothing past the end";
          }
      }
    }
  }
}

// The plugins take the widest set the CPU runs: 512 bits where the kernels take them.
TEST(EnginePasses, TheCpusWidestSetIsChosen) {
  const bool avx = kernels::available(kernels::Path::avx);
  const bool avx512 = kernels::bestChoice().path == kernels::Path::avx512;
  EXPECT_EQ(&engine::passesForThisCpu(),
            avx512 ? &engine::avx512Passes : avx ? &engine::avxPasses : &engine::sse2Passes);
}

} // namespace
