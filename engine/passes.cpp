/*
 * Limits a buffer to ±limit, tests whether it lies within ±limit, or copies it while testing, each
 * in scalar, SSE2, AVX and AVX-512 form. A Passes table groups the three of one width, and
 * passesForThisCpu() chooses the table. The wide forms take whole registers through unaligned
 * loads, then leave the remainder to a narrower pass, a scalar tail or a masked load. In the tests
 * a sample equal to the limit is inside, a NaN is outside, and an empty buffer is inside.
 */
#include "engine/passes.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#define PASSES_X86 1
#include <immintrin.h>
#else
#define PASSES_X86 0
#endif

#include "engine/block.h"
#include "oversampling/oversampler.h"
#include "waveshaper/kernels.h"

namespace engine {

// The two ranges must not overlap, and n must not be negative: the cast would turn it into a huge
// size.
void copyMany(float* to, const float* from, int32_t n) {
  std::memcpy(to, from, static_cast<size_t>(n) * sizeof(float));
}

namespace {

// The oversampler's limit: four at a time on x86, one at a time elsewhere.
void limitPortable(const float* in, float* out, int32_t count, float limit) {
  oversampling::limit(in, out, static_cast<size_t>(count), limit);
}

// Finishes a test from sample i on. The condition is written as a negated "inside", because a NaN
// fails both comparisons and must count as outside; testing for "below or above" would let it
// through.
bool tailInside(const float* samples, int32_t i, int32_t count, float limit) {
  for (; i < count; ++i)
    if (!(samples[i] >= -limit && samples[i] <= limit)) return false;
  return true;
}

bool insideScalar(const float* samples, int32_t count, float limit) { return tailInside(samples, 0, count, limit); }

// Unlike tailInside, this doesn't stop at the first sample outside: the copy has to be complete
// whatever the answer is.
bool tailCopyInside(const float* in, float* out, int32_t i, int32_t count, float limit) {
  bool inside = true;
  for (; i < count; ++i) {
    inside = inside && in[i] >= -limit && in[i] <= limit;
    out[i] = in[i];
  }
  return inside;
}

bool copyInsideScalar(const float* in, float* out, int32_t count, float limit) {
  return tailCopyInside(in, out, 0, count, limit);
}

} // namespace

const Passes scalarPasses = {&limitPortable, &insideScalar, &copyInsideScalar};

#if PASSES_X86
namespace {

// Sixteen per look: both comparisons are false for a NaN.
bool insideSse2(const float* samples, int32_t count, float limit) {
  const __m128 high = _mm_set1_ps(limit);
  const __m128 low = _mm_set1_ps(-limit);
  const auto in = [&](int32_t i) {
    const __m128 x = _mm_loadu_ps(samples + i);
    return _mm_and_ps(_mm_cmpge_ps(x, low), _mm_cmple_ps(x, high));
  };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128 all = _mm_and_ps(_mm_and_ps(in(i), in(i + 4)), _mm_and_ps(in(i + 8), in(i + 12)));
    // One bit a lane: 0xF means that all four lanes passed in each of the four registers. The scan
    // ends at the first group of sixteen with a sample outside.
    if (_mm_movemask_ps(all) != 0xF) return false;
  }
  return tailInside(samples, i, count, limit);
}

bool copyInsideSse2(const float* in, float* out, int32_t count, float limit) {
  const __m128 high = _mm_set1_ps(limit);
  const __m128 low = _mm_set1_ps(-limit);
  // All bits set is the neutral start for the ANDs below, so with fewer than 8 samples the tail
  // alone decides.
  __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128 a = _mm_loadu_ps(in + i), b = _mm_loadu_ps(in + i + 4);
    _mm_storeu_ps(out + i, a);
    _mm_storeu_ps(out + i + 4, b);
    all = _mm_and_ps(all, _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(a, low), _mm_cmple_ps(a, high)),
                                     _mm_and_ps(_mm_cmpge_ps(b, low), _mm_cmple_ps(b, high))));
  }
  // The tail is called before the result is combined: inside the && after a failed mask, it would
  // be skipped and the last samples left uncopied.
  const bool tail = tailCopyInside(in, out, i, count, limit);
  return tail && _mm_movemask_ps(all) == 0xF;
}

