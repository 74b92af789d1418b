// The AVX-512 path's lane type, one register of eight doubles for each eight samples, and its
// run. Included, after kernel_loop.h with KERNEL_TARGET the AVX-512F target, by the AVX-512
// files (the kernels and the plugins' kernels), each with its own copy. In 32-bit code only
// zmm0-zmm7 exist; the code needs no more.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace kernels::detail {

namespace {

struct Avx512Lanes : X86Floats, VexSums {
  // Eight floats a group; the held Amount's two factors come from X86Floats.
  using F = __m256;
  using V = __m512d;
  using Bits = __m256i;
  static constexpr int constantGroups = 2;

  static KERNEL_INLINE V widen(__m256 v) { return _mm512_cvtps_pd(v); }
  static KERNEL_INLINE V load(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
  static KERNEL_INLINE __m256 narrow(V v) { return _mm512_cvtpd_ps(v); }
  static KERNEL_INLINE void store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
  // The first n of eight, n from 1 to 7, under a mask: a masked load reads, and a masked
  // store writes, nothing of the lanes left out, so nothing past the stretch faults.
  static KERNEL_INLINE __mmask16 partMask(int32_t n) { return static_cast<__mmask16>((1u << n) - 1); }
  static KERNEL_INLINE __m256 loadPart(const float* p, int32_t n) {
    return _mm512_castps512_ps256(_mm512_maskz_loadu_ps(partMask(n), p));
  }
  static KERNEL_INLINE void storePart(float* p, __m256 v, int32_t n) {
    _mm512_mask_storeu_ps(p, partMask(n), _mm512_castps256_ps512(v));
  }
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
  // The plugins' feeds' eight floats and integer lanes (AVX-512F implies AVX2).
  using Ints = __m256i;
  static KERNEL_INLINE __m256 loadFloats(const float* p) { return _mm256_loadu_ps(p); }
  static KERNEL_INLINE __m256 splatFloat(float v) { return _mm256_set1_ps(v); }
  static KERNEL_INLINE __m256i splatInts(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  // The largest magnitude's bits seen (non-negative as integers, as the limit's), against
  // the limit at the end.

  static KERNEL_INLINE bool beyond(__m256i seen, __m256i limitBits) {
    return _mm256_movemask_epi8(_mm256_cmpgt_epi32(seen, limitBits)) != 0;
  }
  static KERNEL_INLINE __m256i widest(__m256i seen, __m256 v) {
    return _mm256_max_epi32(seen, _mm256_and_si256(_mm256_castps_si256(v), _mm256_set1_epi32(0x7FFFFFFF)));
  }
  static KERNEL_INLINE __m256i track(__m256i seen, __m256 v, __m256i) { return widest(seen, v); }
  static KERNEL_INLINE uint32_t largestOf(__m256i seen) {
    const __m128i four = _mm_max_epi32(_mm256_castsi256_si128(seen), _mm256_extracti128_si256(seen, 1));
    const __m128i two = _mm_max_epi32(four, _mm_shuffle_epi32(four, 0x4E));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_max_epi32(two, _mm_shuffle_epi32(two, 0xB1))));
  }
  static KERNEL_INLINE Bits splatBits(uint32_t bits) { return _mm256_set1_epi32(static_cast<int>(bits)); }
  static KERNEL_INLINE bool sameBits(const float* p, Bits bits) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(v, bits)) == -1;
  }
};

constexpr int32_t groupSamples = 8;

// Whole groups run through the loop, and the last count % 8 samples as one group under a
// mask: a short call costs one or two groups' divisions, which on a divider as wide as the
// register take no longer than the AVX path's one or two groups of four. Below two groups
// nothing is worth computing once, so a constant Amount is streamed there.
template <bool Minus6Db, class Feed>
struct RunOf<Avx512Lanes, Minus6Db, Feed> {
  using Loop = KernelLoop<Avx512Lanes, Minus6Db, Feed>;
  static_assert(Loop::G == groupSamples);

  static KERNEL_INLINE void run(Feed& feed, float* outLeft, float* outRight, int32_t count) {
    if (count <= 0) return;
    int32_t i = 0;
    if (count >= 2 * groupSamples) {
      const int32_t whole = count - count % groupSamples;
      i = Loop::constantRun(feed, outLeft, outRight, whole);
      if (i + groupSamples <= whole) i = Loop::streamingRun(feed, outLeft, outRight, whole, i);
    } else if (count >= groupSamples) {
      __m512d kLeft, kRight;
      Loop::factors(feed.a(0), kLeft, kRight);
      const __m512d x = feed.x(0);
      Loop::group(feed, outLeft, outRight, kLeft, kRight, x, feed.l(0));
      i = groupSamples;
    }
    if (i < count) Loop::tail(feed, outLeft, outRight, count, i);
  }
};

} // namespace

} // namespace kernels::detail
