// What the engine and the plugins beside it share: the kernels' stretch length and the loop
// over a block's stretches, a sample's bits, and the Mode control's reading.
#pragma once
#include <cstdint>
#include <cstring>

#include "waveshaper/kernels.h"
#include "waveshaper/module_pins.h"

namespace engine {

// Samples per kernel call: the per-stretch buffers live in the instance, so a block of any
// length is processed in stretches of at most this many.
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

// Entry of the Mode list for a Mode control's value: the nearest entry, so a host that
// interpolates or writes a slightly off value still selects one; NaN selects "0dB".
inline ModeEntry modeEntryOf(float value) { return value >= 0.5f ? MODE_MINUS_6DB : MODE_0DB; }

inline kernels::Formula formulaOf(ModeEntry entry) {
  return entry == MODE_MINUS_6DB ? kernels::Formula::minus6Db : kernels::Formula::zeroDb;
}

} // namespace engine