// The oversampler's limit is this pass, four at a time; the AVX one ends with it.
void limitSse2(const float* in, float* out, int32_t count, float limit) { limitPortable(in, out, count, limit); }

// The same passes eight floats an instruction.
#define AVX_PASS __attribute__((target("avx")))

AVX_PASS void limitAvx(const float* in, float* out, int32_t count, float limit) {
  const __m256 high = _mm256_set1_ps(limit);
  const __m256 low = _mm256_set1_ps(-limit);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 x = _mm256_loadu_ps(in + i);
    // The ordered comparison of x with itself gives zeros for a NaN lane and ones elsewhere, so
    // the AND turns NaN into +0.0. It must come before the maximum, which returns its second
    // operand for a NaN and would give -limit. With limit 1, the lanes 1.5, -3 and NaN come out as
    // 1, -1 and 0.
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    _mm256_storeu_ps(out + i, _mm256_min_ps(_mm256_max_ps(x, low), high));
  }
  if (i < count) limitSse2(in + i, out + i, count - i, limit);
}

// A lane is all ones when inside and all zeros otherwise, so results can be ANDed together and
// read with one movemask.
AVX_PASS inline __m256 insideEight(__m256 x, __m256 low, __m256 high) {
  return _mm256_and_ps(_mm256_cmp_ps(x, low, _CMP_GE_OQ), _mm256_cmp_ps(x, high, _CMP_LE_OQ));
}

AVX_PASS inline __m256 insideEight(const float* samples, __m256 low, __m256 high) {
  return insideEight(_mm256_loadu_ps(samples), low, high);
}

AVX_PASS bool insideAvx(const float* samples, int32_t count, float limit) {
  const __m256 high = _mm256_set1_ps(limit);
  const __m256 low = _mm256_set1_ps(-limit);
  const float* s = samples;
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256 all = _mm256_and_ps(_mm256_and_ps(insideEight(s + i, low, high), insideEight(s + i + 8, low, high)),
                                     _mm256_and_ps(insideEight(s + i + 16, low, high), insideEight(s + i + 24, low, high)));
    if (_mm256_movemask_ps(all) != 0xFF) return false;
  }
  // Up to 31 samples are left here, tested one at a time.
  return tailInside(samples, i, count, limit);
}

AVX_PASS bool copyInsideAvx(const float* in, float* out, int32_t count, float limit) {
  const __m256 high = _mm256_set1_ps(limit);
  const __m256 low = _mm256_set1_ps(-limit);
  __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256 a = _mm256_loadu_ps(in + i), b = _mm256_loadu_ps(in + i + 8);
    _mm256_storeu_ps(out + i, a);
    _mm256_storeu_ps(out + i + 8, b);
    all = _mm256_and_ps(all, _mm256_and_ps(insideEight(a, low, high), insideEight(b, low, high)));
  }
  // Up to 15 samples, copied even when an earlier one was outside.
  const bool tail = tailCopyInside(in, out, i, count, limit);
  return tail && _mm256_movemask_ps(all) == 0xFF;
}

// Sixteen floats an instruction, the comparisons into mask registers; what is left past the
// last whole register goes to the AVX pass, which AVX-512F implies, or runs under a mask.
// GCC 12's masked loads start from a self-initialised "undefined" register, which it then
// reports as maybe used uninitialised; nothing of ours is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define AVX512_PASS __attribute__((target("avx512f")))

