// Every kernel path, forced in turn, against a reference written out here from the curve:
// double throughout, the curve's order of operations, each sample rounded to float once.
// Outputs are compared as bit patterns, so NaN payloads and signed zeros count; where two NaNs
// meet in a product, the left operand's comes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "tests/support/reference.h"
#include "tests/support/samples.h"
#include "waveshaper/kernels.h"

namespace {

using kernels::Formula;
using kernels::Path;
using kernels::Stretch;

using StereoOut = reference::Pair;

StereoOut expectedOf(Formula formula, float input, float amount, float level) {
  const auto f = formula == Formula::minus6Db ? reference::Formula::minus6Db : reference::Formula::zeroDb;
  return reference::shape(f, input, amount, level);
}

using support::bitsOf;
using support::floatOf;
using support::hex;
using support::kGuardBits;

constexpr int32_t guardSamples = 8;

// The ways of reaching each path, in Path's order, plus the one shape() picks.
enum class Route { scalar, sse2, avx, avx512, dispatched };

const char* nameOf(Route route) {
  switch (route) {
  case Route::scalar: return "scalar";
  case Route::sse2: return "sse2";
  case Route::avx: return "avx";
  case Route::avx512: return "avx512";
  case Route::dispatched: return "dispatched";
  }
  return "?";
}

void run(Route route, Formula formula, const Stretch& stretch) {
  if (route == Route::dispatched) {
    kernels::shape(formula, stretch);
  } else {
    kernels::shapeWith(static_cast<Path>(route), formula, stretch);
  }
}

struct Signals {
  std::vector<float> input, amount, level;
  size_t size() const { return input.size(); }
};

enum BufferIndex { INPUT = 0, AMOUNT = 1, LEVEL = 2, OUT_LEFT = 3, OUT_RIGHT = 4 };

class KernelPaths : public ::testing::TestWithParam<Route> {
protected:
  void SetUp() override {
    const Route route = GetParam();
    if (route != Route::dispatched && !kernels::available(static_cast<Path>(route)))
      GTEST_SKIP() << "this CPU (or its operating system) lacks " << nameOf(route) << ", so that path cannot run here";
  }

  // Places the signals at offset in buffers with guard samples on both sides, runs the path,
  // and checks each output sample against the reference, the guards and the inputs intact.
  void expectReference(Formula formula, const Signals& sig, int32_t offset, const std::string& what) {
    const int32_t n = static_cast<int32_t>(sig.size());
    const size_t length = static_cast<size_t>(guardSamples + offset + n + guardSamples);
    std::array<std::vector<float>, 5> buffers;
    for (auto& b : buffers) b.assign(length, floatOf(kGuardBits));
    const std::vector<float>* inputs[] = {&sig.input, &sig.amount, &sig.level};
    for (int b = 0; b < 3; ++b)
      std::copy(inputs[b]->begin(), inputs[b]->end(), buffers[b].begin() + guardSamples + offset);
    const std::array<std::vector<float>, 5> before = buffers;

    auto at = [&](int b) { return buffers[b].data() + guardSamples + offset; };
    run(GetParam(), formula, Stretch{at(INPUT), at(AMOUNT), at(LEVEL), at(OUT_LEFT), at(OUT_RIGHT), n});

    for (int b = 0; b < 3; ++b)
      EXPECT_EQ(0, std::memcmp(before[b].data(), buffers[b].data(), length * sizeof(float)))
          << what << ": an input buffer was written";
    int reported = 0;
    for (size_t j = 0; j < length; ++j) {
      const int32_t i = static_cast<int32_t>(j) - guardSamples - offset;
      const bool inside = i >= 0 && i < n;
      StereoOut expected{floatOf(kGuardBits), floatOf(kGuardBits)};
      if (inside) expected = expectedOf(formula, sig.input[i], sig.amount[i], sig.level[i]);
      const bool leftOk = bitsOf(buffers[OUT_LEFT][j]) == bitsOf(expected.left);
      const bool rightOk = bitsOf(buffers[OUT_RIGHT][j]) == bitsOf(expected.right);
      if ((leftOk && rightOk) || reported >= 5) continue;
      ++reported;
      std::ostringstream message;
      message << what << ": " << (inside ? "sample " : "guard at ") << i;
      if (inside)
        message << " (input " << hex(sig.input[i]) << ", amount " << hex(sig.amount[i]) << ", level "
                << hex(sig.level[i]) << ")";
      message << "\n  left  " << hex(buffers[OUT_LEFT][j]) << ", expected " << hex(expected.left)
              << "\n  right " << hex(buffers[OUT_RIGHT][j]) << ", expected " << hex(expected.right);
      ADD_FAILURE() << message.str();
    }
  }

