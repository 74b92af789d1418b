// The AVX path: the kernel loop over one register of four doubles for each four samples.
// Only the functions here carry the AVX target, each by its own attribute (no file-wide
// pragma, which would compile the inline functions of included headers for AVX too), and
// they are called only once the CPU is known to have AVX.
//
// 32-bit Windows hosts may enter with a stack aligned to 4 bytes only; the Windows build
// tells the compiler so, and it realigns the frame of any function that spills a 32-byte
// register. The compiler clears the registers' upper halves before returning to SSE code.
#include <immintrin.h>

#include <cstdint>

#include "kernels.h"

#define KERNEL_TARGET __attribute__((target("avx")))
#include "kernel_loop.h"

namespace kernels::detail {

namespace {

struct AvxLanes : X86Floats {
  using V = __m256d;
  using Bits = __m128i;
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
  static KERNEL_INLINE Bits splatBits(uint32_t bits) { return _mm_set1_epi32(static_cast<int>(bits)); }
  static KERNEL_INLINE bool sameBits(const float* p, Bits bits) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, bits)) == 0xFFFF;
  }
};

} // namespace

constinit const PathKernels avxKernels = kernelsOf<AvxLanes>();

} // namespace kernels::detail
