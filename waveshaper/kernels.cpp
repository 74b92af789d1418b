#include "kernels.h"

#include <atomic>
#include <cstring>

#include <emmintrin.h>

#include "curve.h"

namespace kernels {

namespace {

template <curve::StereoSample (*Shape)(double, double, double)>
void scalarLoop(const Stretch& s) {
  const float* input = s.input;
  const float* amount = s.amount;
  const float* level = s.level;
  float* outLeft = s.outLeft;
  float* outRight = s.outRight;
  for (int32_t i = 0; i < s.count; ++i) {
    const curve::StereoSample out = Shape(input[i], amount[i], level[i]);
    outLeft[i] = static_cast<float>(out.left);
    outRight[i] = static_cast<float>(out.right);
  }
}

constexpr int notChosen = -1;

// The path shape() runs, as an int so that the atomic is lock-free everywhere. Written with
// relaxed order: every writer stores a valid path, and nothing else hangs on it. Not chosen
// in the library's load-time entry point, which must not run more than the runtime needs.
std::atomic<int> chosen{notChosen};

bool cpuHasAvx() {
  // Also checks, through XGETBV, that the operating system saves the AVX registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

Path bestPath() { return cpuHasAvx() ? Path::avx : Path::sse2; }

} // namespace

void shapeScalar(Formula formula, const Stretch& stretch) {
  if (formula == Formula::zeroDb) {
    scalarLoop<curve::shape0dB>(stretch);
  } else {
    scalarLoop<curve::shapeMinus6dB>(stretch);
  }
}

bool available(Path path) {
  switch (path) {
  case Path::scalar:
  case Path::sse2: return true; // the build's baseline
  case Path::avx: return cpuHasAvx();
  }
  return false;
}

void shapeWith(Path path, Formula formula, const Stretch& stretch) {
  switch (path) {
  case Path::sse2: detail::shapeSse2(formula, stretch); return;
  case Path::avx:
    if (cpuHasAvx()) {
      detail::shapeAvx(formula, stretch);
      return;
    }
    break;
  case Path::scalar: break;
  }
  shapeScalar(formula, stretch);
}

Path currentPath() {
  int path = chosen.load(std::memory_order_relaxed);
  if (path == notChosen) {
    // Two threads may both get here; both find the same answer, and a path forced
    // meanwhile is kept.
    int expected = notChosen;
    const int best = static_cast<int>(bestPath());
    chosen.compare_exchange_strong(expected, best, std::memory_order_relaxed);
    path = chosen.load(std::memory_order_relaxed);
  }
  return static_cast<Path>(path);
}

void shape(Formula formula, const Stretch& stretch) {
  switch (currentPath()) {
  case Path::avx: detail::shapeAvx(formula, stretch); return;
  case Path::sse2: detail::shapeSse2(formula, stretch); return;
  case Path::scalar: shapeScalar(formula, stretch); return;
  }
}

bool usePath(Path path) {
  if (!available(path)) return false;
  chosen.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

void useBestPath() { chosen.store(static_cast<int>(bestPath()), std::memory_order_relaxed); }

const char* nameOf(Path path) {
  switch (path) {
  case Path::scalar: return "scalar";
  case Path::sse2: return "sse2";
  case Path::avx: return "avx";
  }
  return "?";
}

namespace detail {

bool amountIsConstant(const float* amount, int32_t count) {
  if (count <= 1) return true;
  uint32_t firstBits;
  std::memcpy(&firstBits, amount, sizeof firstBits);
  const __m128i first = _mm_set1_epi32(static_cast<int>(firstBits));
  // Sixteen samples per look at the differences: the scan stays a small part of a block's
  // cost when it runs to the end, and stops early on a streaming Amount.
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i differ = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(amount + i)), first);
    differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(amount + i + 4)), first));
    differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(amount + i + 8)), first));
    differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(amount + i + 12)), first));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) != 0xFFFF) return false;
  }
  for (; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, amount + i, sizeof bits);
    if (bits != firstBits) return false;
  }
  return true;
}

} // namespace detail

} // namespace kernels
