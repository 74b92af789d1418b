// The parameters' values shared between a host's main thread and its audio thread without a
// lock: each value is an atomic the thread that changes it writes, and a state loaded on the
// main thread is published whole, under a sequence count the audio thread checks, so that
// process never takes half of one state and half of another and never waits.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/meters.h"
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

// The meters from the audio thread to a window: each level (dBFS: Input, Out Left, Out Right)
// stored after every block while a window watches, read when the window draws.
class MeterLevels {
public:
  MeterLevels() {
    for (auto& l : levels) l.store(engine::PeakMeter::floorDb, std::memory_order_relaxed);
  }
  // The main thread: a window opens or closes.
  void watch(bool on) { watchers.fetch_add(on ? 1 : -1, std::memory_order_relaxed); }
  // The audio thread meters only while a window watches.
  bool watched() const { return watchers.load(std::memory_order_relaxed) > 0; }
  void store(int meter, float db) { levels[meter].store(db, std::memory_order_relaxed); }
  float level(int meter) const { return levels[meter].load(std::memory_order_relaxed); }

private:
  std::atomic<float> levels[3];
  std::atomic<int> watchers{0};
};

// What a window's user does, from the main thread to the thread that processes (CLAP sends
// parameter changes and their gestures to the host from there): a queue of one writer and
// one reader, neither of which waits. A full queue refuses the edit.
struct Edit {
  enum Kind : uint32_t { begin, value, end } kind;
  uint32_t id;
  double plain;
};

class EditQueue {
public:
  static constexpr uint32_t capacity = 1024; // a power of two
  bool push(const Edit& e) {
    const uint32_t w = written.load(std::memory_order_relaxed);
    if (w - read.load(std::memory_order_acquire) >= capacity) return false;
    edits[w & (capacity - 1)] = e;
    written.store(w + 1, std::memory_order_release);
    return true;
  }
  bool pop(Edit& e) {
    const uint32_t r = read.load(std::memory_order_relaxed);
    if (r == written.load(std::memory_order_acquire)) return false;
    e = edits[r & (capacity - 1)];
    read.store(r + 1, std::memory_order_release);
    return true;
  }
  bool empty() const { return read.load(std::memory_order_acquire) == written.load(std::memory_order_acquire); }

private:
  Edit edits[capacity];
  std::atomic<uint32_t> written{0}, read{0};
};

} // namespace formats
