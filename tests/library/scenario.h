// A seeded set of inputs rendered through all three block routines of one instance, in the
// same way wherever it runs: the native build writes what it renders to a file, and the
// Windows build renders the same inputs through the library file and compares bit for bit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/reference.h"
#include "tools/standin_host/standin_host.h"

namespace scenario {

// Every processed sample, in the order processed: its inputs, the formula in force and
// the outputs as bit patterns.
struct Rendering {
  std::vector<float> input, amount, level;
  std::vector<reference::Formula> formula;
  std::vector<uint32_t> left, right;
  std::vector<std::string> violations; // the stand-in host's, for the whole life
};

Rendering render(const standin::ModuleFactory& factory);

// The outputs as a file: a tag, the sample count, then left and right of every sample.
bool write(const std::string& path, const Rendering& rendering);
// False when the file is absent or not one of ours; error says which.
bool read(const std::string& path, std::vector<uint32_t>* left, std::vector<uint32_t>* right,
          std::string* error);

} // namespace scenario
