// The vector paths' one loop, written once over a lane type: a group of four samples per
// step (eight for a lane type of eight doubles), carried as doubles. Included only by the
// file of each vector path, which defines before it
//   KERNEL_TARGET  the target attribute of that file's instruction set (empty for the
//                  build's baseline), put on every function here;
// and the lane type it instantiates the loop with, which provides, for four floats F and
// four doubles V:
//   V widen(F)                    four floats as doubles, exactly
//   V load(const float*)          the same from four floats in memory
//   F narrow(V)                   each double rounded to float once
//   void store(float*, F)         the group's floats to memory
//   F loadPart(const float*, n), void storePart(float*, F, n)
//                                 the first n of four, n from 1 to 3, nothing beyond touched
//   void bothFactors(double a, double& kLeft, double& kRight)
//                                 the two factors of one Amount, as factors() gives them
//   V splat(double)
//   V add(V, V), sub, mul, div    IEEE, lane by lane
//   V orderedProduct(V a, V b)           a·b with a's NaN when both are NaN, as curve::orderedProduct
//   V magnitude(V)                the sign bits cleared
//   Bits splatBits(uint32_t); bool sameBits(const float*, Bits)  four floats of those bits
//   constantGroups                groups of four a constant-Amount step takes: 1 or 2
// A lane type of eight doubles reads and writes eight floats (__m256) in those places; the
// loop takes its group's size from V, and such a path brings its own run (RunOf, specialised
// in lanes_avx512.h).
//
// The loop reads each group's Input, Amount and Level through a feed: StretchFeed below reads
// the stretch's buffers; the plugins' feeds (plugin_feeds.h) hand the loop the same floats
// from elsewhere, or keep a copy on the way.
// Each operation is the scalar reference's own, in its order (no fused multiply-add, no
// reciprocal), so every sample rounds exactly as there. The one change of form: the -6dB
// formula's 2x is x + x, the same double to the bit (NaN payloads and overflow included),
// which needs no constant in a register.
//
// Everything here has internal linkage, and so has each file's lane type: each file's copy is
// its own, compiled for its own instruction set, and the linker cannot take the AVX file's copy
// of a function for the SSE2 file's (tests/kernels checks the objects for it). The x86 lane
// types share the float handling of X86Floats below.
//
// Reading order, for hosts that process in place (an output is an input's buffer): every input
// of a group of four indices is read before an output of the group is stored, and the next
// group's Amount, read one step early, lies beyond what has been stored.
//
// Constant Amount: when the Amount samples of a group have the bit pattern of the stretch's
// first, its factors are the ones computed once before the loop, from that same value by the
// same divisions, so the same bits; the curve then costs two divisions per sample instead of
// four. The first group whose Amount differs (by any bit: -0.0 against +0.0, NaN payloads)
// hands over to the streaming loop from there on.
#pragma once
#include <cstdint>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "kernels.h"

#define KERNEL_INLINE KERNEL_TARGET __attribute__((always_inline)) inline

namespace kernels::detail {

namespace {

#if defined(__i386__) || defined(__x86_64__)
// Four floats in an SSE register, for the x86 lane types.
struct X86Floats {
  using F = __m128;

  static KERNEL_INLINE void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }

  // The first n of four floats, n from 1 to 3, the others zero; reads nothing beyond.
  static KERNEL_INLINE __m128 loadPart(const float* p, int32_t n) {
    if (n == 1) return _mm_load_ss(p);
    const __m128 two = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return n == 2 ? two : _mm_movelh_ps(two, _mm_load_ss(p + 2));
  }

