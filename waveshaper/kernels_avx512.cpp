// The AVX-512 path: the kernel loop over one register of eight doubles for each eight samples
// (lanes_avx512.h), with the loop's operations in the loop's order, so the same bits as every
// other path. Only the functions here carry the AVX-512F target, each by its own attribute, as
// in the AVX file, and they run only once the CPU and the operating system are known to have it.
//
// Also here, as it needs the same target: the timing that tells whether this CPU's divider
// does eight doubles faster than twice four (kernels.cpp decides with it).
// GCC 12's own conversions start from a self-initialised "undefined" register, which its
// inliner then reports as maybe used uninitialised; nothing of ours is.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#include <x86intrin.h>

#include <cstdint>

#include "kernels.h"

#define KERNEL_TARGET __attribute__((target("avx512f")))
#include "kernel_loop.h"
#include "lanes_avx512.h"

namespace kernels::detail {

namespace {

// Six independent chains of packed divisions, rounds deep: time-stamp ticks for the lot.
// The divisor is hidden from the compiler, so each quotient stays a division.
template <class V, V (*Splat)(double), V (*Divide)(V, V)>
KERNEL_INLINE uint64_t ticksOfChains(int32_t rounds) {
  double d = 1.0000001;
  __asm__("" : "+x"(d));
  const V divisor = Splat(d);
  V c0 = Splat(1.0), c1 = Splat(1.5), c2 = Splat(2.0), c3 = Splat(2.5), c4 = Splat(3.0), c5 = Splat(3.5);
  _mm_lfence();
  const uint64_t start = __rdtsc();
  for (int32_t r = 0; r < rounds; ++r) {
    c0 = Divide(c0, divisor);
    c1 = Divide(c1, divisor);
    c2 = Divide(c2, divisor);
    c3 = Divide(c3, divisor);
    c4 = Divide(c4, divisor);
    c5 = Divide(c5, divisor);
  }
  __asm__ volatile("" : "+v"(c0), "+v"(c1), "+v"(c2), "+v"(c3), "+v"(c4), "+v"(c5));
  _mm_lfence();
  return __rdtsc() - start;
}

KERNEL_INLINE __m256d splat256(double d) { return _mm256_set1_pd(d); }
KERNEL_INLINE __m256d divide256(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
KERNEL_INLINE __m512d splat512(double d) { return _mm512_set1_pd(d); }
KERNEL_INLINE __m512d divide512(__m512d a, __m512d b) { return _mm512_div_pd(a, b); }

__attribute__((noinline)) KERNEL_TARGET void timeDivisions(int32_t& ticks256, int32_t& ticks512) {
  // Masked exceptions and round to nearest, whatever the caller's state: a host that unmasks
  // the inexact exception must not see one from here.
  const unsigned int callers = _mm_getcsr();
  _mm_setcsr(0x1F80);
  constexpr int32_t rounds = 256;
  // Untimed first, so that the wide units are awake; then the least of several alternating
  // tries of each, as a preempted try only ever takes longer.
  ticksOfChains<__m512d, splat512, divide512>(rounds);
  uint64_t best256 = UINT64_MAX, best512 = UINT64_MAX;
  for (int t = 0; t < 5; ++t) {
    const uint64_t t256 = ticksOfChains<__m256d, splat256, divide256>(rounds);
    const uint64_t t512 = ticksOfChains<__m512d, splat512, divide512>(rounds);
    if (t256 < best256) best256 = t256;
    if (t512 < best512) best512 = t512;
  }
  _mm_setcsr(callers);
  ticks256 = static_cast<int32_t>(best256 < INT32_MAX ? best256 : INT32_MAX);
  ticks512 = static_cast<int32_t>(best512 < INT32_MAX ? best512 : INT32_MAX);
}

} // namespace

constinit const PathKernels avx512Kernels = kernelsOf<Avx512Lanes>();

// Not itself AVX-512 code, which may only be in functions of this file's own; the ticks come
// back as integers, as a double would come back through x87 registers in a 32-bit build.
void timeWideDivisions(int32_t& ticks256, int32_t& ticks512) { timeDivisions(ticks256, ticks512); }

} // namespace kernels::detail
