// What both plugins of the bundle share: the kernels' stretch length and the loop over a
// block's stretches, a sample's bits, the Mode port's reading, and the descriptor entries'
// trampolines (lv2/passes.h has the passes over whole buffers).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <lv2/core/lv2.h>

#include "waveshaper/kernels.h"
#include "waveshaper/module_pins.h"

namespace plugin {

// Samples per kernel call: a plugin's per-stretch buffers live in its instance, so a block
// of any length is processed in stretches of at most this many.
constexpr int32_t stretchLength = 1024;

// Samples per kernel call where nothing changes over the block (the CV form always, the
// DAW form with steady controls): short enough that a call's passes over its samples (the
// CV scan or sums, the Input's limit) run while the divisions of the call before are still
// in flight. After a 1024-sample call they ran behind them, beside the kernels' time rather
// than under it (docs/performance.md).
constexpr int32_t callLength = 256;
static_assert(callLength <= stretchLength);

// Calls each(offset, count) over a block of sampleCount samples, in stretches of at most
// length (1 to stretchLength) samples, in order.
template <class F> inline void inStretches(uint32_t sampleCount, int32_t length, F&& each) {
  for (uint32_t done = 0; done < sampleCount;) {
    const uint32_t left = sampleCount - done;
    const int32_t count = left < static_cast<uint32_t>(length) ? static_cast<int32_t>(left) : length;
    each(done, count);
    done += static_cast<uint32_t>(count);
  }
}

inline uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Entry of the Mode list for the mode port's value: the nearest entry, so a host that
// interpolates or writes a slightly off value still selects one; NaN selects "0dB".
inline ModeEntry modeEntryOf(float value) { return value >= 0.5f ? MODE_MINUS_6DB : MODE_0DB; }

inline kernels::Formula formulaOf(ModeEntry entry) {
  return entry == MODE_MINUS_6DB ? kernels::Formula::minus6Db : kernels::Formula::zeroDb;
}

// The descriptor of a plugin class P: thin trampolines onto its members. P is built in
// instantiate, so run never allocates; P(rate) takes the host's sample rate.
template <class P>
struct Entries {
  static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    void* memory = std::malloc(sizeof(P));
    if (memory == nullptr) return nullptr;
    // The kernels' path is chosen here, once per process, rather than in the first run.
    kernels::currentPath();
    return new (memory) P(rate);
  }
  static void connectPort(LV2_Handle instance, uint32_t port, void* data) {
    static_cast<P*>(instance)->connect(port, data);
  }
  static void activate(LV2_Handle instance) { static_cast<P*>(instance)->activate(); }
  static void run(LV2_Handle instance, uint32_t sampleCount) { static_cast<P*>(instance)->run(sampleCount); }
  static void deactivate(LV2_Handle) {}
  static void cleanup(LV2_Handle instance) {
    P* p = static_cast<P*>(instance);
    p->~P();
    std::free(p);
  }
  static const void* extensionData(const char*) { return nullptr; }

  static constexpr LV2_Descriptor descriptor(const char* uri) {
    return {uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData};
  }
};

// The bundle's two plugins, by lv2_descriptor's index: 0 the CV form, 1 the DAW form.
const LV2_Descriptor* cvFormDescriptor();
const LV2_Descriptor* dawFormDescriptor();

} // namespace plugin
