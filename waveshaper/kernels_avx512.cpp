// The AVX-512 path: the kernel loop over one register of eight doubles for each eight samples,
// with the loop's operations in the loop's order, so the same bits as every other path. Only
// the functions here carry the AVX-512F target, each by its own attribute, as in the AVX file,
// and they run only once the CPU and the operating system are known to have it. In 32-bit
// code only zmm0-zmm7 exist; the code needs no more.
//
// Whole groups run through the loop, and the last count % 8 samples as one group, loaded and
// stored under a mask that touches nothing beyond the stretch: a short call costs one or two
// groups' divisions, which on a divider as wide as the register take no longer than the AVX
// path's one or two groups of four. Below two groups nothing is worth computing once, so a
// constant Amount is streamed there.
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

namespace kernels::detail {

namespace {

struct Avx512Lanes : X86Floats {
  // Eight floats a group; the held Amount's two factors come from X86Floats.
  using F = __m256;
  using V = __m512d;
  using Bits = __m256i;
  static constexpr int constantGroups = 2;

  static KERNEL_INLINE V widen(__m256 v) { return _mm512_cvtps_pd(v); }
  static KERNEL_INLINE V load(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
  static KERNEL_INLINE __m256 narrow(V v) { return _mm512_cvtpd_ps(v); }
  static KERNEL_INLINE void store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
  static KERNEL_INLINE V splat(double d) { return _mm512_set1_pd(d); }
  static KERNEL_INLINE V add(V a, V b) { return _mm512_add_pd(a, b); }
  static KERNEL_INLINE V sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static KERNEL_INLINE V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static KERNEL_INLINE V div(V a, V b) { return _mm512_div_pd(a, b); }
  // Written out so that the compiler cannot swap the operands.
  static KERNEL_INLINE V orderedProduct(V a, V b) {
    V result;
    __asm__("vmulpd %2, %1, %0" : "=v"(result) : "v"(a), "v"(b));
    return result;
  }
  // AVX-512F has no and of doubles; the integer and clears the same bits.
  static KERNEL_INLINE V magnitude(V a) {
    return _mm512_castsi512_pd(_mm512_and_epi64(_mm512_castpd_si512(a), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL)));
  }
  static KERNEL_INLINE Bits splatBits(uint32_t bits) { return _mm256_set1_epi32(static_cast<int>(bits)); }
  static KERNEL_INLINE bool sameBits(const float* p, Bits bits) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(v, bits)) == -1;
  }
};

constexpr int32_t groupSamples = 8;

template <bool Minus6Db>
struct Avx512Run {
  using Loop = KernelLoop<Avx512Lanes, Minus6Db>;
  static_assert(Loop::G == groupSamples);

  // The last n samples, n from 1 to 7, as one group under a mask: a masked load reads, and a
  // masked store writes, nothing of the lanes left out, so nothing past the stretch faults.
  static KERNEL_INLINE __m512d loadPart(const float* p, __mmask16 mask) {
    return _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_maskz_loadu_ps(mask, p)));
  }
  static KERNEL_INLINE void tail(const Stretch& st, int32_t i) {
    const int32_t n = st.count - i;
    const __mmask16 mask = static_cast<__mmask16>((1u << n) - 1);
    const __m512d x = loadPart(st.input + i, mask);
    const __m512d a = loadPart(st.amount + i, mask);
    const __m512d l = loadPart(st.level + i, mask);
    __m512d kLeft, kRight;
    Loop::factors(a, kLeft, kRight);
    const typename Loop::Outputs out = Loop::outputs(kLeft, kRight, x, l);
    _mm512_mask_storeu_ps(st.outLeft + i, mask, _mm512_castps256_ps512(out.left));
    _mm512_mask_storeu_ps(st.outRight + i, mask, _mm512_castps256_ps512(out.right));
  }

  static KERNEL_TARGET void run(const Stretch& st) {
    if (st.count <= 0) return;
    int32_t i = 0;
    if (st.count >= 2 * groupSamples) {
      Stretch whole = st;
      whole.count = st.count - st.count % groupSamples;
      i = Loop::constantRun(whole);
      if (i + groupSamples <= whole.count) i = Loop::streamingRun(whole, i);
    } else if (st.count >= groupSamples) {
      __m512d kLeft, kRight;
      Loop::factors(Avx512Lanes::load(st.amount), kLeft, kRight);
      Loop::group(st.outLeft, st.outRight, kLeft, kRight, Avx512Lanes::load(st.input), Avx512Lanes::load(st.level));
      i = groupSamples;
    }
    if (i < st.count) tail(st, i);
  }
};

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

constinit const PathKernels avx512Kernels = {&Avx512Run<false>::run, &Avx512Run<true>::run};

// Not itself AVX-512 code, which may only be in functions of this file's own; the ticks come
// back as integers, as a double would come back through x87 registers in a 32-bit build.
void timeWideDivisions(int32_t& ticks256, int32_t& ticks512) { timeDivisions(ticks256, ticks512); }

} // namespace kernels::detail
