#include "engine/meters.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__i386__) || defined(__x86_64__)
#define METERS_X86 1
// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined" register, which its
// inliner then reports as used uninitialised; nothing of ours is.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#else
#define METERS_X86 0
#endif

namespace engine {
namespace {

// The scans work on the samples' bits: a magnitude's bits (the sign cleared) order as the
// magnitudes do, and an integer maximum raises no floating-point exception, so the meters
// need no guard. A NaN's bits are above infinity's; a block whose maximum is one is scanned
// again with its NaNs skipped, one at a time (a NaN is rare and already a fault upstream).
// Each scan keeps independent running maxima, so that no chain of maxima paces it.
constexpr uint32_t magnitudeMask = 0x7fffffffu;
constexpr uint32_t infinityBits = 0x7f800000u;

uint32_t bitsAt(const float* samples, uint32_t i) {
  uint32_t bits;
  std::memcpy(&bits, samples + i, sizeof bits);
  return bits & magnitudeMask;
}

uint32_t largestSkippingNan(const float* samples, uint32_t count) {
  uint32_t largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bits = bitsAt(samples, i);
    if (bits <= infinityBits && bits > largest) largest = bits;
  }
  return largest;
}

uint32_t checked(uint32_t largest, const float* samples, uint32_t count) {
  return largest > infinityBits ? largestSkippingNan(samples, count) : largest;
}

uint32_t largestPortable(const float* samples, uint32_t count) {
  uint32_t m[8] = {};
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t bits = bitsAt(samples, i + j);
      m[j] = bits > m[j] ? bits : m[j];
    }
  uint32_t largest = 0;
  for (uint32_t lane : m) largest = lane > largest ? lane : largest;
  for (; i < count; ++i) {
    const uint32_t bits = bitsAt(samples, i);
    largest = bits > largest ? bits : largest;
  }
  return checked(largest, samples, count);
}

void largestOfThreePortable(const float* const buffers[3], uint32_t count, uint32_t largest[3]) {
  for (int b = 0; b < 3; ++b) largest[b] = largestPortable(buffers[b], count);
}

#if METERS_X86
// SSE2 has no integer maximum: a compare and a select. The magnitudes' bits are below 2^31,
// so the signed compare orders them.
inline __m128i maxOf(__m128i a, __m128i b) {
  const __m128i greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}

uint32_t largestLaneOf(__m128i m) {
  uint32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), m);
  uint32_t largest = 0;
  for (uint32_t lane : lanes) largest = lane > largest ? lane : largest;
  return largest;
}

uint32_t largestSse2(const float* samples, uint32_t count) {
  const __m128i magnitude = _mm_set1_epi32(static_cast<int>(magnitudeMask));
  const auto load = [&](uint32_t i) {
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), magnitude);
  };
  __m128i m0 = _mm_setzero_si128(), m1 = m0, m2 = m0, m3 = m0;
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    m0 = maxOf(load(i), m0);
    m1 = maxOf(load(i + 4), m1);
    m2 = maxOf(load(i + 8), m2);
    m3 = maxOf(load(i + 12), m3);
  }
  uint32_t largest = largestLaneOf(maxOf(maxOf(m0, m1), maxOf(m2, m3)));
  for (; i < count; ++i) {
    const uint32_t bits = bitsAt(samples, i);
    largest = bits > largest ? bits : largest;
  }
  return checked(largest, samples, count);
}

void largestOfThreeSse2(const float* const buffers[3], uint32_t count, uint32_t largest[3]) {
  for (int b = 0; b < 3; ++b) largest[b] = largestSse2(buffers[b], count);
}

#define AVX2_SCAN __attribute__((target("avx2")))

AVX2_SCAN inline __m256i magnitudesOfEight(const float* samples, uint32_t i) {
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i)),
                          _mm256_set1_epi32(static_cast<int>(magnitudeMask)));
}

AVX2_SCAN uint32_t largestAvx2(const float* samples, uint32_t count) {
  __m256i m0 = _mm256_setzero_si256(), m1 = m0, m2 = m0, m3 = m0;
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    m0 = _mm256_max_epu32(magnitudesOfEight(samples, i), m0);
    m1 = _mm256_max_epu32(magnitudesOfEight(samples, i + 8), m1);
    m2 = _mm256_max_epu32(magnitudesOfEight(samples, i + 16), m2);
    m3 = _mm256_max_epu32(magnitudesOfEight(samples, i + 24), m3);
  }
  for (; i + 8 <= count; i += 8) m0 = _mm256_max_epu32(magnitudesOfEight(samples, i), m0);
  const __m256i m = _mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3));
  uint32_t largest = largestLaneOf(_mm_max_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)));
  for (; i < count; ++i) {
    const uint32_t bits = bitsAt(samples, i);
    largest = bits > largest ? bits : largest;
  }
  return checked(largest, samples, count);
}

AVX2_SCAN void largestOfThreeAvx2(const float* const buffers[3], uint32_t count, uint32_t largest[3]) {
  for (int b = 0; b < 3; ++b) largest[b] = largestAvx2(buffers[b], count);
}

