// The AVX path: four doubles per instruction, four samples per step. Only these functions
// are compiled for AVX, and only called once the CPU is known to have it. The operations
// are the scalar reference's own, in its order, so every sample rounds exactly as there.
//
// 32-bit Windows hosts may enter with a stack aligned to 4 bytes only; the Windows build
// tells the compiler so, and it realigns the frame of any function that spills a 32-byte
// register.
#include <immintrin.h>

#include "curve.h"
#include "kernels.h"

#define AVX_FUNCTION __attribute__((target("avx")))
#define AVX_INLINE __attribute__((target("avx"), always_inline)) inline

namespace kernels::detail {

namespace {

// a·b with a's NaN when both are NaN, as curve::product: the operands stay in this order.
AVX_INLINE __m256d product(__m256d a, __m256d b) {
  __m256d result;
  __asm__("vmulpd %2, %1, %0" : "=x"(result) : "x"(a), "x"(b));
  return result;
}

// (k + 1)·s / (k·|s| + 1) · l, and the final halving for the -6dB formula.
template <bool Minus6Db>
AVX_INLINE __m256d output(__m256d k, __m256d s, __m256d magnitude, __m256d l) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d numerator = product(_mm256_add_pd(k, one), s);
  const __m256d denominator = _mm256_add_pd(product(k, magnitude), one);
  const __m256d scaled = product(_mm256_div_pd(numerator, denominator), l);
  return Minus6Db ? _mm256_mul_pd(scaled, _mm256_set1_pd(0.5)) : scaled;
}

// kL = 2a / (1 - a) and kR = -2a / (a + 1) for four Amount samples.
AVX_INLINE void factors(__m256d a, __m256d& kLeft, __m256d& kRight) {
  const __m256d one = _mm256_set1_pd(1.0);
  kLeft = _mm256_div_pd(product(_mm256_set1_pd(2.0), a), _mm256_sub_pd(one, a));
  kRight = _mm256_div_pd(product(_mm256_set1_pd(-2.0), a), _mm256_add_pd(a, one));
}

// Four floats as doubles, exactly.
AVX_INLINE __m256d widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

// Rounds each double to float once.
AVX_INLINE void narrow(float* p, __m256d v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }

template <bool Minus6Db, bool ConstantAmount>
AVX_FUNCTION void loop(const Stretch& st) {
  const float* input = st.input;
  const float* amount = st.amount;
  const float* level = st.level;
  float* outLeft = st.outLeft;
  float* outRight = st.outRight;
  const int32_t count = st.count;

  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));

  __m256d constantLeft = _mm256_setzero_pd();
  __m256d constantRight = _mm256_setzero_pd();
  if (ConstantAmount) {
    const double a = amount[0];
    constantLeft = _mm256_set1_pd(curve::curveFactor(a));
    constantRight = _mm256_set1_pd(curve::mirroredFactor(a));
  }

  // The factors of each group are computed one step ahead, so that their divisions and the
  // curve's divisions of the group before are independent and keep the divider busy.
  int32_t i = 0;
  if (count >= 4) {
    __m256d kLeft = constantLeft;
    __m256d kRight = constantRight;
    if (!ConstantAmount) factors(widen(amount), kLeft, kRight);
    for (;;) {
      // Every input of the four indices is loaded before an output of them is stored; the
      // next group's Amount is read before, which is the same in place.
      const __m256d x = widen(input + i);
      const __m256d l = widen(level + i);
      const bool more = i + 8 <= count;
      __m256d nextLeft = kLeft;
      __m256d nextRight = kRight;
      if (!ConstantAmount && more) factors(widen(amount + i + 4), nextLeft, nextRight);
      const __m256d s = Minus6Db ? _mm256_mul_pd(two, x) : x;
      const __m256d magnitude = _mm256_and_pd(s, magnitudeMask);
      narrow(outLeft + i, output<Minus6Db>(kLeft, s, magnitude, l));
      narrow(outRight + i, output<Minus6Db>(kRight, s, magnitude, l));
      i += 4;
      if (!more) break;
      kLeft = nextLeft;
      kRight = nextRight;
    }
  }
  // The upper halves are clean again before the scalar loop, whose products are legacy SSE
  // instructions (curve::product) and would pay for a state change on some CPUs.
  _mm256_zeroupper();
  // The last count % 4 samples by the scalar loop, so nothing outside the stretch is touched.
  shapeScalar(Minus6Db ? Formula::minus6Db : Formula::zeroDb, advanced(st, i));
}

} // namespace

AVX_FUNCTION void shapeAvx(Formula formula, const Stretch& stretch) {
  if (stretch.count <= 0) return;
  const bool constant = amountIsConstant(stretch.amount, stretch.count);
  if (formula == Formula::zeroDb) {
    constant ? loop<false, true>(stretch) : loop<false, false>(stretch);
  } else {
    constant ? loop<true, true>(stretch) : loop<true, false>(stretch);
  }
}

} // namespace kernels::detail
