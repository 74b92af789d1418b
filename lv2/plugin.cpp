// The waveshaper as an LV2 plugin: the module's curve and kernels behind LV2's ports, so the
// same Input, Amount and Level give the same outputs, bit for bit, as the module library.
//
// LV2 has control ports where the module has audio inputs for Amount and Level, so each of
// the two is a control plus a CV input, added sample by sample in float: with both controls
// at 0 the CV inputs are exactly the module's Amount and Level signals.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <emmintrin.h>
#include <lv2/core/lv2.h>

#include "waveshaper/fp_environment.h"
#include "waveshaper/kernels.h"
#include "waveshaper/module_pins.h"

namespace {

constexpr const char* pluginUri = "https://ombrelune.example.org/plugins/arc2";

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

// Samples per kernel call: the summed Amount and Level of one stretch live in the instance,
// so a block of any length is processed in stretches of at most this many.
constexpr int32_t stretchLength = 1024;

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Whether all count samples have the bit pattern of the first: sixteen per look, so a
// silent input costs little beside the curve and a streaming one is told apart at once.
bool isConstant(const float* samples, int32_t count) {
  const uint32_t firstBits = bitsOf(samples[0]);
  const __m128i first = _mm_set1_epi32(static_cast<int>(firstBits));
  const auto load = [samples](int32_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)); };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i differ = _mm_or_si128(_mm_or_si128(_mm_xor_si128(load(i), first), _mm_xor_si128(load(i + 4), first)),
                                        _mm_or_si128(_mm_xor_si128(load(i + 8), first), _mm_xor_si128(load(i + 12), first)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) != 0xFFFF) return false;
  }
  for (; i < count; ++i)
    if (bitsOf(samples[i]) != firstBits) return false;
  return true;
}

// One modulated parameter: a control port plus a CV input, summed for the kernels.
class Modulated {
public:
  // Host's port buffers, written by connect_port; cv is null while unconnected, which
  // counts as silence (+0.0), the same as a host that feeds the port zeros.
  const float* control = nullptr;
  const float* cv = nullptr;

  // The parameter over samples [offset, offset + count) of the block: control + cv[i] for
  // each i, in float. When the CV input is constant over the stretch, every sum is the same
  // float, computed once, and the kernels find the Amount constant. Constant means the same
  // bits: all +0.0 sums to control + 0.0 (which makes a -0.0 control +0.0), all -0.0 to the
  // control itself; a mix of both is summed sample by sample, since with a -0.0 control
  // their sums differ in sign. Reads cv before the caller writes any output of the stretch.
  const float* sum(float controlValue, uint32_t offset, int32_t count) {
    if (cv == nullptr) return held(controlValue + 0.0f);
    const float* in = cv + offset;
    if (isConstant(in, count)) return held(controlValue + in[0]);
    for (int32_t i = 0; i < count; ++i) sums[i] = controlValue + in[i];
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

  float sums[stretchLength];
  bool holding = false; // sums holds heldBits in every sample
  uint32_t heldBits = 0;
};

// Entry of the Mode list for the mode port's value: the nearest entry, so a host that
// interpolates or writes a slightly off value still selects one; NaN selects "0dB".
ModeEntry modeEntryOf(float value) { return value >= 0.5f ? MODE_MINUS_6DB : MODE_0DB; }

kernels::Formula formulaOf(ModeEntry entry) {
  return entry == MODE_MINUS_6DB ? kernels::Formula::minus6Db : kernels::Formula::zeroDb;
}

class Plugin {
public:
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

  // The curve over the block and nothing else. Inputs and outputs may be one buffer: each
  // stretch's CV samples are summed before its outputs are written, and the kernels read
  // an index's Input before they store its outputs.
  void run(uint32_t sampleCount) {
    if (sampleCount == 0) return;
    FloatingPointGuard guard;
    const kernels::Formula formula = formulaOf(modeEntryOf(*mode));
    const float amountValue = *amount.control;
    const float levelValue = *level.control;
    for (uint32_t done = 0; done < sampleCount;) {
      const uint32_t left = sampleCount - done;
      const int32_t count = left < uint32_t{stretchLength} ? static_cast<int32_t>(left) : stretchLength;
      const kernels::Stretch stretch{input + done,
                                     amount.sum(amountValue, done, count),
                                     level.sum(levelValue, done, count),
                                     outLeft + done,
                                     outRight + done,
                                     count};
      kernels::shape(formula, stretch);
      done += static_cast<uint32_t>(count);
    }
  }

private:
  // Audio and control port buffers, written by connect_port, read by run.
  const float* input = nullptr;
  float* outLeft = nullptr;
  float* outRight = nullptr;
  const float* mode = nullptr;
  Modulated amount;
  Modulated level;
};

// The descriptor's entries: thin trampolines onto Plugin.

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
  // Allocated here so run never allocates; the kernels' path is chosen here too, once per
  // process, rather than in the first run.
  void* memory = std::malloc(sizeof(Plugin));
  if (memory == nullptr) return nullptr;
  kernels::currentPath();
  return new (memory) Plugin();
}

void connectPort(LV2_Handle instance, uint32_t port, void* data) {
  static_cast<Plugin*>(instance)->connect(port, data);
}

void activate(LV2_Handle) {}

void run(LV2_Handle instance, uint32_t sampleCount) { static_cast<Plugin*>(instance)->run(sampleCount); }

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle instance) {
  Plugin* plugin = static_cast<Plugin*>(instance);
  plugin->~Plugin();
  std::free(plugin);
}

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor descriptor = {pluginUri, instantiate, connectPort, activate,
                                   run,       deactivate,  cleanup,     extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
