// The LV2 plugin's speed: its run, called through the descriptor of the bundle's shared
// object as a host calls it, beside the kernels it wraps (linked in here, built with the
// same flags, inside the same floating-point guard) and the divider's bound, all in this
// one native x86-64 process. Prints a Markdown table; docs/performance.md holds one run.
//
// "streaming" feeds both CV inputs a signal, so the plugin sums control and CV for every
// sample and the kernels see a moving Amount; "silent" feeds them +0.0, as hosts do with
// nothing patched in, and the constant-Amount path applies.
//
// The second table is the DAW form: with steady controls beside the CV form with silent CV
// (the same kernels' work), and while a change is under way in every sample of the block
// (an instance at a rate whose 5 ms are the longest block, each call turning the control
// the other way): an Amount ramp, a Gain ramp, a Mode crossfade, a bypass crossfade; and
// fully bypassed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include "bench/divider_bound.h"
#include "bench/lv2_library.h"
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
  void* library = bench::openLibrary(path);
  if (library == nullptr) return 1;
  const LV2_Descriptor* descriptor = bench::pluginOf(library, 0, path, "plugin descriptor");
  if (descriptor == nullptr) return 1;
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

  // The DAW form: one instance for steady controls, one whose smoothing lasts longestBlock.
  const LV2_Descriptor* daw = bench::pluginOf(library, 1, path, "DAW form");
  if (daw == nullptr) return 1;
  LV2_Handle steady = daw->instantiate(daw, 48000.0, "", nullptr);
  LV2_Handle metered = daw->instantiate(daw, 48000.0, "", nullptr);
  LV2_Handle changing = daw->instantiate(daw, 200.0 * longestBlock, "", nullptr);
  if (steady == nullptr || changing == nullptr || metered == nullptr) {
    std::fprintf(stderr, "the DAW form did not instantiate\n");
    return 1;
  }
  // amount, gain in dB (the CV form's Level of 0.5), invert, mode, enabled.
  // The third instance is steady too, with its meters (ports 12 to 14) read, as a host
  // showing the plugin's window reads them.
  float controls[3][5] = {
      {0.3f, -6.0206f, 0.0f, 0.0f, 1.0f}, {0.3f, -6.0206f, 0.0f, 0.0f, 1.0f}, {0.3f, -6.0206f, 0.0f, 0.0f, 1.0f}};
  float peaks[3];
  LV2_Handle instances[3] = {steady, changing, metered};
  for (uint32_t p = 0; p < 3; ++p) daw->connect_port(metered, 12 + p, &peaks[p]);
  for (int n = 0; n < 3; ++n) {
    daw->connect_port(instances[n], 0, input.data());
    daw->connect_port(instances[n], 1, outLeft.data());
    daw->connect_port(instances[n], 2, outRight.data());
    for (uint32_t c = 0; c < 5; ++c) daw->connect_port(instances[n], 3 + c, &controls[n][c]);
    if (daw->activate != nullptr) daw->activate(instances[n]);
  }
  descriptor->connect_port(plugin, 6, silence.data());
  descriptor->connect_port(plugin, 7, silence.data());
  if (descriptor->activate != nullptr) descriptor->activate(plugin);

  std::printf("\nDAW form. \"Steady\": every control steady; \"DAW / CV\": steady against the CV form with silent CV; "
              "\"metered\": steady with its meters read. "
              "The change columns: a ramp or crossfade runs through every sample of the block; \"Bypassed\": "
              "the Input copied to both outputs.\n\n");
  std::printf("| Mode | Block | Kernels, constant Amount | Kernels, streaming Amount | CV form, silent CV | DAW form, steady "
              "| DAW / CV | DAW form, steady, metered | Amount ramp | Gain ramp | Mode crossfade | Bypass crossfade | Bypassed |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  float* changed = controls[1];
  const auto timeChange = [&](uint32_t block, int control, float a, float b) {
    const float saved = changed[control];
    const double ns = nsPerSample(block, [&] {
      changed[control] = changed[control] == a ? b : a;
      daw->run(changing, block);
    });
    changed[control] = saved;
    return ns;
  };
  for (float modeValue : {0.0f, 1.0f}) {
    mode = modeValue;
    controls[0][3] = controls[1][3] = controls[2][3] = modeValue;
    const kernels::Formula formula = modeValue == 0.0f ? kernels::Formula::zeroDb : kernels::Formula::minus6Db;
    for (uint32_t block : blockSizes) {
      const int32_t count = static_cast<int32_t>(block);
      const kernels::Stretch held{input.data(), amountHeld.data(), levelHeld.data(), outLeft.data(), outRight.data(), count};
      const kernels::Stretch moving{input.data(), amountSums.data(), levelHeld.data(), outLeft.data(), outRight.data(), count};
      const double kernelHeld = nsPerSample(block, [&] {
        FloatingPointGuard guard;
        kernels::shape(formula, held);
      });
      const double kernelMoving = nsPerSample(block, [&] {
        FloatingPointGuard guard;
        kernels::shape(formula, moving);
      });
      const double cv = nsPerSample(block, [&] { descriptor->run(plugin, block); });
      const double still = nsPerSample(block, [&] { daw->run(steady, block); });
      const double stillMetered = nsPerSample(block, [&] { daw->run(metered, block); });
      const double amountRamp = timeChange(block, 0, 0.3f, -0.3f);
      const double gainRamp = timeChange(block, 1, -6.0206f, 0.0f);
      const double modeFade = timeChange(block, 3, modeValue, 1.0f - modeValue);
      const double bypassFade = timeChange(block, 4, 1.0f, 0.0f);
      controls[0][4] = 0.0f;
      const double bypassed = nsPerSample(block, [&] { daw->run(steady, block); });
      controls[0][4] = 1.0f;
      daw->run(steady, block); // past the fade back in, before the next row
      std::printf("| %s | %u | %.3f | %.3f | %.3f | %.3f | %.2f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n",
                  modeValue == 0.0f ? "0dB" : "-6dB", block, kernelHeld, kernelMoving, cv, still, still / cv,
                  stillMetered, amountRamp, gainRamp, modeFade, bypassFade, bypassed);
      std::fflush(stdout);
    }
  }
  for (LV2_Handle instance : instances) {
    if (daw->deactivate != nullptr) daw->deactivate(instance);
    daw->cleanup(instance);
  }
  if (descriptor->deactivate != nullptr) descriptor->deactivate(plugin);
  descriptor->cleanup(plugin);
  dlclose(library);
  return 0;
}
