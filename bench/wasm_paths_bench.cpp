// The kernels' and the oversampler's paths in WebAssembly, run under Node (V8, as in
// Chromium): ns per sample of every path the build has, one line each, for
// bench/wasm_paths_bench.py, which runs the engine's SIMD build and the same code built
// without SIMD and prints their table:
//   kernels FORMULA AMOUNT PATH NS     (1024-sample stretches)
//   oversampler FACTOR PATH NS         (up and down for one output pair, per base sample)
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/timing.h"
#include "oversampling/oversampler.h"
#include "waveshaper/kernels.h"

namespace {

constexpr int32_t block = 1024;

} // namespace

int main() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> signal(-1.0f, 1.0f), knob(-0.95f, 0.95f);
  std::vector<float> input(block), streaming(block), held(block, 0.5f), level(block, 0.7f);
  std::vector<float> outLeft(block), outRight(block);
  for (float& x : input) x = signal(rng);
  for (float& a : streaming) a = knob(rng);

  for (kernels::Path path : {kernels::Path::scalar, kernels::Path::simd128}) {
    if (!kernels::available(path)) continue;
    for (kernels::Formula formula : {kernels::Formula::zeroDb, kernels::Formula::minus6Db})
      for (const std::vector<float>* amount : {&streaming, &held}) {
        const kernels::Stretch st{input.data(), amount->data(), level.data(), outLeft.data(), outRight.data(), block};
        const double ns = bench::nsPerSample(block, [&] { kernels::shapeWith(path, formula, st); });
        std::printf("kernels %s %s %s %.3f\n", formula == kernels::Formula::zeroDb ? "0dB" : "-6dB",
                    amount == &held ? "held" : "streaming", kernels::nameOf(path), ns);
      }
  }
  for (oversampling::Path path : {oversampling::Path::scalar, oversampling::Path::simd128}) {
    if (!oversampling::available(path)) continue;
    for (int f : {2, 4, 8, 16}) {
      oversampling::Oversampler o;
      if (!o.prepare(f, block) || !o.usePath(path)) {
        std::fprintf(stderr, "no oversampler at %dx on %s\n", f, oversampling::nameOf(path));
        return 1;
      }
      const double ns = bench::nsPerSample(block, [&] {
        o.up(input.data(), block);
        o.down(block, level.data(), outLeft.data(), outRight.data());
      });
      std::printf("oversampler %d %s %.2f\n", f, oversampling::nameOf(path), ns);
    }
  }
  return 0;
}
