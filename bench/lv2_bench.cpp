// The LV2 plugin's speed: its run, called through the descriptor of the bundle's shared
// object as a host calls it, beside the kernels it wraps (linked in here, built with the
// same flags, inside the same floating-point guard) and the divider's bound, all in this
// one native x86-64 process. Prints a Markdown table; docs/performance.md holds one run.
//
// "streaming" feeds both CV inputs a signal, so the plugin sums control and CV for every
// sample and the kernels see a moving Amount; "silent" feeds them +0.0, as hosts do with
// nothing patched in, and the constant-Amount path applies.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include "bench/divider_bound.h"
#include "bench/timing.h"
#include "waveshaper/fp_environment.h"
#include "waveshaper/kernels.h"

namespace {

using bench::runs;
using bench::samplesPerRun;
const uint32_t blockSizes[] = {64, 256, 1024, 4096};
constexpr uint32_t longestBlock = 4096;

using bench::nsPerSample;

} // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : OMBRELUNE_LV2_LIBRARY;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
  const LV2_Descriptor* descriptor = entry != nullptr ? entry(0) : nullptr;
  if (descriptor == nullptr) {
    std::fprintf(stderr, "%s has no plugin descriptor\n", path);
    return 1;
  }
  LV2_Handle plugin = descriptor->instantiate(descriptor, 48000.0, "", nullptr);
  if (plugin == nullptr) {
    std::fprintf(stderr, "the plugin did not instantiate\n");
    return 1;
  }

  std::mt19937 rng(1);
  std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
  std::vector<float> input(longestBlock), amountCv(longestBlock), levelCv(longestBlock);
  std::vector<float> silence(longestBlock, 0.0f), outLeft(longestBlock), outRight(longestBlock);
  for (uint32_t i = 0; i < longestBlock; ++i) {
    input[i] = signal(rng);
    amountCv[i] = 0.6f * signal(rng);
    levelCv[i] = 0.5f * signal(rng);
  }
  // The kernels' own Amount and Level: the plugin's sums, so both do the same work.
  float amount = 0.3f, level = 0.5f, mode = 0.0f;
  std::vector<float> amountSums(longestBlock), levelSums(longestBlock);
  std::vector<float> amountHeld(longestBlock, amount + 0.0f), levelHeld(longestBlock, level + 0.0f);
  for (uint32_t i = 0; i < longestBlock; ++i) {
    amountSums[i] = amount + amountCv[i];
    levelSums[i] = level + levelCv[i];
  }

  descriptor->connect_port(plugin, 0, input.data());
  descriptor->connect_port(plugin, 1, outLeft.data());
  descriptor->connect_port(plugin, 2, outRight.data());
  descriptor->connect_port(plugin, 3, &amount);
  descriptor->connect_port(plugin, 4, &level);
  descriptor->connect_port(plugin, 5, &mode);
  if (descriptor->activate != nullptr) descriptor->activate(plugin);

  std::printf("Plugin: %s. Kernels dispatch to: %s. Divider bound: four packed divisions per %d samples.\n", path,
              kernels::nameOf(kernels::currentPath()), static_cast<int>(bench::dividerWidth()));
  std::printf("Each cell: ns/sample; median of %d runs of %d samples. \"Plugin / kernels\" and \"Plugin / bound\" "
              "are ratios of ns/sample.\n\n",
              runs, static_cast<int>(samplesPerRun));
  std::printf("| Mode | CV | Block | Divider bound | Kernels | Plugin run | Plugin / kernels | Plugin / bound |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
  for (float modeValue : {0.0f, 1.0f}) {
    mode = modeValue;
    const kernels::Formula formula = modeValue == 0.0f ? kernels::Formula::zeroDb : kernels::Formula::minus6Db;
    for (bool streaming : {true, false}) {
      descriptor->connect_port(plugin, 6, streaming ? amountCv.data() : silence.data());
      descriptor->connect_port(plugin, 7, streaming ? levelCv.data() : silence.data());
      const kernels::Stretch stretchBase{input.data(), streaming ? amountSums.data() : amountHeld.data(),
                                         streaming ? levelSums.data() : levelHeld.data(), outLeft.data(),
                                         outRight.data(), 0};
      for (uint32_t block : blockSizes) {
        const double bound =
            nsPerSample(block, [&] { bench::dividerBound(input.data(), outLeft.data(), static_cast<int32_t>(block)); });
        kernels::Stretch stretch = stretchBase;
        stretch.count = static_cast<int32_t>(block);
        const double kernel = nsPerSample(block, [&] {
          FloatingPointGuard guard;
          kernels::shape(formula, stretch);
        });
        const double run = nsPerSample(block, [&] { descriptor->run(plugin, block); });
        std::printf("| %s | %s | %u | %.3f | %.3f | %.3f | %.2f | %.2f |\n", modeValue == 0.0f ? "0dB" : "-6dB",
                    streaming ? "streaming" : "silent", block, bound, kernel, run, run / kernel, run / bound);
        std::fflush(stdout);
      }
    }
  }
  if (descriptor->deactivate != nullptr) descriptor->deactivate(plugin);
  descriptor->cleanup(plugin);
  dlclose(library);
  return 0;
}
