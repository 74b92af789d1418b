/*
 * Picks the plugin kernel table for a path, and builds the scalar and WebAssembly SIMD ones. Those
 * add control and CV into stack buffers a piece at a time, then run the path's ordinary kernels on
 * each piece. The x86 vector tables come from detail.
 */
#include "plugin_kernels.h"

namespace kernels {

namespace {

// Paths without a loop of their own: the sums in a plain pass, then the path's kernels.
constexpr int32_t sumsPiece = 256;

template <Path P, Formula F>
void summedThrough(const float* input, Modulated amount, Modulated level, float* outLeft, float* outRight,
                   int32_t count) {
  float amounts[sumsPiece], levels[sumsPiece];
  for (int32_t done = 0; done < count; done += sumsPiece) {
    // The last piece may be short: a count of 600 runs as 256, 256 and 88.
    const int32_t n = count - done < sumsPiece ? count - done : sumsPiece;
    // Both sums are finished before this piece's outputs are stored, so a CV buffer may double as
    // an output.
    for (int32_t i = 0; i < n; ++i) {
      amounts[i] = sumOf(amount.cv[done + i], amount.control);
      levels[i] = sumOf(level.cv[done + i], level.control);
    }
    shapeWith(P, F, Stretch{input + done, amounts, levels, outLeft + done, outRight + done, n});
  }
}

// No loop that keeps the Input: the engine's own passes serve (PluginKernels::keeping).
template <Path P>
constexpr PluginKernels through() {
  // Entries follow formulaIndex: zeroDb at 0, minus6Db at 1.
  return {{&summedThrough<P, Formula::zeroDb>, &summedThrough<P, Formula::minus6Db>}, {nullptr, nullptr},
          {nullptr, nullptr}};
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
  // Without AVX the fallback is the scalar table, not SSE2's.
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