  // Stores the first n of four floats, n from 1 to 3; writes nothing beyond.
  static KERNEL_INLINE void storePart(float* p, __m128 v, int32_t n) {
    if (n == 1) {
      _mm_store_ss(p, v);
      return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
    if (n == 3) _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
  }

  // For the plugins' feeds (plugin_feeds.h): four floats as they are, and the integer lanes
  // that tell a sample outside [-limit, limit], a NaN included, by its magnitude's bits
  // (non-negative as integers, as the limit's): here each lane remembers whether one was
  // above the limit's; with SSE4.1's maximum, the largest seen (AvxLanes).
  using Ints = __m128i;
  static KERNEL_INLINE __m128 loadFloats(const float* p) { return _mm_loadu_ps(p); }
  static KERNEL_INLINE __m128 splatFloat(float v) { return _mm_set1_ps(v); }
  static KERNEL_INLINE __m128i splatInts(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static KERNEL_INLINE __m128i magnitudeBits(__m128 v) {
    return _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7FFFFFFF));
  }
  static KERNEL_INLINE __m128i track(__m128i seen, __m128 v, __m128i limitBits) {
    return _mm_or_si128(seen, _mm_cmpgt_epi32(magnitudeBits(v), limitBits));
  }
  static KERNEL_INLINE bool beyond(__m128i seen, __m128i) { return _mm_movemask_epi8(seen) != 0; }
  // For the meters: the largest magnitude's bits seen in each lane (SSE2 has no integer
  // maximum: a compare and a select), and the largest of the lanes.
  static KERNEL_INLINE __m128i largerOf(__m128i a, __m128i b) {
    const __m128i aLarger = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(aLarger, a), _mm_andnot_si128(aLarger, b));
  }
  static KERNEL_INLINE __m128i widest(__m128i seen, __m128 v) { return largerOf(seen, magnitudeBits(v)); }
  static KERNEL_INLINE uint32_t largestOf(__m128i seen) {
    const __m128i two = largerOf(seen, _mm_shuffle_epi32(seen, 0x4E));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(largerOf(two, _mm_shuffle_epi32(two, 0xB1))));
  }

  // Four floats of one bit pattern, and whether four in memory have it (a constant Amount).
  using Bits = __m128i;
  static KERNEL_INLINE Bits splatBits(uint32_t bits) { return _mm_set1_epi32(static_cast<int>(bits)); }
  static KERNEL_INLINE bool sameBits(const float* p, Bits bits) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, bits)) == 0xFFFF;
  }

  // Both factors of one Amount a by a single 2-wide division, [2a, -2a] / [1 - a, a + 1]: the
  // same operations as per sample, so the same bits, at a quarter of a group's divider time.
  static KERNEL_INLINE void bothFactors(double a, double& kLeft, double& kRight) {
    const __m128d va = _mm_set1_pd(a);
    const __m128d one = _mm_set1_pd(1.0);
    // Hidden from the compiler, which could otherwise make -2a a negated sum and flip a NaN's
    // sign; with one NaN operand at most, the product's order does not matter here.
    __m128d twos = _mm_set_pd(-2.0, 2.0);
    __asm__("" : "+x"(twos));
    const __m128d numerators = _mm_mul_pd(twos, va);
    const __m128d denominators = _mm_move_sd(_mm_add_pd(va, one), _mm_sub_pd(one, va));
    const __m128d k = _mm_div_pd(numerators, denominators);
    kLeft = _mm_cvtsd_f64(k);
    kRight = _mm_cvtsd_f64(_mm_unpackhi_pd(k, k));
  }
};
#endif

// The stretch's own buffers: each group's Input, Amount and Level where the stretch points.
#if defined(__i386__) || defined(__x86_64__)
// For the lane types of VEX code (AVX, AVX-512), of four floats or eight: a CV's floats plus a
// control's, and one of each, the CV's NaN when both are NaN, as the first source operand's
// (written out, as a compiler may swap an addition's operands).
struct VexSums {
  template <class F>
  static KERNEL_INLINE F sum(F cv, F control) {
    F result;
    __asm__("vaddps %2, %1, %0" : "=x"(result) : "x"(cv), "x"(control));
    return result;
  }
  static KERNEL_INLINE float sumOne(float cv, float control) {
    float result;
    __asm__("vaddss %2, %1, %0" : "=x"(result) : "x"(cv), "x"(control));
    return result;
  }
};
#endif

template <class L>
struct StretchFeed {
  using V = typename L::V;
  using F = typename L::F;
  const float* input;
  const float* amount;
  const float* level;

