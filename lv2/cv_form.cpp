// The CV form: the module's curve and kernels behind LV2's ports, so the same Input, Amount
// and Level give the same outputs, bit for bit, as the module library, poles and all.
//
// LV2 has control ports where the module has audio inputs for Amount and Level, so each of
// the two is a control plus a CV input, added sample by sample in float: with both controls
// at 0 the CV inputs are exactly the module's Amount and Level signals.
#include <cstdint>

#include "lv2/common.h"
#include "engine/passes.h"
#include "waveshaper/fp_environment.h"
#include "waveshaper/kernels.h"

namespace plugin {
namespace {

using engine::Passes;
using engine::passesForThisCpu;
using engine::sumOf;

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

// One modulated parameter: a control port plus a CV input, summed for the kernels.
class Modulated {
public:
  // Host's port buffers, written by connect_port; cv is null while unconnected, which
  // counts as silence (+0.0), the same as a host that feeds the port zeros.
  const float* control = nullptr;
  const float* cv = nullptr;

  // The parameter over samples [offset, offset + count) of the block: cv[i] + control for
  // each i, in float, the CV's NaN when both are NaN (sumOf). When the CV input is constant
  // over the stretch, every sum is the same float, computed once, and the kernels find the
  // Amount constant. Constant means the same bits: all +0.0 sums to control + 0.0 (which
  // makes a -0.0 control +0.0), all -0.0 to the control itself; a mix of both is summed
  // sample by sample, since with a -0.0 control their sums differ in sign. Reads cv before the caller writes any output of the stretch.
  const float* sum(const Passes& passes, float controlValue, uint32_t offset, int32_t count) {
    if (cv == nullptr) return held(controlValue + 0.0f);
    const float* in = cv + offset;
    if (passes.isConstant(in, count)) return held(sumOf(in[0], controlValue));
    passes.addTo(controlValue, in, sums, count);
    holding = false;
    return sums;
  }

private:
  // Fills the whole buffer with value unless it already holds it: a silent CV input costs
  // nothing per block once its sum is held.
  const float* held(float value) {
    const uint32_t bits = bitsOf(value);
    if (!holding || bits != heldBits) {
      for (float& s : sums) s = value;
      holding = true;
      heldBits = bits;
    }
    return sums;
  }

  float sums[callLength];
  bool holding = false; // sums holds heldBits in every sample
  uint32_t heldBits = 0;
};

class CvForm {
public:
  explicit CvForm(double) {}

  void connect(uint32_t port, void* data) {
    float* samples = static_cast<float*>(data);
    switch (static_cast<Port>(port)) {
    case PORT_INPUT: input = samples; break;
    case PORT_OUT_LEFT: outLeft = samples; break;
    case PORT_OUT_RIGHT: outRight = samples; break;
    case PORT_AMOUNT: amount.control = samples; break;
    case PORT_LEVEL: level.control = samples; break;
    case PORT_MODE: mode = samples; break;
    case PORT_AMOUNT_CV: amount.cv = samples; break;
    case PORT_LEVEL_CV: level.cv = samples; break;
    }
  }

  // Nothing to reset: every run is the curve of its own block.
  void activate() {}

  // The curve over the block and nothing else. Inputs and outputs may be one buffer: each
  // stretch's CV samples are summed before its outputs are written, and the kernels read
  // an index's Input before they store its outputs.
  void run(uint32_t sampleCount) {
    if (sampleCount == 0) return;
    FloatingPointGuard guard;
    const kernels::Formula formula = formulaOf(modeEntryOf(*mode));
    const float amountValue = *amount.control;
    const float levelValue = *level.control;
    inStretches(sampleCount, callLength, [&](uint32_t done, int32_t count) {
      const kernels::Stretch stretch{input + done,
                                     amount.sum(passes, amountValue, done, count),
                                     level.sum(passes, levelValue, done, count),
                                     outLeft + done,
                                     outRight + done,
                                     count};
      kernels::shape(formula, stretch);
    });
  }

private:
  // Audio and control port buffers, written by connect_port, read by run.
  const float* input = nullptr;
  float* outLeft = nullptr;
  float* outRight = nullptr;
  const float* mode = nullptr;
  Modulated amount;
  Modulated level;
  const Passes& passes = passesForThisCpu(); // the widest passes this CPU runs
};

const LV2_Descriptor descriptor = Entries<CvForm>::descriptor(cvFormUri);

} // namespace

const LV2_Descriptor* cvFormDescriptor() { return &descriptor; }

} // namespace plugin
