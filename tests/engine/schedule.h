// Running an engine over a signal with a schedule of control changes, in blocks of given
// lengths (cycled, and cut where a change falls), as a host that splits its blocks at
// parameter changes does.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "tests/support/samples.h"

namespace testengine {

struct Change {
  uint32_t at; // the first sample the controls hold for
  engine::Controls controls;
};

struct Schedule {
  std::vector<Change> changes; // in order, the first at 0
};

struct Outputs {
  std::vector<float> left, right;
  std::vector<int32_t> latency; // reported after the block that ends at each sample
};

// Blocks of split's lengths in turn (a 0 is a process of no samples); with shared, the
// Input is given in OutLeft's buffer, as a host that processes in place does.
inline Outputs run(double rate, const Schedule& schedule, const std::vector<float>& input,
                   const std::vector<uint32_t>& split, bool shared = false) {
  auto e = std::make_unique<engine::Engine>(rate);
  e->activate();
  const uint32_t n = static_cast<uint32_t>(input.size());
  Outputs out;
  out.left = input;
  out.right.assign(n, 0.0f);
  out.latency.assign(n, 0);
  std::vector<float> separate(input);
  size_t next = 0, piece = 0;
  for (uint32_t done = 0; done < n;) {
    while (next + 1 < schedule.changes.size() && schedule.changes[next + 1].at <= done) ++next;
    uint32_t count = split[piece++ % split.size()];
    if (count > n - done) count = n - done;
    if (next + 1 < schedule.changes.size() && done + count > schedule.changes[next + 1].at)
      count = schedule.changes[next + 1].at - done;
    const float* in = shared ? out.left.data() + done : separate.data() + done;
    e->process(schedule.changes[next].controls, in, out.left.data() + done, out.right.data() + done, count);
    for (uint32_t i = done; i < done + count; ++i) out.latency[i] = e->latency();
    done += count;
  }
  return out;
}

// The first sample at which the outputs differ, or -1.
inline long firstDifference(const Outputs& a, const Outputs& b) {
  for (size_t i = 0; i < a.left.size(); ++i)
    if (support::bitsOf(a.left[i]) != support::bitsOf(b.left[i]) ||
        support::bitsOf(a.right[i]) != support::bitsOf(b.right[i]))
      return static_cast<long>(i);
  return -1;
}

} // namespace testengine
