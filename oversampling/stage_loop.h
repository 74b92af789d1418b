// The 2x stages and their chains, written once over a lane type. Included only by the file
// of each path (oversampler_scalar.cpp, _sse2.cpp, _avx.cpp, _simd128.cpp), which defines
// before it
//   STAGE_TARGET  the target attribute of that file's instruction set (empty for the baseline)
// and the lane type it instantiates the stages with, which provides
//   P   two doubles: the two polyphase branches of the one Input
//   Q   four doubles: both branches of OutLeft, then both of OutRight
//   P splatP(double); P setP(double, double); P loadP(const double*); void storeP(double*, P)
//   Q setQ(double, double) (the pair twice); Q loadQ(const double*); void storeQ(double*, Q)
//   add, sub, mul for P and for Q, IEEE, lane by lane
//   P flush(P), Q flush(Q)      each lane below 2^-200 in magnitude, or NaN, made +0.0
//   P lowOf(P), highOf(P)       lane 0, lane 1, in both lanes
//   void storeFloats(float*, P) lane 0 then lane 1, each rounded to float once
//   Q fromFloats(const float* left, const float* right)
//                               (left[1], left[0], right[1], right[0]) as doubles
//   Q halfSums(Q)               lanes 0 and 2: (q0 + q1) * 0.5 and (q2 + q3) * 0.5; the
//                               others as pairUp needs them
//   Q pairUp(Q odd, Q even)     (odd's left sum, even's left sum, odd's right, even's right)
//   double leftOf(Q), rightOf(Q) lanes 0 and 2
//   float leveled(double, float) oversampling::leveled, in the file's own encoding
// Each lane does the scalar reference's operations in its order (no fused multiply-add), so
// every path gives the same bits. Everything has internal linkage: each file's copy is
// compiled for its own instruction set.
//
// A stage is H(z) = 0.5 (A0(z^2) + z^-1 A1(z^2)), each branch a cascade of allpass sections
// (c + z^-2) / (1 + c z^-2), run at the low rate as y = (c x + x1) - c y1. Upsampling feeds
// both branches the same sample: branch 0 gives the even output, branch 1 the odd one (the
// gain of 2 that zero-stuffing needs is the 0.5 left out). Decimating takes the odd sample
// into branch 0 and the even one into branch 1 and halves their sum: H's output at the odd
// phase, which needs no extra delay.
#pragma once
#include <cstdint>

#include "oversampling/halfband_coefficients.h"
#include "oversampling/oversampler.h"

#define STAGE_INLINE STAGE_TARGET __attribute__((always_inline)) inline