  void expectReferenceBothFormulas(const Signals& sig, int32_t offset, const std::string& what) {
    expectReference(Formula::zeroDb, sig, offset, what + ", 0dB");
    expectReference(Formula::minus6Db, sig, offset, what + ", -6dB");
  }
};

Signals noise(int32_t n, uint32_t seed, bool constantAmount) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> signal(-1.5f, 1.5f);
  std::uniform_real_distribution<float> amount(-0.95f, 0.95f);
  std::uniform_real_distribution<float> level(-2.0f, 2.0f);
  Signals sig;
  const float knob = amount(rng);
  for (int32_t i = 0; i < n; ++i) {
    sig.input.push_back(signal(rng));
    sig.amount.push_back(constantAmount ? knob : amount(rng));
    sig.level.push_back(level(rng));
  }
  return sig;
}

TEST_P(KernelPaths, EveryCountAndStartOffset) {
  std::vector<int32_t> counts;
  for (int32_t n = 0; n <= 49; ++n) counts.push_back(n);
  for (int32_t n : {64, 255, 1024, 4099}) counts.push_back(n);
  for (bool constant : {false, true}) {
    for (int32_t n : counts) {
      const Signals sig = noise(n, static_cast<uint32_t>(n) * 2 + constant, constant);
      for (int32_t offset = 0; offset < 8; ++offset) {
        expectReferenceBothFormulas(sig, offset,
                                    std::string(constant ? "constant" : "streaming") + " amount, count " +
                                        std::to_string(n) + ", offset " + std::to_string(offset));
      }
    }
  }
}

// A constant Amount lets a path compute the factors once; one differing sample anywhere
// must end that. Values that compare equal as floats but differ in bits count as different.
TEST_P(KernelPaths, AmountConstantButForOneSample) {
  struct Case {
    const char* name;
    float usual;
    float odd;
  };
  const Case cases[] = {
      {"next float", 0.25f, std::nextafter(0.25f, 1.0f)},
      {"sign", 0.5f, -0.5f},
      {"signed zero", 0.0f, -0.0f},
      {"NaN payload", floatOf(0x7FC00001u), floatOf(0x7FC00002u)},
      {"past the pole", 0.75f, 1.0f},
  };
  for (const Case& c : cases) {
    for (int32_t n : {2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 64, 1023, 1024}) {
      for (const char* where : {"first", "last"}) {
        Signals sig = noise(n, 7u + n, true);
        for (float& a : sig.amount) a = c.usual;
        sig.amount[where[0] == 'f' ? 0 : n - 1] = c.odd;
        // A signal that makes every factor show in the outputs.
        for (int32_t i = 0; i < n; ++i) sig.input[i] = 0.5f + static_cast<float>(i % 7) * 0.0625f;
        expectReferenceBothFormulas(sig, n % 3,
                                    std::string(c.name) + ", " + where + " of " + std::to_string(n) +
                                        " differs");
      }
    }
  }
}

std::vector<float> specialValues() {
  return {0.0f,          -0.0f,         floatOf(1),   floatOf(0x80000001u), floatOf(0x007FFFFFu),
          FLT_MIN,       0.25f,         -0.5f,         1.0f,                  -1.0f,
          2.0f,          FLT_MAX,       -FLT_MAX,      INFINITY,              -INFINITY,
          floatOf(0x7FC00000u), floatOf(0xFFC00000u), floatOf(0x7FC12345u),
          floatOf(0xFFD54321u), floatOf(0x7F812345u)};
}

std::vector<float> specialAmounts() {
  return {0.0f,      -0.0f,    0.5f,     -0.5f,    1.0f,
          -1.0f,     std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f),
          std::nextafter(1.0f, 2.0f), 1.5f, -1.5f, 9.99f, -9.99f, INFINITY, -INFINITY,
          floatOf(0x7FC00000u), floatOf(0xFFC0ABCDu), floatOf(0x7F80ABCDu), floatOf(1), FLT_MAX};
}

std::vector<float> specialLevels() {
  return {1.0f, -1.0f, 0.0f, -0.0f, 0.5f, 10.0f, INFINITY, -INFINITY, floatOf(0x7FC0BEEFu),
          floatOf(3), FLT_MAX};
}

