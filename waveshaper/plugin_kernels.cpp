#include "plugin_kernels.h"

#include <cstring>

namespace kernels {

namespace {

// Paths without a loop of their own: the sums or the copy in a plain pass, then the path's
// kernels, which read the Input after the copy is made.
constexpr int32_t sumsPiece = 256;

template <Path P, Formula F>
void summedThrough(const float* input, Modulated amount, Modulated level, float* outLeft, float* outRight,
                   int32_t count) {
  float amounts[sumsPiece], levels[sumsPiece];
  for (int32_t done = 0; done < count; done += sumsPiece) {
    const int32_t n = count - done < sumsPiece ? count - done : sumsPiece;
    for (int32_t i = 0; i < n; ++i) {
      amounts[i] = sumOf(amount.cv[done + i], amount.control);
      levels[i] = sumOf(level.cv[done + i], level.control);
    }
    shapeWith(P, F, Stretch{input + done, amounts, levels, outLeft + done, outRight + done, n});
  }
}

template <Path P, Formula F>
bool keepingThrough(const float* input, float* outLeft, float* outRight, int32_t count, float* keep, float amount,
                    float level, float limit) {
  bool inside = true;
  for (int32_t i = 0; i < count; ++i) {
    const float x = input[i];
    keep[i] = x;
    inside = inside && x >= -limit && x <= limit;
  }
  float amounts[sumsPiece], levels[sumsPiece];
  for (int32_t i = 0; i < sumsPiece; ++i) {
    amounts[i] = amount;
    levels[i] = level;
  }
  for (int32_t done = 0; done < count; done += sumsPiece) {
    const int32_t n = count - done < sumsPiece ? count - done : sumsPiece;
    shapeWith(P, F, Stretch{input + done, amounts, levels, outLeft + done, outRight + done, n});
  }
  return inside;
}

// The bits of the largest magnitude among samples, NaN skipped.
uint32_t largestSkippingNan(const float* samples, int32_t count) {
  uint32_t largest = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    bits &= 0x7FFFFFFFu;
    if (bits <= 0x7F800000u && bits > largest) largest = bits;
  }
  return largest;
}

template <Path P, Formula F>
bool meteredThrough(const float* input, float* outLeft, float* outRight, int32_t count, float* keep, float amount,
                    float level, float limit, uint32_t largest[3]) {
  const bool inside = keepingThrough<P, F>(input, outLeft, outRight, count, keep, amount, level, limit);
  largest[0] = largestSkippingNan(keep, count);
  largest[1] = largestSkippingNan(outLeft, count);
  largest[2] = largestSkippingNan(outRight, count);
  return inside;
}

template <Path P>
constexpr PluginKernels through() {
  return {{&summedThrough<P, Formula::zeroDb>, &summedThrough<P, Formula::minus6Db>},
          {&keepingThrough<P, Formula::zeroDb>, &keepingThrough<P, Formula::minus6Db>},
          {&meteredThrough<P, Formula::zeroDb>, &meteredThrough<P, Formula::minus6Db>}};
}

constinit const PluginKernels scalarPluginKernels = through<Path::scalar>();
#if defined(__wasm_simd128__)
constinit const PluginKernels simd128PluginKernels = through<Path::simd128>();
#endif

} // namespace

const PluginKernels& pluginKernelsOf(Path path) {
  switch (path) {
#if defined(__i386__) || defined(__x86_64__)
  case Path::sse2: return detail::sse2PluginKernels;
  case Path::avx: return available(Path::avx) ? detail::avxPluginKernels : scalarPluginKernels;
  case Path::avx512: return available(Path::avx512) ? detail::avx512PluginKernels : scalarPluginKernels;
#endif
#if defined(__wasm_simd128__)
  case Path::simd128: return simd128PluginKernels;
#endif
  default: return scalarPluginKernels;
  }
}

} // namespace kernels
