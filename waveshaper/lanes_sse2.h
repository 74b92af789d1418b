// The SSE2 path's lane type: two registers of two doubles for each four samples. Included,
// after kernel_loop.h, by the SSE2 files (the kernels and the plugins' kernels), each with its
// own copy: the build's baseline instruction set, nothing compiled for more.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace kernels::detail {

namespace {

struct Sse2Lanes : X86Floats {
  struct V {
    __m128d low, high;
  };
  // Eight vector registers in 32-bit code: a second group of four in flight spills more
  // than it gains.
  static constexpr int constantGroups = 1;

  static KERNEL_INLINE V widen(__m128 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }
  // Each conversion takes its two floats straight from memory: one instruction for two
  // samples instead of a load, a shuffle and two conversions for four, which matters in a
  // loop that issues close to the processor's width. Written out, as the compiler does not
  // fold the load; the operand is of float type, so the compiler orders it after any store
  // of an output that is this same buffer.
  struct TwoFloats {
    float f[2];
  };
  static KERNEL_INLINE __m128d loadTwo(const float* p) {
    __m128d d;
    __asm__("cvtps2pd %1, %0" : "=x"(d) : "m"(*reinterpret_cast<const TwoFloats*>(p)));
    return d;
  }
  static KERNEL_INLINE V load(const float* p) { return {loadTwo(p), loadTwo(p + 2)}; }
  static KERNEL_INLINE __m128 narrow(V v) { return _mm_movelh_ps(_mm_cvtpd_ps(v.low), _mm_cvtpd_ps(v.high)); }
  static KERNEL_INLINE void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
  static KERNEL_INLINE V splat(double d) { return {_mm_set1_pd(d), _mm_set1_pd(d)}; }
  static KERNEL_INLINE V add(V a, V b) { return {_mm_add_pd(a.low, b.low), _mm_add_pd(a.high, b.high)}; }
  static KERNEL_INLINE V sub(V a, V b) { return {_mm_sub_pd(a.low, b.low), _mm_sub_pd(a.high, b.high)}; }
  static KERNEL_INLINE V mul(V a, V b) { return {_mm_mul_pd(a.low, b.low), _mm_mul_pd(a.high, b.high)}; }
  static KERNEL_INLINE V div(V a, V b) { return {_mm_div_pd(a.low, b.low), _mm_div_pd(a.high, b.high)}; }
  // Written out so that the compiler cannot swap the operands.
  static KERNEL_INLINE __m128d orderedProduct(__m128d a, __m128d b) {
    __asm__("mulpd %1, %0" : "+x"(a) : "x"(b));
    return a;
  }
  static KERNEL_INLINE V orderedProduct(V a, V b) { return {orderedProduct(a.low, b.low), orderedProduct(a.high, b.high)}; }
  static KERNEL_INLINE V magnitude(V a) {
    const __m128d mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    return {_mm_and_pd(a.low, mask), _mm_and_pd(a.high, mask)};
  }
  // A CV's floats plus a control's, and one of each: the CV's NaN when both are NaN, as the
  // first operand's (written out, as a compiler may swap an addition's operands).
  static KERNEL_INLINE __m128 sum(__m128 cv, __m128 control) {
    __asm__("addps %1, %0" : "+x"(cv) : "x"(control));
    return cv;
  }
  static KERNEL_INLINE float sumOne(float cv, float control) {
    __asm__("addss %1, %0" : "+x"(cv) : "x"(control));
    return cv;
  }
};

} // namespace

} // namespace kernels::detail
