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

// Two samples of one group: their inputs as doubles, exactly.
struct Pair {
  __m128d x, a, l;
};

template <bool Minus6Db, bool ConstantAmount>
inline void shapePair(const Constants& c, const Pair& in, __m128d constantLeft,
                      __m128d constantRight, __m128d& left, __m128d& right) {
  const __m128d s = Minus6Db ? _mm_mul_pd(c.two, in.x) : in.x;
  const __m128d magnitude = _mm_and_pd(s, c.magnitude);
  const __m128d kLeft =
      ConstantAmount ? constantLeft : _mm_div_pd(_mm_mul_pd(c.two, in.a), _mm_sub_pd(c.one, in.a));
  const __m128d kRight =
      ConstantAmount ? constantRight
                     : _mm_div_pd(_mm_mul_pd(c.minusTwo, in.a), _mm_add_pd(in.a, c.one));
  left = output<Minus6Db>(c, kLeft, s, magnitude, in.l);
  right = output<Minus6Db>(c, kRight, s, magnitude, in.l);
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

  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Every input of the four indices is loaded before an output of them is stored.
    Pair low{}, high{};
    widen(input + i, low.x, high.x);
    if (!ConstantAmount) widen(amount + i, low.a, high.a);
    widen(level + i, low.l, high.l);
    __m128d leftLow, rightLow, leftHigh, rightHigh;
    shapePair<Minus6Db, ConstantAmount>(c, low, constantLeft, constantRight, leftLow, rightLow);
    shapePair<Minus6Db, ConstantAmount>(c, high, constantLeft, constantRight, leftHigh, rightHigh);
    narrow(outLeft + i, leftLow, leftHigh);
    narrow(outRight + i, rightLow, rightHigh);
  }
  // The last count % 4 samples, one at a time, so nothing outside the stretch is touched.
  for (; i < count; ++i) {
    const curve::StereoSample out = Minus6Db ? curve::shapeMinus6dB(input[i], amount[i], level[i])
                                             : curve::shape0dB(input[i], amount[i], level[i]);
    outLeft[i] = static_cast<float>(out.left);
    outRight[i] = static_cast<float>(out.right);
  }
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
