// The plugins' kernels on every path this CPU runs, against the scalar kernel after the plain
// passes they replace: the sums written out first, the Input copied and told apart. Outputs,
// copies and answers are compared as bit patterns, NaN payloads and signed zeros included,
// and nothing past a stretch may be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/samples.h"
#include "waveshaper/fp_environment.h"
#include "waveshaper/kernels.h"
#include "waveshaper/plugin_kernels.h"

namespace {

using kernels::Formula;
using kernels::Path;
using support::bitsOf;
using support::floatOf;
using support::kGuardBits;

// One whole group of sixteen floats, the width of a 512-bit register, so a full-width store just
// outside a stretch lands in the guard and not beyond the vector.
constexpr int32_t guard = 16;
// Zero, then sizes just below, at and above multiples of 4, 8 and 16, so whole groups and tails
// both run. 250 is fifteen groups of sixteen and a tail of 10.
const int32_t counts[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 250, 256, 1000, 1024};
const float quietNan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// A buffer with guard samples on both sides, to see nothing outside it written. Written as
// bits: a signalling NaN through a 32-bit x87 return would come out quieted.
struct Guarded {
  std::vector<float> samples;
  // The size is count plus a guard at each end, all filled with the guard pattern. With count 0
  // the two guards touch and data() still points into the vector.
  explicit Guarded(int32_t count) : samples(static_cast<size_t>(count + 2 * guard)) {
    for (float& s : samples) std::memcpy(&s, &kGuardBits, sizeof s);
  }
  float* data() { return samples.data() + guard; }
  void expectGuardsKept(const char* what) const {
    // Walks inward from both ends at once. For count 5 the vector has 37 samples: indices 0 to 15
    // and 36 down to 21 are checked, leaving 16 to 20 as the stretch.
    for (int32_t i = 0; i < guard; ++i) {
      EXPECT_EQ(bitsOf(samples[static_cast<size_t>(i)]), kGuardBits) << what << " written before its stretch";
      EXPECT_EQ(bitsOf(samples[samples.size() - 1 - static_cast<size_t>(i)]), kGuardBits)
          << what << " written past its stretch";
    }
  }
};

// The bits of the largest magnitude, NaN skipped, one sample at a time.
uint32_t largestOf(const float* samples, int32_t count) {
  uint32_t largest = 0;
  for (int32_t i = 0; i < count; ++i) {
    // With the sign bit cleared, float patterns order as integers just as their magnitudes do:
    // -0.5f is 0xBF000000 and becomes 0x3F000000.
    const uint32_t bits = bitsOf(samples[i]) & 0x7FFFFFFFu;
    // 0x7F800000 is infinity and counts as a peak; larger patterns are NaN and are skipped. An
    // empty or all-NaN buffer therefore gives 0.
    if (bits <= 0x7F800000u && bits > largest) largest = bits;
  }
  return largest;
}

// Each test runs once per path. A skip in SetUp keeps the test body from running, so fed() is
// called there only for a path this CPU has.
class PluginKernelPaths : public ::testing::TestWithParam<Path> {
protected:
  void SetUp() override {
    if (!kernels::available(GetParam())) GTEST_SKIP() << "this CPU lacks " << kernels::nameOf(GetParam());
  }
  const kernels::PluginKernels& fed() const { return kernels::pluginKernelsOf(GetParam()); }
};

// CV inputs of each kind a host gives: silence, a held value, +0.0 and -0.0 mixed (whose sums
// with a -0.0 control differ in sign), a moving signal, one that moves only late in the
// stretch, and NaNs of two payloads among moving samples.
std::vector<float> cvOf(int kind, int32_t count, std::mt19937& rng) {
  std::uniform_real_distribution<float> any(-0.6f, 0.6f);
  std::vector<float> cv(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    float& v = cv[static_cast<size_t>(i)];
    switch (kind) {
    case 0: v = 0.0f; break;
    case 1: v = 0.25f; break;
    case 2: v = (i % 3 == 0) ? -0.0f : 0.0f; break;
    // The last five samples move and those before them are held: at count 8 the first three are
    // 0.125. At count 5 or less the whole stretch moves.
    case 3: v = any(rng); break;
    case 4: v = i < count - 5 ? 0.125f : any(rng); break;
    // Every seventh sample from index 3 is a NaN, its payload chosen by the index's parity: sample
    // 3 gets 0x7FC00002, sample 10 gets 0x7FC00001. Stretches of three or fewer hold none.
    default: v = i % 7 == 3 ? floatOf(0x7FC00001u + static_cast<uint32_t>(i % 2)) : any(rng); break;
    }
  }
  return cv;
}

TEST_P(PluginKernelPaths, SummedEqualsTheKernelsOnTheSums) {
  FloatingPointGuard fp;
  std::mt19937 rng(7);
  // The same range serves both formulas, so with minus6Db about half the samples lie beyond 0.5,
  // and the kernels must match the scalar one there too.
  std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
  // The -0.0 control keeps a -0.0 CV negative where 0.0 would turn the sum to +0.0. The NaN
  // control meets the NaN CVs of kind 5, where the sum must carry the CV's payload.
  const float controls[] = {0.3f, -0.0f, quietNan, 0.0f};
  for (Formula formula : {Formula::zeroDb, Formula::minus6Db})
    for (int32_t count : counts)
      for (int kind = 0; kind < 6; ++kind)
        for (float control : controls) {
          std::vector<float> input(static_cast<size_t>(count));
          for (float& x : input) x = signal(rng);
          // 5 - kind pairs unlike CVs: silence with NaNs, a held value with one that moves late,
          // mixed zeros with a moving signal, and each pair the other way round as well.
          const std::vector<float> amountCv = cvOf(kind, count, rng), levelCv = cvOf(5 - kind, count, rng);
          std::vector<float> amounts(input.size()), levels(input.size());
          for (size_t i = 0; i < input.size(); ++i) {
            amounts[i] = kernels::sumOf(amountCv[i], control);
            levels[i] = kernels::sumOf(levelCv[i], 0.5f);
          }
          std::vector<float> wantLeft(input.size()), wantRight(input.size());
          kernels::shapeScalar(formula, {input.data(), amounts.data(), levels.data(), wantLeft.data(), wantRight.data(),
                                         count});
          Guarded left(count), right(count);
          // The kernel gets each CV and its control apart and has to form the sums itself, while
          // the scalar reference above read them already written out.
          fed().summed[kernels::formulaIndex(formula)](input.data(), {amountCv.data(), control},
                                                       {levelCv.data(), 0.5f}, left.data(), right.data(), count);
          for (int32_t i = 0; i < count; ++i) {
            // Compared as bits because a float comparison would fail on equal NaNs and let +0.0
            // pass for -0.0.
            ASSERT_EQ(bitsOf(left.data()[i]), bitsOf(wantLeft[static_cast<size_t>(i)]))
                << "Out Left, sample " << i << " of " << count << ", CV kind " << kind << ", control " << control;
            ASSERT_EQ(bitsOf(right.data()[i]), bitsOf(wantRight[static_cast<size_t>(i)]))
                << "Out Right, sample " << i << " of " << count << ", CV kind " << kind << ", control " << control;
          }
          left.expectGuardsKept("Out Left");
          right.expectGuardsKept("Out Right");
        }
}

// A host processing in place: Out Left is the Amount CV's buffer, Out Right the Input's.
TEST_P(PluginKernelPaths, SummedReadsEachGroupBeforeStoringIt) {
  FloatingPointGuard fp;
  std::mt19937 rng(3);
  for (int32_t count : counts) {
    std::vector<float> input = cvOf(3, count, rng), amountCv = cvOf(4, count, rng), levelCv = cvOf(3, count, rng);
    std::vector<float> amounts(input.size()), levels(input.size()), wantLeft(input.size()), wantRight(input.size());
    // The sums and the scalar reference have to be finished before the kernel runs, since its
    // outputs overwrite amountCv and input.
    for (size_t i = 0; i < input.size(); ++i) {
      amounts[i] = kernels::sumOf(amountCv[i], 0.2f);
      levels[i] = kernels::sumOf(levelCv[i], 0.5f);
    }
    kernels::shapeScalar(Formula::zeroDb,
                         {input.data(), amounts.data(), levels.data(), wantLeft.data(), wantRight.data(), count});
    // A kernel that stored a group's Out Left before loading that group's Amount CV, or its Out
    // Right before loading the Input, would shape its own output and differ from the reference.
    // The Level CV is not overwritten.
    fed().summed[0](input.data(), {amountCv.data(), 0.2f}, {levelCv.data(), 0.5f}, amountCv.data(), input.data(),
                    count);
    for (size_t i = 0; i < input.size(); ++i) {
      ASSERT_EQ(bitsOf(amountCv[i]), bitsOf(wantLeft[i])) << "sample " << i << " of " << count;
      ASSERT_EQ(bitsOf(input[i]), bitsOf(wantRight[i])) << "sample " << i << " of " << count;
    }
  }
}

// Inputs inside the domain at its edges and signed zeros, and one sample outside (just past
// the limit, infinite, NaN) at each place a group can put it.
TEST_P(PluginKernelPaths, KeepingCopiesTheInputTellsTheDomainAndFindsThePeaks) {
  // This one entry answers for the whole path: the test goes on to call keeping and metered for
  // both formulas, so a path that sets keeping[0] must set all of them.
  if (fed().keeping[0] == nullptr) GTEST_SKIP() << "no loop that keeps the Input on this path: the engine's passes serve";
  FloatingPointGuard fp;
  for (Formula formula : {Formula::zeroDb, Formula::minus6Db}) {
    const float limit = formula == Formula::zeroDb ? 1.0f : 0.5f;
    // The next float above the limit, the smallest step outside: about 1.00000012 for a limit of
    // 1. The limit itself, in edges below, still counts as inside.
    const float past = std::nextafter(limit, 2.0f);
    for (int32_t count : counts) {
      std::vector<float> inside(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        const float edges[] = {limit, -limit, 0.0f, -0.0f, 0.3f * limit, -0.7f * limit};
        inside[static_cast<size_t>(i)] = edges[i % 6];
      }
      // Case 0 is inside throughout; then come six bad samples at each of three places. In a
      // failure message, cases 1 to 6 are at the start, 7 to 12 in the middle and 13 to 18 at the
      // end, so case 9 is +inf in the middle.
      std::vector<std::vector<float>> cases{inside};
      std::vector<bool> insideOf{true};
      for (int32_t at : {0, count / 2, count - 1})
        for (float bad : {past, -past, inf, -inf, quietNan, -quietNan}) {
          // At count 0 the places would be 0 and -1, neither of them valid, so only the empty
          // inside case remains and its answer must be true. At count 1 all three places are
          // sample 0, which merely repeats cases.
          if (count == 0) continue;
          std::vector<float> in = inside;
          in[static_cast<size_t>(at)] = bad;
          cases.push_back(in);
          insideOf.push_back(false);
        }
      for (size_t c = 0; c < cases.size(); ++c) {
        const std::vector<float>& in = cases[c];
        std::vector<float> amounts(in.size(), 0.4f), levels(in.size(), -0.8f);
        std::vector<float> wantLeft(in.size()), wantRight(in.size());
        // The reference covers the outside cases too: a false answer does not excuse the kernel
        // from giving the right copy and outputs for every sample.
        kernels::shapeScalar(formula, {in.data(), amounts.data(), levels.data(), wantLeft.data(), wantRight.data(),
                                       count});
        // Plain, then metered: inside the domain the metered kernel gives each buffer's
        // largest magnitude as well.
        for (bool metered : {false, true}) {
          SCOPED_TRACE(metered ? "metered" : "not metered");
          Guarded left(count), right(count), keep(count);
          // Starts at 1 and not 0, so that an entry the kernel leaves unwritten shows even where
          // the wanted peak is 0, as with an empty stretch.
          uint32_t largest[3] = {1, 1, 1};
          const int f = kernels::formulaIndex(formula);
          const bool told =
              metered ? fed().metered[f](in.data(), left.data(), right.data(), count, keep.data(), 0.4f, -0.8f, limit,
                                         largest)
                      : fed().keeping[f](in.data(), left.data(), right.data(), count, keep.data(), 0.4f, -0.8f, limit);
          // The cast turns the proxy that vector<bool> returns into a plain bool for the
          // comparison.
          EXPECT_EQ(told, static_cast<bool>(insideOf[c])) << "case " << c << " of " << count << " samples";
          for (int32_t i = 0; i < count; ++i) {
            const size_t s = static_cast<size_t>(i);
            ASSERT_EQ(bitsOf(keep.data()[i]), bitsOf(in[s])) << "copy, sample " << i << ", case " << c;
            ASSERT_EQ(bitsOf(left.data()[i]), bitsOf(wantLeft[s])) << "Out Left, sample " << i << ", case " << c;
            ASSERT_EQ(bitsOf(right.data()[i]), bitsOf(wantRight[s])) << "Out Right, sample " << i << ", case " << c;
          }
          left.expectGuardsKept("Out Left");
          right.expectGuardsKept("Out Right");
          keep.expectGuardsKept("the copy");
          // The peaks are held to the reference only when the kernel answered true; after a false
          // answer this test expects nothing of them.
          if (metered && told) {
            EXPECT_EQ(largest[0], largestOf(in.data(), count)) << "the Input's, case " << c << " of " << count;
            EXPECT_EQ(largest[1], largestOf(wantLeft.data(), count)) << "Out Left's, case " << c << " of " << count;
            EXPECT_EQ(largest[2], largestOf(wantRight.data(), count)) << "Out Right's, case " << c << " of " << count;
          }
        }
      }
    }
  }
}

TEST_P(PluginKernelPaths, KeepingInPlaceKeepsTheInputAsItCame) {
  if (fed().keeping[0] == nullptr) GTEST_SKIP() << "no loop that keeps the Input on this path: the engine's passes serve";
  FloatingPointGuard fp;
  std::mt19937 rng(11);
  for (int32_t count : counts) {
    // Kind 3 stays within 0.6 either way, inside the limit of 1.0 passed below, so the answer must
    // be true.
    std::vector<float> in = cvOf(3, count, rng);
    // Out Left goes into the Input's own buffer, so this is the one record of what keep must hold.
    // A kernel that stored Out Left before copying the group would keep shaped samples.
    const std::vector<float> original = in;
    std::vector<float> amounts(in.size(), -0.35f), levels(in.size(), 0.9f), wantLeft(in.size()), wantRight(in.size());
    kernels::shapeScalar(Formula::zeroDb,
                         {in.data(), amounts.data(), levels.data(), wantLeft.data(), wantRight.data(), count});
    std::vector<float> right(in.size()), keep(in.size());
    EXPECT_TRUE(fed().keeping[0](in.data(), in.data(), right.data(), count, keep.data(), -0.35f, 0.9f, 1.0f));
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(bitsOf(keep[i]), bitsOf(original[i])) << "sample " << i << " of " << count;
      ASSERT_EQ(bitsOf(in[i]), bitsOf(wantLeft[i])) << "sample " << i << " of " << count;
      ASSERT_EQ(bitsOf(right[i]), bitsOf(wantRight[i])) << "sample " << i << " of " << count;
    }
  }
}

std::string pathName(const ::testing::TestParamInfo<Path>& info) { return kernels::nameOf(info.param); }

// Every path is instantiated whatever the CPU, so one it lacks is reported as skipped under its
// own name. GoogleTest needs these names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryPath, PluginKernelPaths, ::testing::ValuesIn(kernels::everyPath), pathName);

} // namespace