// Sixteen floats an instruction, the tail in one masked load (masked lanes read as zero and
// fault nothing), the three buffers in one loop.
#define AVX512_SCAN __attribute__((target("avx512f")))

AVX512_SCAN inline __m512i magnitudesAt(const float* samples, uint32_t i) {
  return _mm512_and_epi32(_mm512_loadu_si512(samples + i), _mm512_set1_epi32(static_cast<int>(magnitudeMask)));
}

// The next sixteen of samples from i into m, none at or past count.
AVX512_SCAN inline __m512i maxOfSixteen(__m512i m, const float* samples, uint32_t i, uint32_t count) {
  const __mmask16 lanes = count - i >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << (count - i)) - 1u);
  const __m512i bits = _mm512_maskz_loadu_epi32(lanes, samples + i);
  return _mm512_max_epu32(_mm512_and_epi32(bits, _mm512_set1_epi32(static_cast<int>(magnitudeMask))), m);
}

AVX512_SCAN uint32_t largestAvx512(const float* samples, uint32_t count) {
  __m512i m0 = _mm512_setzero_si512(), m1 = m0, m2 = m0, m3 = m0;
  uint32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    m0 = _mm512_max_epu32(magnitudesAt(samples, i), m0);
    m1 = _mm512_max_epu32(magnitudesAt(samples, i + 16), m1);
    m2 = _mm512_max_epu32(magnitudesAt(samples, i + 32), m2);
    m3 = _mm512_max_epu32(magnitudesAt(samples, i + 48), m3);
  }
  for (; i < count; i += 16) m0 = maxOfSixteen(m0, samples, i, count);
  const uint32_t largest = _mm512_reduce_max_epu32(_mm512_max_epu32(_mm512_max_epu32(m0, m1), _mm512_max_epu32(m2, m3)));
  return checked(largest, samples, count);
}

// Two running maxima a buffer, in registers.
AVX512_SCAN void largestOfThreeAvx512(const float* const buffers[3], uint32_t count, uint32_t largest[3]) {
  const float *a = buffers[0], *b = buffers[1], *c = buffers[2];
  __m512i a0 = _mm512_setzero_si512(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0;
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    a0 = _mm512_max_epu32(magnitudesAt(a, i), a0);
    b0 = _mm512_max_epu32(magnitudesAt(b, i), b0);
    c0 = _mm512_max_epu32(magnitudesAt(c, i), c0);
    a1 = _mm512_max_epu32(magnitudesAt(a, i + 16), a1);
    b1 = _mm512_max_epu32(magnitudesAt(b, i + 16), b1);
    c1 = _mm512_max_epu32(magnitudesAt(c, i + 16), c1);
  }
  for (; i < count; i += 16) {
    a0 = maxOfSixteen(a0, a, i, count);
    b0 = maxOfSixteen(b0, b, i, count);
    c0 = maxOfSixteen(c0, c, i, count);
  }
  largest[0] = checked(_mm512_reduce_max_epu32(_mm512_max_epu32(a0, a1)), a, count);
  largest[1] = checked(_mm512_reduce_max_epu32(_mm512_max_epu32(b0, b1)), b, count);
  largest[2] = checked(_mm512_reduce_max_epu32(_mm512_max_epu32(c0, c1)), c, count);
}

bool cpuHasAvx2() { return kernels::available(kernels::Path::avx) && __builtin_cpu_supports("avx2"); }
#endif

} // namespace

PeakScans peakScansFor(kernels::Path path) {
#if METERS_X86
  if (path == kernels::Path::avx512 && kernels::available(path)) return {&largestAvx512, &largestOfThreeAvx512};
  if (path == kernels::Path::avx && cpuHasAvx2()) return {&largestAvx2, &largestOfThreeAvx2};
  if (path == kernels::Path::sse2) return {&largestSse2, &largestOfThreeSse2};
#else
  (void)path;
#endif
  return {&largestPortable, &largestOfThreePortable};
}

PeakScans peakScansForThisCpu() {
#if METERS_X86
  if (kernels::available(kernels::Path::avx512)) return peakScansFor(kernels::Path::avx512);
  if (cpuHasAvx2()) return peakScansFor(kernels::Path::avx);
  return peakScansFor(kernels::Path::sse2);
#else
  return peakScansFor(kernels::Path::scalar);
#endif
}

float PeakMeter::largestOf(const float* samples, uint32_t count) {
  const uint32_t bits = largestPortable(samples, count);
  float largest;
  std::memcpy(&largest, &bits, sizeof largest);
  return largest;
}

double PeakMeter::magnitudeOf(double db) { return std::pow(10.0, db / 20.0); }

float PeakMeter::dbOfBits(uint32_t bits) {
  float magnitude;
  std::memcpy(&magnitude, &bits, sizeof magnitude);
  const float db = 20.0f * std::log10(magnitude);
  return db < floorDb ? floorDb : db > ceilingDb ? ceilingDb : db;
}

uint32_t PeakMeter::bitsOf(double magnitude) {
  const float m = static_cast<float>(magnitude);
  uint32_t bits;
  std::memcpy(&bits, &m, sizeof bits);
  return bits;
}

} // namespace engine
