#include "oversampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define OVERSAMPLING_X86 1
#else
#define OVERSAMPLING_X86 0
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define OVERSAMPLING_SIMD128 1
#else
#define OVERSAMPLING_SIMD128 0
#endif

#include "halfband_coefficients.h"

namespace oversampling {

namespace {

bool cpuHasAvx() {
#if OVERSAMPLING_X86
  // Also checks, through XGETBV, that the operating system saves the AVX registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

const detail::PathBlocks& blocksOf(Path path) {
#if OVERSAMPLING_X86
  switch (path) {
  case Path::sse2: return detail::sse2Blocks;
  case Path::avx: return detail::avxBlocks;
  case Path::scalar:
  case Path::simd128: break;
  }
#elif OVERSAMPLING_SIMD128
  if (path == Path::simd128) return detail::simd128Blocks;
#else
  (void)path;
#endif
  return detail::scalarBlocks;
}

// log2 of a factor with an oversampler, else 0.
int stagesOf(int factor) {
  switch (factor) {
  case 2: return 1;
  case 4: return 2;
  case 8: return 3;
  case 16: return 4;
  default: return 0;
  }
}

} // namespace

bool available(Path path) {
  switch (path) {
  case Path::scalar: return true;
  case Path::sse2: return OVERSAMPLING_X86; // the x86 builds' baseline
  case Path::avx: return cpuHasAvx();
  case Path::simd128: return OVERSAMPLING_SIMD128;
  }
  return false;
}

Path bestPath() {
  if (OVERSAMPLING_SIMD128) return Path::simd128;
  return cpuHasAvx() ? Path::avx : OVERSAMPLING_X86 ? Path::sse2 : Path::scalar;
}

const char* nameOf(Path path) {
  switch (path) {
  case Path::sse2: return "sse2";
  case Path::avx: return "avx";
  case Path::simd128: return "simd128";
  case Path::scalar: break;
  }
  return "scalar";
}

void limit(const float* in, float* out, size_t count, float limit) {
  // Four at a time: NaN masked to +0.0, then the same max and min as the one-at-a-time
  // tail, which agree with it for every value (a zero of either sign is inside).
  size_t i = 0;
#if OVERSAMPLING_X86
  const __m128 high = _mm_set1_ps(limit);
  const __m128 low = _mm_set1_ps(-limit);
  for (; i + 4 <= count; i += 4) {
    __m128 x = _mm_loadu_ps(in + i);
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    _mm_storeu_ps(out + i, _mm_min_ps(_mm_max_ps(x, low), high));
  }
#elif OVERSAMPLING_SIMD128
  // pmax(x, low) is x < low ? low : x, pmin(x, high) high < x ? high : x: the tail's choices.
  const v128_t high = wasm_f32x4_splat(limit);
  const v128_t low = wasm_f32x4_splat(-limit);
  for (; i + 4 <= count; i += 4) {
    v128_t x = wasm_v128_load(in + i);
    x = wasm_v128_and(x, wasm_f32x4_eq(x, x));
    wasm_v128_store(out + i, wasm_f32x4_pmin(wasm_f32x4_pmax(x, low), high));
  }
#endif
  for (; i < count; ++i) {
    const float x = in[i];
    out[i] = x != x ? 0.0f : x < -limit ? -limit : x > limit ? limit : x;
  }
}

Oversampler::~Oversampler() { release(); }

void Oversampler::release() {
  std::free(memory_);
  memory_ = upsampled_ = shapedLeft_ = shapedRight_ = nullptr;
  factor_ = stages_ = 0;
  maxBlock_ = 0;
  blocks_ = nullptr;
}

bool Oversampler::prepare(int factor, int32_t maxBlock) {
  release();
  const int stages = stagesOf(factor);
  if (stages == 0 || maxBlock < 1) return false;
  const size_t high = static_cast<size_t>(maxBlock) * static_cast<size_t>(factor);
  memory_ = static_cast<float*>(std::malloc(3 * high * sizeof(float)));
  if (memory_ == nullptr) return false;
  std::memset(memory_, 0, 3 * high * sizeof(float));
  upsampled_ = memory_;
  shapedLeft_ = memory_ + high;
  shapedRight_ = memory_ + 2 * high;
  factor_ = factor;
  stages_ = stages;
  maxBlock_ = maxBlock;
  path_ = bestPath();
  blocks_ = &blocksOf(path_);
  clear();
  return true;
}

void Oversampler::clear() { std::memset(&state_, 0, sizeof state_); }

bool Oversampler::usePath(Path path) {
  if (!available(path)) return false;
  path_ = path;
  blocks_ = &blocksOf(path);
  return true;
}

int32_t Oversampler::latencyOf(int factor) {
  const int stages = stagesOf(factor);
  return stages == 0 ? 0 : static_cast<int32_t>(std::lround(design::chainDelay[stages - 1]));
}

double Oversampler::latencyFractionOf(int factor) {
  const int stages = stagesOf(factor);
  return stages == 0 ? 0.0 : design::chainDelay[stages - 1] - static_cast<double>(latencyOf(factor));
}

int32_t Oversampler::latency() const { return latencyOf(factor_); }
double Oversampler::latencyFraction() const { return latencyFractionOf(factor_); }

void Oversampler::up(const float* input, int32_t count) {
  if (count <= 0 || blocks_ == nullptr) return;
  blocks_->up[stages_ - 1](state_, input, count, upsampled_);
}

void Oversampler::down(int32_t count, const float* level, float* outLeft, float* outRight) {
  if (count <= 0 || blocks_ == nullptr) return;
  blocks_->down[stages_ - 1](state_, shapedLeft_, shapedRight_, count, level, outLeft, outRight);
}

} // namespace oversampling
