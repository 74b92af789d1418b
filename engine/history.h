// The last samples of a signal, to read it delayed by a few samples across blocks, and to
// warm filters on what came before.
#pragma once
#include <cstdint>
#include <cstring>

namespace engine {

// Only what a later read needs is kept (the caller says how much), so a long block costs a
// few copies, not one per sample.
class History {
public:
  static constexpr int32_t capacity = 512; // a power of two

  void clear() {
    for (float& h : ring) h = 0.0f;
    end = 0;
  }
  // out[i] = the signal delay samples before in[i] (delay up to capacity); out is not in.
  void read(const float* in, float* out, int32_t count, int32_t delay) const {
    const int32_t early = delay < count ? delay : count;
    for (int32_t i = 0; i < early; ++i) out[i] = ring[(end - delay + i) & mask];
    if (count > delay) std::memcpy(out + delay, in, static_cast<size_t>(count - delay) * sizeof(float));
  }
  // The last keep samples of in[0, count) follow what came before.
  void push(const float* in, int32_t count, int32_t keep) {
    const int32_t n = keep < count ? keep : count;
    const float* from = in + count - n;
    // Up to the ring's end, then from its start: two copies, not a masked store per sample.
    const int32_t first = n < capacity - end ? n : capacity - end;
    std::memcpy(ring + end, from, static_cast<size_t>(first) * sizeof(float));
    if (n > first) std::memcpy(ring, from + first, static_cast<size_t>(n - first) * sizeof(float));
    end = (end + n) & mask;
  }
  // samples[i] = the signal delay samples late, in place, keeping the last keep samples
  // (delay up to 8).
  void delayInPlace(float* samples, int32_t count, int32_t delay, int32_t keep) {
    float early[8];
    const int32_t n = delay < count ? delay : count;
    for (int32_t i = 0; i < n; ++i) early[i] = ring[(end - delay + i) & mask];
    push(samples, count, keep > delay ? keep : delay);
    if (delay == 0) return;
    if (count > delay) std::memmove(samples + delay, samples, static_cast<size_t>(count - delay) * sizeof(float));
    std::memcpy(samples, early, static_cast<size_t>(n) * sizeof(float));
  }
  // samples[i] = the signal delayed by from + (to - from) * (first + i) / n samples (from
  // and to 0 to 8), between two samples on the straight line through them: a delay that
  // moves without a step. In place, through span (count + 9 floats); keeps the last keep.
  void glideInPlace(float* samples, int32_t count, int32_t from, int32_t to, uint32_t first, uint32_t n,
                    int32_t keep, float* span) {
    latest(span, 9);
    std::memcpy(span + 9, samples, static_cast<size_t>(count) * sizeof(float));
    push(samples, count, keep > 9 ? keep : 9);
    for (int32_t i = 0; i < count; ++i) {
      const double delay = from + static_cast<double>(to - from) * static_cast<double>(first + static_cast<uint32_t>(i)) /
                                      static_cast<double>(n);
      const int32_t whole = static_cast<int32_t>(delay);
      const double part = delay - whole;
      const double later = span[9 + i - whole], earlier = span[9 + i - whole - 1];
      samples[i] = static_cast<float>(later + (earlier - later) * part);
    }
  }
  // out[0, count) = the last count samples (count up to capacity), oldest first.
  void latest(float* out, int32_t count) const {
    for (int32_t i = 0; i < count; ++i) out[i] = ring[(end - count + i) & mask];
  }

private:
  static constexpr int32_t mask = capacity - 1;
  float ring[capacity] = {};
  int32_t end = 0; // where the next sample goes
};

} // namespace engine
