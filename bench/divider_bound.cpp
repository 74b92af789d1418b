#include "divider_bound.h"

// GCC 12's own AVX-512 conversions start from a self-initialised "undefined" register, which
// its inliner reports as maybe used uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "waveshaper/kernels.h"

namespace bench {

namespace {

// Divisors with full mantissas, as the kernels' are, which the compiler cannot see
// through, so no quotient becomes a product.
struct Divisors {
  double d[4] = {3.141592653589793, 1.7320508075688772, 2.718281828459045, 1.4142135623730951};
  Divisors() {
    for (double& v : d) __asm__("" : "+x"(v));
  }
};

__attribute__((target("avx"))) void boundAvx(const float* input, float* output, int32_t count) {
  const Divisors divisors;
  const __m256d d0 = _mm256_set1_pd(divisors.d[0]), d1 = _mm256_set1_pd(divisors.d[1]);
  const __m256d d2 = _mm256_set1_pd(divisors.d[2]), d3 = _mm256_set1_pd(divisors.d[3]);
  for (int32_t i = 0; i + 4 <= count; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(input + i));
    const __m256d q0 = _mm256_div_pd(x, d0);
    const __m256d q1 = _mm256_div_pd(x, d1);
    const __m256d q2 = _mm256_div_pd(x, d2);
    const __m256d q3 = _mm256_div_pd(x, d3);
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(q0, q1), _mm256_add_pd(q2, q3));
    _mm_storeu_ps(output + i, _mm256_cvtpd_ps(sum));
  }
}

__attribute__((target("avx512f"))) void boundAvx512(const float* input, float* output, int32_t count) {
  const Divisors divisors;
  const __m512d d0 = _mm512_set1_pd(divisors.d[0]), d1 = _mm512_set1_pd(divisors.d[1]);
  const __m512d d2 = _mm512_set1_pd(divisors.d[2]), d3 = _mm512_set1_pd(divisors.d[3]);
  for (int32_t i = 0; i + 8 <= count; i += 8) {
    const __m512d x = _mm512_cvtps_pd(_mm256_loadu_ps(input + i));
    const __m512d q0 = _mm512_div_pd(x, d0);
    const __m512d q1 = _mm512_div_pd(x, d1);
    const __m512d q2 = _mm512_div_pd(x, d2);
    const __m512d q3 = _mm512_div_pd(x, d3);
    const __m512d sum = _mm512_add_pd(_mm512_add_pd(q0, q1), _mm512_add_pd(q2, q3));
    _mm256_storeu_ps(output + i, _mm512_cvtpd_ps(sum));
  }
}

void boundSse2(const float* input, float* output, int32_t count) {
  const Divisors divisors;
  const __m128d d0 = _mm_set1_pd(divisors.d[0]), d1 = _mm_set1_pd(divisors.d[1]);
  const __m128d d2 = _mm_set1_pd(divisors.d[2]), d3 = _mm_set1_pd(divisors.d[3]);
  for (int32_t i = 0; i + 2 <= count; i += 2) {
    const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + i))));
    const __m128d q0 = _mm_div_pd(x, d0);
    const __m128d q1 = _mm_div_pd(x, d1);
    const __m128d q2 = _mm_div_pd(x, d2);
    const __m128d q3 = _mm_div_pd(x, d3);
    const __m128d sum = _mm_add_pd(_mm_add_pd(q0, q1), _mm_add_pd(q2, q3));
    _mm_storel_pi(reinterpret_cast<__m64*>(output + i), _mm_cvtpd_ps(sum));
  }
}

} // namespace

void dividerBoundSse2(const float* input, float* output, int32_t count) {
  boundSse2(input, output, count);
}

void dividerBoundAvx(const float* input, float* output, int32_t count) { boundAvx(input, output, count); }

int32_t dividerWidth() {
  if (kernels::available(kernels::Path::avx512)) return 8;
  return kernels::available(kernels::Path::avx) ? 4 : 2;
}

void dividerBound(const float* input, float* output, int32_t count) {
  switch (dividerWidth()) {
  case 8: boundAvx512(input, output, count); break;
  case 4: boundAvx(input, output, count); break;
  default: boundSse2(input, output, count); break;
  }
}

} // namespace bench
