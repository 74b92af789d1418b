// What the test hosts of both formats render: an Input, parameter changes at samples of it (by
// parameter id, in the values a user sees: Oversampling as its entry 0..3, Bypass on as 1),
// and the lengths of the host's blocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plugintest {

struct Change {
  size_t at; // the sample of the whole Input it takes effect at
  uint32_t id;
  double value;
};

struct Schedule {
  std::vector<float> input;
  std::vector<Change> changes; // in order of at; those at 0 are the starting values
  // Lengths of successive blocks, repeated until the Input is rendered; a 0 is a block of no
  // samples (a flush where the format has one). Holds one non-zero length.
  std::vector<uint32_t> blocks{512};
  double rate = 48000.0;
};

struct Rendered {
  std::vector<float> left, right;
  std::vector<int32_t> latency; // the latency the plugin reports after each block
};

} // namespace plugintest