// NaN, infinities, signed zeros, denormals and Amount at and past the poles, every
// combination, with one or more NaNs of different payloads meeting in one sample.
TEST_P(KernelPaths, SpecialValuesStreaming) {
  Signals sig;
  for (float x : specialValues())
    for (float a : specialAmounts())
      for (float l : specialLevels()) {
        sig.input.push_back(x);
        sig.amount.push_back(a);
        sig.level.push_back(l);
      }
  expectReferenceBothFormulas(sig, 1, "special values");
}

TEST_P(KernelPaths, SpecialValuesConstantAmount) {
  for (float a : specialAmounts()) {
    Signals sig;
    for (float x : specialValues())
      for (float l : specialLevels()) {
        sig.input.push_back(x);
        sig.amount.push_back(a);
        sig.level.push_back(l);
      }
    expectReferenceBothFormulas(sig, 3, "constant amount " + hex(a));
  }
}

// Hosts may hand an input's buffer as an output: each output is still that of the inputs
// as they were.
TEST_P(KernelPaths, InPlace) {
  struct Alias {
    const char* name;
    int left;  // the input buffer OutLeft is, or -1 for its own
    int right; // the same for OutRight
  };
  const Alias aliases[] = {
      {"left is input", INPUT, -1},         {"right is input", -1, INPUT},
      {"left is amount", AMOUNT, -1},       {"right is level", -1, LEVEL},
      {"left input, right amount", INPUT, AMOUNT}, {"left level, right input", LEVEL, INPUT},
      {"left amount, right level", AMOUNT, LEVEL},
  };
  for (const Alias& alias : aliases) {
    for (bool constant : {false, true}) {
      for (int32_t n : {1, 4, 5, 37, 1024}) {
        const Signals sig = noise(n, 99u + n, constant);
        for (Formula formula : {Formula::zeroDb, Formula::minus6Db}) {
          std::array<std::vector<float>, 5> buffers{sig.input, sig.amount, sig.level,
                                                    std::vector<float>(n), std::vector<float>(n)};
          float* left = buffers[alias.left < 0 ? OUT_LEFT : alias.left].data();
          float* right = buffers[alias.right < 0 ? OUT_RIGHT : alias.right].data();
          run(GetParam(), formula,
              Stretch{buffers[INPUT].data(), buffers[AMOUNT].data(), buffers[LEVEL].data(), left, right, n});
          int reported = 0;
          for (int32_t i = 0; i < n && reported < 3; ++i) {
            const StereoOut expected = expectedOf(formula, sig.input[i], sig.amount[i], sig.level[i]);
            if (bitsOf(left[i]) == bitsOf(expected.left) && bitsOf(right[i]) == bitsOf(expected.right)) continue;
            ++reported;
            ADD_FAILURE() << alias.name << (constant ? ", constant" : ", streaming") << " amount, count "
                          << n << (formula == Formula::zeroDb ? ", 0dB" : ", -6dB") << ": sample " << i
                          << " left " << hex(left[i]) << " expected " << hex(expected.left) << ", right "
                          << hex(right[i]) << " expected " << hex(expected.right);
          }
        }
      }
    }
  }
}

