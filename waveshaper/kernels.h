// Block kernels: the curve over one stretch of samples. Buffers may alias (a host may
// process in place): every input of an index is read before either output of it is stored.
#pragma once
#include <cstdint>

namespace kernels {

// Buffers already advanced to the stretch's first sample.
struct Stretch {
  const float* input;
  const float* amount;
  const float* level;
  float* outLeft;
  float* outRight;
  int32_t count; // samples; zero or less processes none
};

enum class Formula { zeroDb, minus6Db };

// The plain one-sample-at-a-time loop; the reference every other path must equal.
void shapeScalar(Formula formula, const Stretch& stretch);

// The fastest path this CPU has.
void shape(Formula formula, const Stretch& stretch);

} // namespace kernels
