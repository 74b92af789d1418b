// The SSE2 path: the two branches of the Input in one register when upsampling, each
// output's two branches in one register when decimating.
#include <emmintrin.h>

#include <cstdint>

#define STAGE_TARGET
#include "stage_loop.h"

namespace oversampling::detail {

namespace {

struct Sse2Pair {
  using P = __m128d;

  static P splatP(double d) { return _mm_set1_pd(d); }
  static P setP(double a, double b) { return _mm_setr_pd(a, b); }
  static P loadP(const double* p) { return _mm_loadu_pd(p); }
  static void storeP(double* p, P v) { _mm_storeu_pd(p, v); }
  static P add(P a, P b) { return _mm_add_pd(a, b); }
  static P sub(P a, P b) { return _mm_sub_pd(a, b); }
  static P mul(P a, P b) { return _mm_mul_pd(a, b); }
  static P flush(P a) {
    const P magnitude = _mm_and_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
    return _mm_and_pd(a, _mm_cmpge_pd(magnitude, _mm_set1_pd(0x1p-200)));
  }
  static P lowOf(P a) { return _mm_unpacklo_pd(a, a); }
  static P highOf(P a) { return _mm_unpackhi_pd(a, a); }
  static void storeFloats(float* out, P a) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(_mm_cvtpd_ps(a)));
  }
  static P swappedPair(const float* p) {
    const __m128 two = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm_cvtps_pd(_mm_shuffle_ps(two, two, _MM_SHUFFLE(3, 2, 0, 1)));
  }
  static P halfSum(P a) { return _mm_mul_pd(_mm_add_pd(a, _mm_unpackhi_pd(a, a)), _mm_set1_pd(0.5)); }
  static P lows(P a, P b) { return _mm_unpacklo_pd(a, b); }
  static double first(P a) { return _mm_cvtsd_f64(a); }
  static float leveled(double sample, float level) { return oversampling::leveled(sample, level); }
};
using Sse2Lanes = TwoLanePairs<Sse2Pair>;

} // namespace

constinit const PathBlocks sse2Blocks = blocksOf<Sse2Lanes>();

} // namespace oversampling::detail
