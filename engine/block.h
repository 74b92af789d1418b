// What the engine and the plugins beside it share: the kernels' stretch length and the loop
// over a block's stretches, a sample's bits, the Mode control's reading, and memory for an
// object that holds an engine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "waveshaper/kernels.h"
#include "waveshaper/module_pins.h"

namespace engine {

// Samples per kernel call: the per-stretch buffers live in the instance, so a block of any
// length is processed in stretches of at most this many.
constexpr int32_t stretchLength = 1024;

// Samples per kernel call where the DAW form's controls are steady but it has not settled
// (its first block after a change, and oversampled or blending ones): short enough that a
// call's passes over its samples (the Input's limit and its check) run while the divisions of
// the call before are still in flight. After a 1024-sample call they ran behind them, beside
// the kernels' time rather than under it (docs/performance.md). Settled at 1x, and in the CV
// form, the kernels copy, tell and sum as they read (waveshaper/plugin_kernels.h): whole
// stretches.
constexpr int32_t callLength = 256;
static_assert(callLength <= stretchLength);

// Calls each(offset, count) over a block of sampleCount samples, in stretches of at most
// length (1 to stretchLength) samples, in order.
template <class F> inline void inStretches(uint32_t sampleCount, int32_t length, F&& each) {
  for (uint32_t done = 0; done < sampleCount;) {
    const uint32_t left = sampleCount - done;
    const int32_t count = left < static_cast<uint32_t>(length) ? static_cast<int32_t>(left) : length;
    each(done, count);
    done += static_cast<uint32_t>(count);
  }
}

// to[i] = from[i] for i below n (the two apart): eight floats an iteration, then one at a
// time. Written out, as the compiler expands a memcpy of a length it can bound into a copy
// of eight bytes an iteration.
inline void copyFloats(float* to, const float* from, int32_t n) {
  int32_t i = 0;
#if defined(__i386__) || defined(__x86_64__)
  for (; i + 8 <= n; i += 8) {
    const __m128 a = _mm_loadu_ps(from + i), b = _mm_loadu_ps(from + i + 4);
    _mm_storeu_ps(to + i, a);
    _mm_storeu_ps(to + i + 4, b);
  }
#endif
  for (; i < n; ++i) to[i] = from[i];
}

// a[i] = b[i] = from[i] for i below n (from apart from both): one read for two copies.
inline void copyTwice(float* a, float* b, const float* from, int32_t n) {
  int32_t i = 0;
#if defined(__i386__) || defined(__x86_64__)
  for (; i + 8 <= n; i += 8) {
    const __m128 x = _mm_loadu_ps(from + i), y = _mm_loadu_ps(from + i + 4);
    _mm_storeu_ps(a + i, x);
    _mm_storeu_ps(a + i + 4, y);
    _mm_storeu_ps(b + i, x);
    _mm_storeu_ps(b + i + 4, y);
  }
#endif
  for (; i < n; ++i) a[i] = b[i] = from[i];
}

// The same for a long copy: the C library's, out of line, so that it is not expanded into
// the short form above (engine/passes.cpp).
void copyMany(float* to, const float* from, int32_t n);

// Either, by length.
inline void copySamples(float* to, const float* from, int32_t n) {
  if (n <= 16) copyFloats(to, from, n);
  else copyMany(to, from, n);
}

// Memory for a T, aligned as it asks (an engine's buffers start on cache lines), from the C
// library, for adapters that make their objects without operator new (LV2's, the web page's):
// std::free releases it. Null where there is none. Not on Windows, whose C library has no
// aligned_alloc and whose adapters use operator new.
#if !defined(_WIN32)
template <class T> void* memoryFor() {
  constexpr size_t alignment = alignof(T) > alignof(std::max_align_t) ? alignof(T) : alignof(std::max_align_t);
  return std::aligned_alloc(alignment, (sizeof(T) + alignment - 1) / alignment * alignment);
}
#endif

inline uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Entry of the Mode list for a Mode control's value: the nearest entry, so a host that
// interpolates or writes a slightly off value still selects one; NaN selects "0dB".
inline ModeEntry modeEntryOf(float value) { return value >= 0.5f ? MODE_MINUS_6DB : MODE_0DB; }

inline kernels::Formula formulaOf(ModeEntry entry) {
  return entry == MODE_MINUS_6DB ? kernels::Formula::minus6Db : kernels::Formula::zeroDb;
}

} // namespace engine