  KERNEL_INLINE V x(int32_t i) { return L::load(input + i); }
  KERNEL_INLINE V a(int32_t i) { return L::load(amount + i); }
  KERNEL_INLINE V l(int32_t i) { return L::load(level + i); }
  // The first n of a group, the others zero; nothing beyond is read.
  KERNEL_INLINE F xPart(int32_t i, int32_t n) { return L::loadPart(input + i, n); }
  KERNEL_INLINE F aPart(int32_t i, int32_t n) { return L::loadPart(amount + i, n); }
  KERNEL_INLINE F lPart(int32_t i, int32_t n) { return L::loadPart(level + i, n); }
  // The bits a constant Amount is told by, whether a group's samples all have them, and the
  // stretch's first Amount.
  KERNEL_INLINE uint32_t firstBits() {
    uint32_t bits;
    std::memcpy(&bits, amount, sizeof bits);
    return bits;
  }
  KERNEL_INLINE bool same(int32_t i, typename L::Bits bits) { return L::sameBits(amount + i, bits); }
  KERNEL_INLINE float firstAmount() { return amount[0]; }
  // The outputs of a group as stored (of a part, with the lanes past it as computed).
  KERNEL_INLINE void stored(F, F) {}
  KERNEL_INLINE void storedPart(F, F) {}
};

template <class L, bool Minus6Db, class Feed = StretchFeed<L>>
struct KernelLoop {
  using V = typename L::V;
  using F = decltype(L::narrow(L::splat(0.0)));
  // Samples per group.
  static constexpr int32_t G = static_cast<int32_t>(sizeof(V) / sizeof(double));

  // kL = 2a / (1 - a) and kR = -2a / (a + 1).
  static KERNEL_INLINE void factors(V a, V& kLeft, V& kRight) {
    const V one = L::splat(1.0);
    kLeft = L::div(L::orderedProduct(L::splat(2.0), a), L::sub(one, a));
    kRight = L::div(L::orderedProduct(L::splat(-2.0), a), L::add(a, one));
  }

  // A factor with k + 1 beside it: a constant factor's sum is then computed once, not per
  // group, which the SSE2 loop, short of registers, would otherwise redo from a spilled k.
  struct Factor {
    V k, kPlusOne;
  };
  static KERNEL_INLINE Factor factor(V k) { return {k, L::add(k, L::splat(1.0))}; }

  // (k + 1)·s / (k·|s| + 1) · l, and the final halving for the -6dB formula.
  static KERNEL_INLINE V output(Factor f, V s, V magnitude, V l) {
    const V numerator = L::orderedProduct(f.kPlusOne, s);
    const V denominator = L::add(L::orderedProduct(f.k, magnitude), L::splat(1.0));
    const V scaled = L::orderedProduct(L::div(numerator, denominator), l);
    return Minus6Db ? L::mul(scaled, L::splat(0.5)) : scaled;
  }
  static KERNEL_INLINE V output(V k, V s, V magnitude, V l) { return output(factor(k), s, magnitude, l); }

  // Both outputs of one group as floats, from its inputs already read; K is V or Factor.
  struct Outputs {
    F left, right;
  };
  template <class K>
  static KERNEL_INLINE Outputs outputs(K kLeft, K kRight, V x, V l) {
    const V s = Minus6Db ? L::add(x, x) : x;
    const V magnitude = L::magnitude(s);
    return {L::narrow(output(kLeft, s, magnitude, l)), L::narrow(output(kRight, s, magnitude, l))};
  }

  // Both outputs of one whole group, stored, and shown to the feed.
  template <class K>
  static KERNEL_INLINE void group(Feed& feed, float* outLeft, float* outRight, K kLeft, K kRight, V x, V l) {
    const Outputs out = outputs(kLeft, kRight, x, l);
    L::store(outLeft, out.left);
    L::store(outRight, out.right);
    feed.stored(out.left, out.right);
  }

