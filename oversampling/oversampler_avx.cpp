// The AVX path: both outputs' four branches in one register when decimating; upsampling has
// only the Input's two branches, in one 128-bit register as on SSE2, VEX-encoded here.
// Only the functions here carry the AVX target, each by its own attribute, and they are
// called only once the CPU is known to have AVX.
#include <immintrin.h>

#include <cstdint>

#define STAGE_TARGET __attribute__((target("avx")))
#include "stage_loop.h"

#define AVX_INLINE STAGE_TARGET __attribute__((always_inline)) inline

namespace oversampling::detail {

namespace {

struct AvxLanes {
  using P = __m128d;
  using Q = __m256d;

  static AVX_INLINE P splatP(double d) { return _mm_set1_pd(d); }
  static AVX_INLINE P setP(double a, double b) { return _mm_setr_pd(a, b); }
  static AVX_INLINE P loadP(const double* p) { return _mm_loadu_pd(p); }
  static AVX_INLINE void storeP(double* p, P v) { _mm_storeu_pd(p, v); }
  static AVX_INLINE Q setQ(double a, double b) { return _mm256_setr_pd(a, b, a, b); }
  static AVX_INLINE Q loadQ(const double* p) { return _mm256_loadu_pd(p); }
  static AVX_INLINE void storeQ(double* p, Q v) { _mm256_storeu_pd(p, v); }
  static AVX_INLINE P add(P a, P b) { return _mm_add_pd(a, b); }
  static AVX_INLINE P sub(P a, P b) { return _mm_sub_pd(a, b); }
  static AVX_INLINE P mul(P a, P b) { return _mm_mul_pd(a, b); }
  static AVX_INLINE Q add(Q a, Q b) { return _mm256_add_pd(a, b); }
  static AVX_INLINE Q sub(Q a, Q b) { return _mm256_sub_pd(a, b); }
  static AVX_INLINE Q mul(Q a, Q b) { return _mm256_mul_pd(a, b); }
  static AVX_INLINE P flush(P a) {
    const P magnitude = _mm_and_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
    return _mm_and_pd(a, _mm_cmp_pd(magnitude, _mm_set1_pd(0x1p-200), _CMP_GE_OQ));
  }
  static AVX_INLINE Q flush(Q a) {
    const Q magnitude = _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
    return _mm256_and_pd(a, _mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p-200), _CMP_GE_OQ));
  }
  static AVX_INLINE P lowOf(P a) { return _mm_unpacklo_pd(a, a); }
  static AVX_INLINE P highOf(P a) { return _mm_unpackhi_pd(a, a); }
  static AVX_INLINE void storeFloats(float* out, P a) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(_mm_cvtpd_ps(a)));
  }
  static AVX_INLINE Q fromFloats(const float* left, const float* right) {
    const __m128 l = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)));
    const __m128 r = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(right)));
    // (l0, l1, r0, r1) to (l1, l0, r1, r0).
    const __m128 both = _mm_movelh_ps(l, r);
    return _mm256_cvtps_pd(_mm_shuffle_ps(both, both, _MM_SHUFFLE(2, 3, 0, 1)));
  }
  static AVX_INLINE Q halfSums(Q a) { return _mm256_mul_pd(_mm256_hadd_pd(a, a), _mm256_set1_pd(0.5)); }
  static AVX_INLINE Q pairUp(Q odd, Q even) { return _mm256_blend_pd(odd, even, 0b1010); }
  static AVX_INLINE double leftOf(Q a) { return _mm256_cvtsd_f64(a); }
  static AVX_INLINE double rightOf(Q a) { return _mm_cvtsd_f64(_mm256_extractf128_pd(a, 1)); }
  // oversampling::leveled with the VEX form of its product: a legacy SSE instruction after
  // 256-bit ones would wait for the upper halves on every sample.
  static AVX_INLINE float leveled(double sample, float level) {
    double product;
    __asm__("vmulsd %2, %1, %0" : "=x"(product) : "x"(sample), "x"(static_cast<double>(level)));
    return static_cast<float>(product);
  }
};

} // namespace

constinit const PathBlocks avxBlocks = blocksOf<AvxLanes>();

} // namespace oversampling::detail
