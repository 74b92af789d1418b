// The CV form: the module's curve and kernels behind LV2's ports, so the same Input, Amount
// and Level give the same outputs, bit for bit, as the module library, poles and all.
//
// LV2 has control ports where the module has audio inputs for Amount and Level, so each of
// the two is a control plus a CV input, added sample by sample in float: with both controls
// at 0 the CV inputs are exactly the module's Amount and Level signals.
#include <cstdint>

#include "lv2/common.h"
#include "waveshaper/fp_environment.h"
#include "waveshaper/kernels.h"
#include "waveshaper/plugin_kernels.h"

namespace plugin {
namespace {

constexpr const char* cvFormUri = "https://ombrelune.example.org/plugins/arc2";

// The plugin's ports by lv2:index, as ombrelune-arc2.ttl lists them.
enum Port : uint32_t {
  PORT_INPUT = 0,
  PORT_OUT_LEFT = 1,
  PORT_OUT_RIGHT = 2,
  PORT_AMOUNT = 3,
  PORT_LEVEL = 4,
  PORT_MODE = 5,
  PORT_AMOUNT_CV = 6,
  PORT_LEVEL_CV = 7,
};

// What an unconnected CV input reads: silence (+0.0), the same as a host that feeds the port
// zeros. Blocks are shaped in stretches of its length.
const float silence[stretchLength] = {};

class CvForm {
public:
  explicit CvForm(double) {}

  void connect(uint32_t port, void* data) {
    float* samples = static_cast<float*>(data);
    switch (static_cast<Port>(port)) {
    case PORT_INPUT: input = samples; break;
    case PORT_OUT_LEFT: outLeft = samples; break;
    case PORT_OUT_RIGHT: outRight = samples; break;
    case PORT_AMOUNT: amount = samples; break;
    case PORT_LEVEL: level = samples; break;
    case PORT_MODE: mode = samples; break;
    case PORT_AMOUNT_CV: amountCv = samples; break;
    case PORT_LEVEL_CV: levelCv = samples; break;
    }
  }

  // Nothing to reset: every run is the curve of its own block.
  void activate() {}

  // The curve over the block and nothing else: each parameter is its control plus its CV
  // input, summed sample by sample in float inside the kernels (kernels::sumOf), so with both
  // controls at 0 the CV inputs are exactly the module's Amount and Level signals. Inputs and
  // outputs may be one buffer: the kernels read each group's inputs before they store its
  // outputs.
  void run(uint32_t sampleCount) {
    if (sampleCount == 0) return;
    FloatingPointGuard guard;
    const auto summed = pluginKernels.summed[kernels::formulaIndex(formulaOf(modeEntryOf(*mode)))];
    const float amountValue = *amount;
    const float levelValue = *level;
    inStretches(sampleCount, stretchLength, [&](uint32_t done, int32_t count) {
      summed(input + done, kernels::Modulated{amountCv != nullptr ? amountCv + done : silence, amountValue},
             kernels::Modulated{levelCv != nullptr ? levelCv + done : silence, levelValue}, outLeft + done,
             outRight + done, count);
    });
  }

private:
  // Audio and control port buffers, written by connect_port, read by run; a CV input is null
  // while unconnected.
  const float* input = nullptr;
  float* outLeft = nullptr;
  float* outRight = nullptr;
  const float* amount = nullptr;
  const float* level = nullptr;
  const float* mode = nullptr;
  const float* amountCv = nullptr;
  const float* levelCv = nullptr;
  // The kernels' path, chosen once when the library opens.
  const kernels::PluginKernels& pluginKernels = kernels::pluginKernelsOf(kernels::currentPath());
};

const LV2_Descriptor descriptor = Entries<CvForm>::descriptor(cvFormUri);

} // namespace

const LV2_Descriptor* cvFormDescriptor() { return &descriptor; }

} // namespace plugin