// One page of floats between two pages no access is allowed to: a read or write past either
// end of the page faults at once.
class FencedPage {
public:
  FencedPage() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    pageBytes = info.dwPageSize;
    base = static_cast<char*>(VirtualAlloc(nullptr, 3 * pageBytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    DWORD old;
    if (base != nullptr && !VirtualProtect(base + pageBytes, pageBytes, PAGE_READWRITE, &old)) base = nullptr;
#else
    pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 3 * pageBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    if (base != nullptr && mprotect(base + pageBytes, pageBytes, PROT_READ | PROT_WRITE) != 0) base = nullptr;
#endif
  }
  ~FencedPage() {
    if (base == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, 3 * pageBytes);
#endif
  }
  FencedPage(const FencedPage&) = delete;
  FencedPage& operator=(const FencedPage&) = delete;

  bool ok() const { return base != nullptr; }
  float* first() const { return reinterpret_cast<float*>(base + pageBytes); }
  int32_t floats() const { return static_cast<int32_t>(pageBytes / sizeof(float)); }

private:
  size_t pageBytes = 0;
  char* base = nullptr;
};

// Short and odd stretches that end flush against the end of their buffers' pages, then start
// flush at their beginning: a path that reads or writes one sample too many faults.
TEST_P(KernelPaths, TouchesNothingPastEitherEndOfTheStretch) {
  std::array<FencedPage, 5> pages;
  for (const FencedPage& page : pages) ASSERT_TRUE(page.ok());
  for (bool constant : {false, true}) {
    for (int32_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 15, 16, 17, 23, 31, 33, 39}) {
      const Signals sig = noise(n, 300u + n, constant);
      for (bool atEnd : {true, false}) {
        const int32_t offset = atEnd ? pages[0].floats() - n : 0;
        float* b[5];
        for (int k = 0; k < 5; ++k) b[k] = pages[k].first() + offset;
        std::copy(sig.input.begin(), sig.input.end(), b[INPUT]);
        std::copy(sig.amount.begin(), sig.amount.end(), b[AMOUNT]);
        std::copy(sig.level.begin(), sig.level.end(), b[LEVEL]);
        for (Formula formula : {Formula::zeroDb, Formula::minus6Db}) {
          run(GetParam(), formula, Stretch{b[INPUT], b[AMOUNT], b[LEVEL], b[OUT_LEFT], b[OUT_RIGHT], n});
          for (int32_t i = 0; i < n; ++i) {
            const StereoOut expected = expectedOf(formula, sig.input[i], sig.amount[i], sig.level[i]);
            ASSERT_EQ(bitsOf(b[OUT_LEFT][i]), bitsOf(expected.left)) << "count " << n << ", sample " << i;
            ASSERT_EQ(bitsOf(b[OUT_RIGHT][i]), bitsOf(expected.right)) << "count " << n << ", sample " << i;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, KernelPaths,
                         ::testing::Values(Route::scalar, Route::sse2, Route::avx, Route::avx512, Route::dispatched),
                         [](const ::testing::TestParamInfo<Route>& info) { return nameOf(info.param); });

// The widest path the CPU has, but AVX-512 only where its timing found the 512-bit division
// faster per lane; never AVX-512 where CPUID or XCR0 says no, and then nothing is timed.
Path expectedBest(const kernels::Choice& choice) {
  if (!kernels::available(Path::avx)) return Path::sse2;
  if (!kernels::available(Path::avx512)) return Path::avx;
  return choice.wideDivisionRatio < kernels::wideDivisionLimit ? Path::avx512 : Path::avx;
}

TEST(KernelDispatch, ChoosesTheWidestPathTheCpuHas) {
  kernels::useBestPath();
  const kernels::Choice& choice = kernels::bestChoice();
  std::printf("chosen: %s (%s; 512-bit over 256-bit division time %.2f)\n", kernels::nameOf(choice.path), choice.why,
              choice.wideDivisionRatio);
  EXPECT_EQ(kernels::currentPath(), choice.path);
  EXPECT_EQ(choice.path, expectedBest(choice));
  if (kernels::available(Path::avx512)) {
    EXPECT_GT(choice.wideDivisionRatio, 0.0) << "AVX-512 was not timed";
  } else {
    EXPECT_EQ(choice.wideDivisionRatio, 0.0) << "AVX-512 code was timed on a CPU without it";
  }
  EXPECT_NE(std::string(choice.why), "");
  // Made once: asking again gives the same record.
  EXPECT_EQ(&kernels::bestChoice(), &choice);
  EXPECT_EQ(kernels::bestChoice().path, choice.path);
}

TEST(KernelDispatch, ForcedPathHoldsUntilReset) {
  for (Path path : kernels::everyPath) {
    if (!kernels::available(path)) {
      EXPECT_FALSE(kernels::usePath(path));
      continue;
    }
    EXPECT_TRUE(kernels::usePath(path));
    EXPECT_EQ(kernels::currentPath(), path) << kernels::nameOf(path);
  }
  kernels::useBestPath();
  EXPECT_EQ(kernels::currentPath(), expectedBest(kernels::bestChoice()));
}

// WebAssembly's path exists only in a WebAssembly build: a native one refuses it, and a call that
// names it runs the scalar loop.
TEST(KernelDispatch, NativeBuildsHaveNoWebAssemblyPath) {
  EXPECT_FALSE(kernels::available(Path::simd128));
  EXPECT_FALSE(kernels::usePath(Path::simd128));
  EXPECT_NE(kernels::currentPath(), Path::simd128);
  const Signals sig = noise(37, 5, false);
  std::vector<float> left(37), right(37);
  kernels::shapeWith(Path::simd128, Formula::zeroDb,
                     Stretch{sig.input.data(), sig.amount.data(), sig.level.data(), left.data(), right.data(), 37});
  for (int32_t i = 0; i < 37; ++i) {
    const StereoOut expected = expectedOf(Formula::zeroDb, sig.input[i], sig.amount[i], sig.level[i]);
    ASSERT_EQ(bitsOf(left[i]), bitsOf(expected.left)) << "sample " << i;
    ASSERT_EQ(bitsOf(right[i]), bitsOf(expected.right)) << "sample " << i;
  }
}

} // namespace
