// The AVX path's lane type: one register of four doubles for each four samples. Included,
// after kernel_loop.h with KERNEL_TARGET the AVX target, by the AVX files (the kernels and
// the plugins' kernels), each with its own copy.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace kernels::detail {

namespace {

struct AvxLanes : X86Floats, VexSums {
  using V = __m256d;
  static constexpr int constantGroups = 2;

  static KERNEL_INLINE V widen(__m128 v) { return _mm256_cvtps_pd(v); }
  static KERNEL_INLINE V load(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static KERNEL_INLINE __m128 narrow(V v) { return _mm256_cvtpd_ps(v); }
  static KERNEL_INLINE void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
  static KERNEL_INLINE V splat(double d) { return _mm256_set1_pd(d); }
  static KERNEL_INLINE V add(V a, V b) { return _mm256_add_pd(a, b); }
  static KERNEL_INLINE V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static KERNEL_INLINE V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static KERNEL_INLINE V div(V a, V b) { return _mm256_div_pd(a, b); }
  // Written out so that the compiler cannot swap the operands.
  static KERNEL_INLINE V orderedProduct(V a, V b) {
    V result;
    __asm__("vmulpd %2, %1, %0" : "=x"(result) : "x"(a), "x"(b));
    return result;
  }
  static KERNEL_INLINE V magnitude(V a) {
    return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
  }
  // The largest magnitude seen, against the limit at the end: one operation a group fewer.
  static KERNEL_INLINE __m128i track(__m128i seen, __m128 v, __m128i) { return widest(seen, v); }
  static KERNEL_INLINE bool beyond(__m128i seen, __m128i limitBits) {
    return _mm_movemask_epi8(_mm_cmpgt_epi32(seen, limitBits)) != 0;
  }
  static KERNEL_INLINE __m128i widest(__m128i seen, __m128 v) { return _mm_max_epi32(seen, magnitudeBits(v)); }
  static KERNEL_INLINE uint32_t largestOf(__m128i seen) {
    const __m128i two = _mm_max_epi32(seen, _mm_shuffle_epi32(seen, 0x4E));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_max_epi32(two, _mm_shuffle_epi32(two, 0xB1))));
  }
};

} // namespace

} // namespace kernels::detail
