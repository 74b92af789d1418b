// The parameters' values shared between a host's main thread and its audio thread without a
// lock: each value is an atomic the thread that changes it writes, and a state loaded on the
// main thread is published whole, under a sequence count the audio thread checks, so that
// process never takes half of one state and half of another and never waits.
#pragma once
#include <atomic>
#include <cstdint>

#include "formats/parameters.h"

namespace formats {

class SharedValues {
public:
  SharedValues() { store(Values::defaults()); }

  // One parameter changed by the thread that processes (or by the main thread when nothing
  // processes).
  void set(uint32_t id, double plain) { values[id].store(plain, std::memory_order_relaxed); }
  double get(uint32_t id) const { return values[id].load(std::memory_order_relaxed); }
  Values load() const {
    Values v;
    for (uint32_t i = 0; i < parameterCount; ++i) v.plain[i] = get(i);
    return v;
  }

  // A whole set from the main thread, for the audio thread to take at its next block.
  void publish(const Values& v) {
    sequence.fetch_add(1, std::memory_order_acq_rel); // odd: being written
    store(v);
    sequence.fetch_add(1, std::memory_order_acq_rel);
  }
  // On the audio thread: the set published since the last call, if one was and was whole.
  bool take(Values& out) {
    const uint32_t before = sequence.load(std::memory_order_acquire);
    if (before == taken || (before & 1u) != 0) return false;
    const Values v = load();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) != before) return false; // try at the next block
    taken = before;
    out = v;
    return true;
  }
  // The audio thread starts from the values as they stand (at activation).
  void settle() { taken = sequence.load(std::memory_order_acquire); }

private:
  void store(const Values& v) {
    for (uint32_t i = 0; i < parameterCount; ++i) set(i, v.plain[i]);
  }

  std::atomic<double> values[parameterCount];
  std::atomic<uint32_t> sequence{0};
  uint32_t taken = 0; // the audio thread's
};

} // namespace formats
