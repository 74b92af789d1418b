// What both plugins of the bundle share: the kernels' stretch length, bit tests on sample
// buffers, the Mode port's reading, and the descriptor entries' trampolines.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <emmintrin.h>
#include <lv2/core/lv2.h>

#include "waveshaper/kernels.h"
#include "waveshaper/module_pins.h"

namespace plugin {

// Samples per kernel call: a plugin's per-stretch buffers live in its instance, so a block
// of any length is processed in stretches of at most this many.
constexpr int32_t stretchLength = 1024;

inline uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Whether all count samples have the bit pattern of the first: sixteen per look, so a
// silent input costs little beside the curve and a streaming one is told apart at once.
inline bool isConstant(const float* samples, int32_t count) {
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