AVX512_PASS void limitAvx512(const float* in, float* out, int32_t count, float limit) {
  const __m512 high = _mm512_set1_ps(limit);
  const __m512 low = _mm512_set1_ps(-limit);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m512 x = _mm512_loadu_ps(in + i);
    x = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x); // NaN to +0.0
    _mm512_storeu_ps(out + i, _mm512_min_ps(_mm512_max_ps(x, low), high));
  }
  // The remainder steps down through the widths: of 30 samples, 16 are limited here, 8 in limitAvx
  // and 6 in limitSse2.
  if (i < count) limitAvx(in + i, out + i, count - i, limit);
}

// The first comparison's mask gates the second, so a bit is set only where both hold.
AVX512_PASS inline __mmask16 insideSixteen(__m512 x, __m512 low, __m512 high) {
  return _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(x, low, _CMP_GE_OQ), x, high, _CMP_LE_OQ);
}

AVX512_PASS inline __mmask16 insideSixteen(const float* samples, __m512 low, __m512 high) {
  return insideSixteen(_mm512_loadu_ps(samples), low, high);
}

AVX512_PASS bool insideAvx512(const float* samples, int32_t count, float limit) {
  const __m512 high = _mm512_set1_ps(limit);
  const __m512 low = _mm512_set1_ps(-limit);
  const float* s = samples;
  int32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __mmask16 all = insideSixteen(s + i, low, high) & insideSixteen(s + i + 16, low, high) &
                          insideSixteen(s + i + 32, low, high) & insideSixteen(s + i + 48, low, high);
    if (all != 0xFFFF) return false;
  }
  for (; i + 16 <= count; i += 16)
    if (insideSixteen(s + i, low, high) != 0xFFFF) return false;
  // 0 to 15 samples are left, one bit for each: with count 37, the loop above takes 32 and the 5
  // left give 0x1F. The masked load doesn't touch memory past the end of samples.
  const __mmask16 rest = static_cast<__mmask16>((1u << (count - i)) - 1);
  const __m512 x = _mm512_maskz_loadu_ps(rest, samples + i);
  // Lanes outside rest compare as 0, so the result is held against rest, not 0xFFFF. With nothing
  // left, both are 0 and the answer is true.
  return _mm512_mask_cmp_ps_mask(_mm512_mask_cmp_ps_mask(rest, x, low, _CMP_GE_OQ), x, high, _CMP_LE_OQ) == rest;
}

AVX512_PASS bool copyInsideAvx512(const float* in, float* out, int32_t count, float limit) {
  const __m512 high = _mm512_set1_ps(limit);
  const __m512 low = _mm512_set1_ps(-limit);
  __mmask16 all = 0xFFFF;
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512 a = _mm512_loadu_ps(in + i), b = _mm512_loadu_ps(in + i + 16);
    _mm512_storeu_ps(out + i, a);
    _mm512_storeu_ps(out + i + 16, b);
    all = static_cast<__mmask16>(all & insideSixteen(a, low, high) & insideSixteen(b, low, high));
  }
  // Up to 31 samples go to the AVX copy, before the mask is looked at, so the copy is complete
  // even if all has already lost a bit.
  const bool tail = i == count || copyInsideAvx(in + i, out + i, count - i, limit);
  return tail && all == 0xFFFF;
}
#pragma GCC diagnostic pop

} // namespace

const Passes sse2Passes = {&limitSse2, &insideSse2, &copyInsideSse2};
const Passes avxPasses = {&limitAvx, &insideAvx, &copyInsideAvx};
const Passes avx512Passes = {&limitAvx512, &insideAvx512, &copyInsideAvx512};

// 512 bits where the kernels run 512 bits: the wide units are awake for them anyway.
const Passes& passesForThisCpu() {
  // The AVX-512 table follows the path the kernels chose, not merely what the CPU has. With
  // another choice, AVX is taken where available and SSE2 otherwise.
  if (kernels::bestChoice().path == kernels::Path::avx512) return avx512Passes;
  return kernels::available(kernels::Path::avx) ? avxPasses : sse2Passes;
}
#else
const Passes& passesForThisCpu() { return scalarPasses; }
#endif

} // namespace engine
