// The SSE2 path: two doubles per instruction, four samples per step. Each operation is the
// scalar reference's own, in its order (IEEE division, no fused multiply-add, the absolute
// value by clearing the sign bit), so every sample rounds exactly as there.
#include <emmintrin.h>

#include "curve.h"
#include "kernels.h"

namespace kernels::detail {

namespace {

struct Constants {
  __m128d one = _mm_set1_pd(1.0);
  __m128d two = _mm_set1_pd(2.0);
  __m128d minusTwo = _mm_set1_pd(-2.0);
  __m128d half = _mm_set1_pd(0.5);
  __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
};

// a·b with a's NaN when both are NaN, as curve::product: the operands stay in this order.
inline __m128d product(__m128d a, __m128d b) {
  __asm__("mulpd %1, %0" : "+x"(a) : "x"(b));
  return a;
}

// (k + 1)·s / (k·|s| + 1) · l, and the final halving for the -6dB formula.
template <bool Minus6Db>
inline __m128d output(const Constants& c, __m128d k, __m128d s, __m128d magnitude, __m128d l) {
  const __m128d numerator = product(_mm_add_pd(k, c.one), s);
  const __m128d denominator = _mm_add_pd(product(k, magnitude), c.one);
  const __m128d scaled = product(_mm_div_pd(numerator, denominator), l);
  return Minus6Db ? _mm_mul_pd(scaled, c.half) : scaled;
}

// kL = 2a / (1 - a) and kR = -2a / (a + 1) for two Amount samples.
inline void factors(const Constants& c, __m128d a, __m128d& kLeft, __m128d& kRight) {
  kLeft = _mm_div_pd(product(c.two, a), _mm_sub_pd(c.one, a));
  kRight = _mm_div_pd(product(c.minusTwo, a), _mm_add_pd(a, c.one));
}

inline void widen(const float* p, __m128d& low, __m128d& high) {
  const __m128 v = _mm_loadu_ps(p);
  low = _mm_cvtps_pd(v);
  high = _mm_cvtps_pd(_mm_movehl_ps(v, v));
}

// Rounds each double to float once.
inline void narrow(float* p, __m128d low, __m128d high) {
  _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
}

template <bool Minus6Db, bool ConstantAmount>
void loop(const Stretch& st) {
  const float* input = st.input;
  const float* amount = st.amount;
  const float* level = st.level;
  float* outLeft = st.outLeft;
  float* outRight = st.outRight;
  const int32_t count = st.count;
  const Constants c;

  __m128d constantLeft = _mm_setzero_pd();
  __m128d constantRight = _mm_setzero_pd();
  if (ConstantAmount) {
    const double a = amount[0];
    constantLeft = _mm_set1_pd(curve::curveFactor(a));
    constantRight = _mm_set1_pd(curve::mirroredFactor(a));
  }

  // The factors of each group are computed one step ahead, so that their divisions and the
  // curve's divisions of the group before are independent and keep the divider busy.
  int32_t i = 0;
  if (count >= 4) {
    __m128d kLeft[2] = {constantLeft, constantLeft};
    __m128d kRight[2] = {constantRight, constantRight};
    if (!ConstantAmount) {
      __m128d a[2];
      widen(amount, a[0], a[1]);
      for (int h = 0; h < 2; ++h) factors(c, a[h], kLeft[h], kRight[h]);
    }
    for (;;) {
      // Every input of the four indices is loaded before an output of them is stored; the
      // next group's Amount is read before, which is the same in place.
      __m128d x[2], l[2];
      widen(input + i, x[0], x[1]);
      widen(level + i, l[0], l[1]);
      const bool more = i + 8 <= count;
      __m128d nextLeft[2] = {kLeft[0], kLeft[1]};
      __m128d nextRight[2] = {kRight[0], kRight[1]};
      if (!ConstantAmount && more) {
        __m128d a[2];
        widen(amount + i + 4, a[0], a[1]);
        for (int h = 0; h < 2; ++h) factors(c, a[h], nextLeft[h], nextRight[h]);
      }
      __m128d left[2], right[2];
      for (int h = 0; h < 2; ++h) {
        const __m128d s = Minus6Db ? _mm_mul_pd(c.two, x[h]) : x[h];
        const __m128d magnitude = _mm_and_pd(s, c.magnitude);
        left[h] = output<Minus6Db>(c, kLeft[h], s, magnitude, l[h]);
        right[h] = output<Minus6Db>(c, kRight[h], s, magnitude, l[h]);
      }
      narrow(outLeft + i, left[0], left[1]);
      narrow(outRight + i, right[0], right[1]);
      i += 4;
      if (!more) break;
      for (int h = 0; h < 2; ++h) {
        kLeft[h] = nextLeft[h];
        kRight[h] = nextRight[h];
      }
    }
  }
  // The last count % 4 samples by the scalar loop, so nothing outside the stretch is touched.
  shapeScalar(Minus6Db ? Formula::minus6Db : Formula::zeroDb, advanced(st, i));
}

} // namespace

void shapeSse2(Formula formula, const Stretch& stretch) {
  if (stretch.count <= 0) return;
  const bool constant = amountIsConstant(stretch.amount, stretch.count);
  if (formula == Formula::zeroDb) {
    constant ? loop<false, true>(stretch) : loop<false, false>(stretch);
  } else {
    constant ? loop<true, true>(stretch) : loop<true, false>(stretch);
  }
}

} // namespace kernels::detail