namespace oversampling::detail {

namespace {

// Coefficients of stage s, section by section, branch 0 then branch 1.
constexpr int designSections[] = {design::stage0Sections, design::stage1Sections, design::stage2Sections,
                                  design::stage3Sections};
constexpr const double* designCoefficients[] = {design::stage0Coefficients, design::stage1Coefficients,
                                                design::stage2Coefficients, design::stage3Coefficients};
template <int s> struct Design {
  static constexpr int sections = designSections[s];
  static constexpr const double* c = designCoefficients[s];
};
static_assert(Design<0>::sections <= ChainState::maxSections && Design<1>::sections <= ChainState::maxSections &&
              Design<2>::sections <= ChainState::maxSections && Design<3>::sections <= ChainState::maxSections);

// Base samples between two flushes of the states. A state that decays in silence shrinks by
// at most its section's coefficient per step (at least 0.036 here); from 2^-200 (6e-61), 16
// base samples take the fastest stage's 128 steps to about 1e-185, far above the subnormals;
// and 2^-200 lies far below the smallest float, which is all that comes out.
constexpr uint32_t flushInterval = 16;

// What tells the two directions' stages apart: the lanes they run on (P for upsampling, Q
// for decimating both outputs) and the states they keep in ChainState.
template <class L> struct UpLanes {
  using V = typename L::P;
  static STAGE_INLINE V set(double a, double b) { return L::setP(a, b); }
  static STAGE_INLINE V load(const double* p) { return L::loadP(p); }
  static STAGE_INLINE void store(double* p, V v) { L::storeP(p, v); }
  static STAGE_INLINE auto& statesOf(ChainState& state, int s) { return state.up[s]; }
  static STAGE_INLINE const auto& statesOf(const ChainState& state, int s) { return state.up[s]; }
};
template <class L> struct DownLanes {
  using V = typename L::Q;
  static STAGE_INLINE V set(double a, double b) { return L::setQ(a, b); }
  static STAGE_INLINE V load(const double* p) { return L::loadQ(p); }
  static STAGE_INLINE void store(double* p, V v) { L::storeQ(p, v); }
  static STAGE_INLINE auto& statesOf(ChainState& state, int s) { return state.down[s]; }
  static STAGE_INLINE const auto& statesOf(const ChainState& state, int s) { return state.down[s]; }
};

// One stage s of either direction: the sections' coefficients and states in registers for
// a block. Upsampling gives processSample the low-rate sample in both lanes and gets the
// even and the odd high-rate sample; decimating gives it a pair of high-rate samples of each
// output, odd ones in lanes 0 and 2, and halves the branches' sums (halfSums).
template <class L, class D, int s> class Stage {
public:
  using V = typename D::V;
  static constexpr int sections = Design<s>::sections;

  STAGE_INLINE explicit Stage(const ChainState& state) {
    for (int i = 0; i < sections; ++i) {
      c[i] = D::set(Design<s>::c[2 * i], Design<s>::c[2 * i + 1]);
      x1[i] = D::load(D::statesOf(state, s)[i].x1);
      y1[i] = D::load(D::statesOf(state, s)[i].y1);
    }
  }
  STAGE_INLINE void save(ChainState& state) const {
    for (int i = 0; i < sections; ++i) {
      D::store(D::statesOf(state, s)[i].x1, x1[i]);
      D::store(D::statesOf(state, s)[i].y1, y1[i]);
    }
  }
  // Both branches' cascades, one sample each.
  STAGE_INLINE V processSample(V x) {
    for (int i = 0; i < sections; ++i) {
      const V y = L::sub(L::add(L::mul(c[i], x), x1[i]), L::mul(c[i], y1[i]));
      x1[i] = x;
      y1[i] = y;
      x = y;
    }
    return x;
  }
  STAGE_INLINE void flush() {
    for (int i = 0; i < sections; ++i) {
      x1[i] = L::flush(x1[i]);
      y1[i] = L::flush(y1[i]);
    }
  }

private:
  V c[sections], x1[sections], y1[sections];
};

// The four stages of one direction, for a factor 2^K, 1 <= K <= 4, for one block; unused
// ones are never touched.
template <class L, class D, int K> class Stages {
public:
  STAGE_INLINE explicit Stages(const ChainState& state) : s0(state), s1(state), s2(state), s3(state) {}
  STAGE_INLINE void save(ChainState& state) const {
    s0.save(state);
    if constexpr (K > 1) s1.save(state);
    if constexpr (K > 2) s2.save(state);
    if constexpr (K > 3) s3.save(state);
  }
  STAGE_INLINE void flush() {
    s0.flush();
    if constexpr (K > 1) s1.flush();
    if constexpr (K > 2) s2.flush();
    if constexpr (K > 3) s3.flush();
  }

protected:
  template <int s> STAGE_INLINE auto& stage() {
    if constexpr (s == 0) return s0;
    else if constexpr (s == 1) return s1;
    else if constexpr (s == 2) return s2;
    else return s3;
  }

private:
  Stage<L, D, 0> s0;
  Stage<L, D, 1> s1;
  Stage<L, D, 2> s2;
  Stage<L, D, 3> s3;
};

template <class L, int K> class UpChain : public Stages<L, UpLanes<L>, K> {
public:
  using P = typename L::P;
  STAGE_INLINE explicit UpChain(const ChainState& state) : Stages<L, UpLanes<L>, K>(state) {}
  // One base sample into 2^K floats at out; every stage's first output before its second.
  STAGE_INLINE void processSample(double x, float* out) { step<0>(L::splatP(x), out); }

private:
  template <int s> STAGE_INLINE float* step(P x, float* out) {
    const P y = this->template stage<s>().processSample(x);
    if constexpr (s + 1 == K) {
      L::storeFloats(out, y);
      return out + 2;
    } else {
      out = step<s + 1>(L::lowOf(y), out);
      return step<s + 1>(L::highOf(y), out);
    }
  }
};

template <class L, int K> class DownChain : public Stages<L, DownLanes<L>, K> {
public:
  using Q = typename L::Q;
  STAGE_INLINE explicit DownChain(const ChainState& state) : Stages<L, DownLanes<L>, K>(state) {}
  // 2^K high-rate samples of each output into one base sample of each, in lanes 0 and 2.
  STAGE_INLINE Q processSample(const float* left, const float* right) { return step<0>(left, right); }

private:
  // Stage s's output from the 2^(K-s) high-rate samples of each output at left, right.
  template <int s> STAGE_INLINE Q step(const float* left, const float* right) {
    if constexpr (s + 1 == K) {
      return L::halfSums(this->template stage<s>().processSample(L::fromFloats(left, right)));
    } else {
      constexpr int half = 1 << (K - s - 1);
      const Q even = step<s + 1>(left, right);
      const Q odd = step<s + 1>(left + half, right + half);
      return L::halfSums(this->template stage<s>().processSample(L::pairUp(odd, even)));
    }
  }
};

// Unused stages are constructed from the state too: cheap, and it keeps one constructor.
template <class L, int K> STAGE_TARGET void upBlock(ChainState& state, const float* in, int32_t count, float* out) {
  UpChain<L, K> chain(state);
  uint32_t phase = state.upPhase;
  for (int32_t i = 0; i < count; ++i) {
    chain.processSample(static_cast<double>(in[i]), out + (static_cast<size_t>(i) << K));
    if (++phase == flushInterval) {
      chain.flush();
      phase = 0;
    }
  }
  state.upPhase = phase;
  chain.save(state);
}

template <class L, int K>
STAGE_TARGET void downBlock(ChainState& state, const float* left, const float* right, int32_t count,
                            const float* level, float* outLeft, float* outRight) {
  DownChain<L, K> chain(state);
  uint32_t phase = state.downPhase;
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) << K;
    const typename L::Q y = chain.processSample(left + at, right + at);
    // Read before either output is stored: level may be an output's buffer.
    const float l = level[i];
    outLeft[i] = L::leveled(L::leftOf(y), l);
    outRight[i] = L::leveled(L::rightOf(y), l);
    if (++phase == flushInterval) {
      chain.flush();
      phase = 0;
    }
  }
  state.downPhase = phase;
  chain.save(state);
}