  // Groups from 0 on while their Amount has the first sample's bits; returns where it stopped.
  static KERNEL_INLINE int32_t constantRun(Feed& feed, float* outLeft, float* outRight, int32_t count) {
    const auto first = L::splatBits(feed.firstBits());
    if (!feed.same(0, first)) return 0; // streaming: no factors to compute once
    double left, right;
    L::bothFactors(feed.firstAmount(), left, right);
    const Factor kLeft = factor(L::splat(left));
    const Factor kRight = factor(L::splat(right));

    // The first group (its Amount checked above) before the loops: its curve divisions take
    // the factors from the registers they were computed in. In the loops the factors live on
    // the stack (too few registers), and the first group there waits for the store as well
    // as for the factors' division, which a short call pays in full.
    group(feed, outLeft, outRight, kLeft, kRight, feed.x(0), feed.l(0));
    int32_t i = G;
    // Two groups per step where the registers allow: two divisions per sample no longer
    // keep the divider busy alone, and more independent groups in flight do.
    if (L::constantGroups == 2) {
      for (; i + 2 * G <= count; i += 2 * G) {
        if (!feed.same(i, first) || !feed.same(i + G, first)) return i;
        const V x0 = feed.x(i), x1 = feed.x(i + G);
        const V l0 = feed.l(i), l1 = feed.l(i + G);
        group(feed, outLeft + i, outRight + i, kLeft, kRight, x0, l0);
        group(feed, outLeft + i + G, outRight + i + G, kLeft, kRight, x1, l1);
      }
    }
    for (; i + G <= count; i += G) {
      if (!feed.same(i, first)) return i;
      const V x = feed.x(i);
      const V l = feed.l(i);
      group(feed, outLeft + i, outRight + i, kLeft, kRight, x, l);
    }
    return i;
  }

  // Groups from i on, each with its own factors, computed one step ahead so that their
  // divisions and the curve's divisions of the group before are independent and keep the
  // divider busy; returns where it stopped.
  static KERNEL_INLINE int32_t streamingRun(Feed& feed, float* outLeft, float* outRight, int32_t count, int32_t i) {
    V kLeft, kRight;
    factors(feed.a(i), kLeft, kRight);
    for (;;) {
      const V x = feed.x(i);
      const V l = feed.l(i);
      const bool more = i + 2 * G <= count;
      V nextLeft = kLeft, nextRight = kRight;
      if (more) factors(feed.a(i + G), nextLeft, nextRight);
      group(feed, outLeft + i, outRight + i, kLeft, kRight, x, l);
      i += G;
      if (!more) return i;
      kLeft = nextLeft;
      kRight = nextRight;
    }
  }

  // The last count % G samples as one group, loaded and stored in part, so nothing outside
  // the stretch is read or written and a short call costs one group's divisions.
  static KERNEL_INLINE void tail(Feed& feed, float* outLeft, float* outRight, int32_t count, int32_t i) {
    const int32_t n = count - i;
    const V x = L::widen(feed.xPart(i, n));
    const V a = L::widen(feed.aPart(i, n));
    const V l = L::widen(feed.lPart(i, n));
    V kLeft, kRight;
    factors(a, kLeft, kRight);
    const Outputs out = outputs(kLeft, kRight, x, l);
    L::storePart(outLeft + i, out.left, n);
    L::storePart(outRight + i, out.right, n);
    feed.storedPart(out.left, out.right);
  }

  static KERNEL_INLINE void run(Feed& feed, float* outLeft, float* outRight, int32_t count) {
    static_assert(G == 4, "a lane type of another width brings its own run");
    if (count <= 0) return;
    int32_t i = 0;
    if (count >= 4) {
      i = constantRun(feed, outLeft, outRight, count);
      if (i + 4 <= count) i = streamingRun(feed, outLeft, outRight, count, i);
    }
    if (i < count) tail(feed, outLeft, outRight, count, i);
  }
};

// A path's whole loop over one feed: KernelLoop's, for the lane types of four samples a group.
template <class L, bool Minus6Db, class Feed>
struct RunOf {
  static KERNEL_INLINE void run(Feed& feed, float* outLeft, float* outRight, int32_t count) {
    KernelLoop<L, Minus6Db, Feed>::run(feed, outLeft, outRight, count);
  }
};

// The kernel over the stretch's own buffers.
template <class L, bool Minus6Db>
KERNEL_TARGET void runStretch(const Stretch& st) {
  StretchFeed<L> feed{st.input, st.amount, st.level};
  RunOf<L, Minus6Db, StretchFeed<L>>::run(feed, st.outLeft, st.outRight, st.count);
}

// The path's two kernels, for the dispatch table.
template <class L>
constexpr PathKernels kernelsOf() {
  return {&runStretch<L, false>, &runStretch<L, true>};
}

} // namespace

} // namespace kernels::detail
