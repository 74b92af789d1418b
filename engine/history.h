// The last samples of a signal, to read it delayed by a few samples across blocks, and to
// warm filters on what came before.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/block.h"

namespace engine {

// Only what a later read needs is kept (the caller says how much), so a long block costs a
// few copies, not one per sample. The samples lie in a line, the latest at its end, with
// room after it for stretches: a push is one copy, and once the line is full the last
// Capacity samples move back to its start (the more room, the less often).
template <int32_t Capacity, int32_t Stretches> class HistoryOf {
public:
  static constexpr int32_t capacity = Capacity; // the most a read reaches back

  void clear() {
    for (float& h : line) h = 0.0f;
    end = capacity;
  }
  // out[i] = the signal delay samples before in[i] (delay up to capacity); out is not in.
  void read(const float* in, float* out, int32_t count, int32_t delay) const {
    const int32_t early = delay < count ? delay : count;
    std::memcpy(out, line + end - delay, static_cast<size_t>(early) * sizeof(float));
    if (count > delay) copySamples(out + delay, in, count - delay);
  }
  // The last keep samples of in[0, count) follow what came before.
  void push(const float* in, int32_t count, int32_t keep) {
    const int32_t n = keep < count ? keep : count;
    copySamples(append(n), in + count - n, n);
  }
  // Room for the next n samples (n up to stretchLength), which the caller writes there.
  float* append(int32_t n) {
    if (end + n > length) {
      std::memmove(line, line + end - capacity, capacity * sizeof(float));
      end = capacity;
    }
    float* at = line + end;
    end += n;
    return at;
  }
  // samples[i] = the signal delay samples late, in place, keeping the last keep samples
  // (delay up to 8).
  void delayInPlace(float* samples, int32_t count, int32_t delay, int32_t keep) {
    if (delay == 0) {
      push(samples, count, keep);
      return;
    }
    float early[8];
    const int32_t n = delay < count ? delay : count;
    std::memcpy(early, line + end - delay, static_cast<size_t>(n) * sizeof(float));
    push(samples, count, keep > delay ? keep : delay);
    if (count > delay) std::memmove(samples + delay, samples, static_cast<size_t>(count - delay) * sizeof(float));
    std::memcpy(samples, early, static_cast<size_t>(n) * sizeof(float));
  }
  // samples[i] = the signal delayed by from + (to - from) * (first + i) / n samples (from
  // and to 0 to 8), between two samples on the straight line through them: a delay that
  // moves without a step. In place, through span (count + 9 floats); keeps the last keep.
  // With passBroken, a sample that is not a number or infinite is not drawn into the line:
  // where one of the two is, the nearer of them comes out as it was.
  void glideInPlace(float* samples, int32_t count, int32_t from, int32_t to, uint32_t first, uint32_t n,
                    int32_t keep, float* span, bool passBroken = false) {
    latest(span, 9);
    copySamples(span + 9, samples, count);
    push(samples, count, keep > 9 ? keep : 9);
    for (int32_t i = 0; i < count; ++i) {
      const double delay = from + static_cast<double>(to - from) * static_cast<double>(first + static_cast<uint32_t>(i)) /
                                      static_cast<double>(n);
      const int32_t whole = static_cast<int32_t>(delay);
      const double part = delay - whole;
      const float later = span[9 + i - whole], earlier = span[9 + i - whole - 1];
      samples[i] = static_cast<float>(later + (static_cast<double>(earlier) - later) * part);
      if (passBroken && (isBroken(later) || isBroken(earlier))) samples[i] = part < 0.5 ? later : earlier;
    }
  }
  // out[0, count) = the last count samples (count up to capacity), oldest first.
  void latest(float* out, int32_t count) const {
    copySamples(out, line + end - count, count);
  }

private:
  static bool isBroken(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
  }

  static constexpr int32_t length = capacity + Stretches * stretchLength;
  alignas(64) float line[length] = {};
  int32_t end = capacity; // where the next sample goes
};

// The Input's: a warming's worth and more, moved back once every two stretches' worth.
using History = HistoryOf<512, 2>;
// A path's outputs: the longest delay and glide, moved back once a stretch's worth.
using PathHistory = HistoryOf<16, 1>;

} // namespace engine
