// The plugins' feeds for the kernel loop (kernel_loop.h): the same floats reach the curve as
// through StretchFeed, read from where the plugins have them. Included after kernel_loop.h
// and a path's lane type, by that path's plugin kernels.
#pragma once
#include <cstdint>
#include <cstring>

#include "plugin_kernels.h"

namespace kernels::detail {

namespace {

// The Input, each group stored to keep as it is read and tracked against the domain (the
// lane type's track and beyond); Amount and Level held, so a constant Amount needs no test.
//
// Metered, the largest magnitude of the Input and of each output is kept too: the Input's
// tracks the domain as well. The lanes a part leaves out are +0.0 in the Input and so in
// the outputs (the curve of zero at a held Amount and Level is a zero), which no peak
// exceeds; inside the domain, at an Amount of magnitude below 1 and a finite Level, no
// output is a NaN, which the meters would skip.
template <class L, bool Metered = false>
struct KeepingFeed {
  using V = typename L::V;
  using F = typename L::F;
  const float* input;
  float* keep;
  float amount;
  float level;
  typename L::Ints limitBits;
  typename L::Ints seen;
  typename L::Ints leftSeen = L::splatInts(0), rightSeen = L::splatInts(0);

  KERNEL_INLINE void see(F f) {
    if (Metered) seen = L::widest(seen, f);
    else seen = L::track(seen, f, limitBits);
  }
  KERNEL_INLINE V x(int32_t i) {
    const F f = L::loadFloats(input + i);
    L::store(keep + i, f);
    see(f);
    return L::widen(f);
  }
  // The lanes past n are zero, inside.
  KERNEL_INLINE F xPart(int32_t i, int32_t n) {
    const F f = L::loadPart(input + i, n);
    L::storePart(keep + i, f, n);
    see(f);
    return f;
  }
  KERNEL_INLINE void stored(F left, F right) {
    if (!Metered) return;
    leftSeen = L::widest(leftSeen, left);
    rightSeen = L::widest(rightSeen, right);
  }
  KERNEL_INLINE void storedPart(F left, F right) { stored(left, right); }
  KERNEL_INLINE V a(int32_t) { return L::splat(amount); }
  KERNEL_INLINE V l(int32_t) { return L::splat(level); }
  KERNEL_INLINE F aPart(int32_t, int32_t) { return L::splatFloat(amount); }
  KERNEL_INLINE F lPart(int32_t, int32_t) { return L::splatFloat(level); }
  KERNEL_INLINE uint32_t firstBits() { return 0; }
  KERNEL_INLINE bool same(int32_t, typename L::Bits) { return true; }
  KERNEL_INLINE float firstAmount() { return amount; }
};

// Amount and Level each a control plus a CV input, summed group by group. A constant Amount
// is told by its CV's bits: the same CV bits give the same sum, and a CV that changes only
// where the sums do not (+0.0 against -0.0) streams the same floats.
template <class L>
struct SummedFeed {
  using V = typename L::V;
  using F = typename L::F;
  const float* input;
  const float* amountCv;
  const float* levelCv;
  float amountControl;
  F amountControls;
  F levelControls;

  KERNEL_INLINE V x(int32_t i) { return L::load(input + i); }
  KERNEL_INLINE V a(int32_t i) { return L::widen(L::sum(L::loadFloats(amountCv + i), amountControls)); }
  KERNEL_INLINE V l(int32_t i) { return L::widen(L::sum(L::loadFloats(levelCv + i), levelControls)); }
  KERNEL_INLINE F xPart(int32_t i, int32_t n) { return L::loadPart(input + i, n); }
  KERNEL_INLINE F aPart(int32_t i, int32_t n) { return L::sum(L::loadPart(amountCv + i, n), amountControls); }
  KERNEL_INLINE F lPart(int32_t i, int32_t n) { return L::sum(L::loadPart(levelCv + i, n), levelControls); }
  KERNEL_INLINE uint32_t firstBits() {
    uint32_t bits;
    std::memcpy(&bits, amountCv, sizeof bits);
    return bits;
  }
  KERNEL_INLINE bool same(int32_t i, typename L::Bits bits) { return L::sameBits(amountCv + i, bits); }
  KERNEL_INLINE float firstAmount() { return L::sumOne(amountCv[0], amountControl); }
  KERNEL_INLINE void stored(F, F) {}
  KERNEL_INLINE void storedPart(F, F) {}
};

template <class L, bool Minus6Db>
KERNEL_TARGET void runSummed(const float* input, Modulated amount, Modulated level, float* outLeft, float* outRight,
                             int32_t count) {
  SummedFeed<L> feed{input,
                     amount.cv,
                     level.cv,
                     amount.control,
                     L::splatFloat(amount.control),
                     L::splatFloat(level.control)};
  RunOf<L, Minus6Db, SummedFeed<L>>::run(feed, outLeft, outRight, count);
}

template <class L, bool Minus6Db>
KERNEL_TARGET bool runKeeping(const float* input, float* outLeft, float* outRight, int32_t count, float* keep,
                              float amount, float level, float limit) {
  uint32_t limitBits;
  std::memcpy(&limitBits, &limit, sizeof limitBits);
  KeepingFeed<L> feed{input, keep, amount, level, L::splatInts(limitBits), L::splatInts(0)};
  RunOf<L, Minus6Db, KeepingFeed<L>>::run(feed, outLeft, outRight, count);
  return !L::beyond(feed.seen, feed.limitBits);
}

template <class L, bool Minus6Db>
KERNEL_TARGET bool runMetered(const float* input, float* outLeft, float* outRight, int32_t count, float* keep,
                              float amount, float level, float limit, uint32_t largest[3]) {
  uint32_t limitBits;
  std::memcpy(&limitBits, &limit, sizeof limitBits);
  KeepingFeed<L, true> feed{input, keep, amount, level, L::splatInts(limitBits), L::splatInts(0)};
  RunOf<L, Minus6Db, KeepingFeed<L, true>>::run(feed, outLeft, outRight, count);
  largest[0] = L::largestOf(feed.seen);
  largest[1] = L::largestOf(feed.leftSeen);
  largest[2] = L::largestOf(feed.rightSeen);
  return largest[0] <= limitBits;
}

template <class L>
constexpr PluginKernels pluginKernelsFor() {
  return {{&runSummed<L, false>, &runSummed<L, true>},
          {&runKeeping<L, false>, &runKeeping<L, true>},
          {&runMetered<L, false>, &runMetered<L, true>}};
}

} // namespace

} // namespace kernels::detail