// The lane type of a path whose registers hold two doubles (SSE2, WebAssembly SIMD): Q as two
// P, OutLeft's branches then OutRight's, each operation on both. B gives P's operations as
// above, and for the pairs
//   P swappedPair(const float* p)  (p[1], p[0]) as doubles
//   P halfSum(P)                   lane 0: (p0 + p1) * 0.5
//   P lows(P a, P b)               (a0, b0)
//   double first(P)                lane 0
template <class B> struct TwoLanePairs : B {
  using typename B::P;
  using B::add;
  using B::sub;
  using B::mul;
  using B::flush;
  struct Q {
    P left, right;
  };

  static Q setQ(double a, double b) { return Q{B::setP(a, b), B::setP(a, b)}; }
  static Q loadQ(const double* p) { return Q{B::loadP(p), B::loadP(p + 2)}; }
  static void storeQ(double* p, Q v) {
    B::storeP(p, v.left);
    B::storeP(p + 2, v.right);
  }
  static Q add(Q a, Q b) { return Q{add(a.left, b.left), add(a.right, b.right)}; }
  static Q sub(Q a, Q b) { return Q{sub(a.left, b.left), sub(a.right, b.right)}; }
  static Q mul(Q a, Q b) { return Q{mul(a.left, b.left), mul(a.right, b.right)}; }
  static Q flush(Q a) { return Q{flush(a.left), flush(a.right)}; }
  static Q fromFloats(const float* left, const float* right) { return Q{B::swappedPair(left), B::swappedPair(right)}; }
  static Q halfSums(Q a) { return Q{B::halfSum(a.left), B::halfSum(a.right)}; }
  static Q pairUp(Q odd, Q even) { return Q{B::lows(odd.left, even.left), B::lows(odd.right, even.right)}; }
  static double leftOf(Q a) { return B::first(a.left); }
  static double rightOf(Q a) { return B::first(a.right); }
};

template <class L> constexpr PathBlocks blocksOf() {
  return PathBlocks{{upBlock<L, 1>, upBlock<L, 2>, upBlock<L, 3>, upBlock<L, 4>},
                    {downBlock<L, 1>, downBlock<L, 2>, downBlock<L, 3>, downBlock<L, 4>}};
}

} // namespace

} // namespace oversampling::detail
