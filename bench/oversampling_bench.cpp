// The DAW form's cost at each oversampling factor, as multiples of its own 1x cost with the
// same steady controls (Amount held, so 1x is the constant-Amount path), in one process: its
// run called through the bundle's descriptor as a host calls it. Beside it, the oversampler
// alone (up and down, no curve) on each of its paths. Prints Markdown tables.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include "bench/lv2_library.h"
#include "bench/timing.h"
#include "oversampling/oversampler.h"

namespace {

const uint32_t blockSizes[] = {64, 128, 256, 1024}; // 128: a Web Audio quantum, for the page's benchmark
constexpr uint32_t longestBlock = 1024;
const int factors[] = {1, 2, 4, 8};

} // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : OMBRELUNE_LV2_LIBRARY;
  void* library = bench::openLibrary(path);
  if (library == nullptr) return 1;
  const LV2_Descriptor* descriptor = bench::pluginOf(library, 1, path, "DAW form");
  if (descriptor == nullptr) return 1;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
  std::vector<float> input(longestBlock), outLeft(longestBlock), outRight(longestBlock);
  for (float& x : input) x = signal(rng);
  float amount = 0.5f, gain = -3.0f, invert = 0.0f, mode = 0.0f, enabled = 1.0f, latency = 0.0f;

  std::printf("DAW form at 48 kHz, Amount %.1f held, gain %.0f dB, Mode 0dB: ns per base sample (median of %d runs "
              "of %d samples), and the multiple of 1x at the same block.\n\n",
              amount, gain, bench::runs, static_cast<int>(bench::samplesPerRun));
  std::printf("| Block |");
  for (int f : factors) std::printf(" %dx |", f);
  for (int f : factors)
    if (f > 1) std::printf(" %dx / 1x |", f);
  std::printf("\n|---:|");
  for (size_t i = 0; i < 2 * std::size(factors) - 1; ++i) std::printf("---:|");
  std::printf("\n");
  for (uint32_t block : blockSizes) {
    double ns[std::size(factors)];
    for (size_t k = 0; k < std::size(factors); ++k) {
      float factor = static_cast<float>(factors[k]);
      LV2_Handle plugin = descriptor->instantiate(descriptor, 48000.0, "", nullptr);
      if (plugin == nullptr) {
        std::fprintf(stderr, "the plugin did not instantiate\n");
        return 1;
      }
      float* controls[] = {&amount, &gain, &invert, &mode, &enabled, &factor, &latency};
      descriptor->connect_port(plugin, 0, input.data());
      descriptor->connect_port(plugin, 1, outLeft.data());
      descriptor->connect_port(plugin, 2, outRight.data());
      for (uint32_t p = 3; p <= 9; ++p) descriptor->connect_port(plugin, p, controls[p - 3]);
      descriptor->activate(plugin);
      ns[k] = bench::nsPerSample(static_cast<int32_t>(block), [&] { descriptor->run(plugin, block); });
      if (latency != static_cast<float>(oversampling::Oversampler::latencyOf(factors[k]))) {
        std::fprintf(stderr, "the plugin reports %g samples of latency at %dx\n", latency, factors[k]);
        return 1;
      }
      descriptor->deactivate(plugin);
      descriptor->cleanup(plugin);
    }
    std::printf("| %u |", block);
    for (double v : ns) std::printf(" %.2f |", v);
    for (size_t k = 1; k < std::size(factors); ++k) std::printf(" %.1f |", ns[k] / ns[0]);
    std::printf("\n");
    std::fflush(stdout);
  }

  std::printf("\nThe oversampler alone, up and down for one output pair, no curve: ns per base sample, 1024-sample "
              "blocks.\n\n| Path | 2x | 4x | 8x | 16x |\n|---|---:|---:|---:|---:|\n");
  for (oversampling::Path p : {oversampling::Path::scalar, oversampling::Path::sse2, oversampling::Path::avx}) {
    if (!oversampling::available(p)) continue;
    std::printf("| %s |", oversampling::nameOf(p));
    for (int f : {2, 4, 8, 16}) {
      oversampling::Oversampler o;
      o.prepare(f, static_cast<int32_t>(longestBlock));
      o.usePath(p);
      std::vector<float> level(longestBlock, 0.7f);
      const double v = bench::nsPerSample(static_cast<int32_t>(longestBlock), [&] {
        o.up(input.data(), static_cast<int32_t>(longestBlock));
        o.down(static_cast<int32_t>(longestBlock), level.data(), outLeft.data(), outRight.data());
      });
      std::printf(" %.2f |", v);
    }
    std::printf("\n");
  }
  dlclose(library);
  return 0;
}
