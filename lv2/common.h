// What both plugins of the bundle share: the descriptor entries' trampolines, and the
// engine's stretches, a sample's bits and the Mode's reading (engine/block.h) by their names
// here.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <lv2/core/lv2.h>

#include "engine/block.h"
#include "waveshaper/kernels.h"

namespace plugin {

using engine::bitsOf;
using engine::formulaOf;
using engine::inStretches;
using engine::modeEntryOf;
using engine::stretchLength;

// The descriptor of a plugin class P: thin trampolines onto its members. P is built in
// instantiate, so run never allocates; P(rate) takes the host's sample rate.
template <class P>
struct Entries {
  static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    void* memory = engine::memoryFor<P>();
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
