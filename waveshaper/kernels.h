// Block kernels: the curve over one stretch of samples, by one of three paths that give the
// same floats to the bit: the plain scalar loop, SSE2 (two doubles per instruction) and AVX
// (four). The divisions dominate, and a packed division costs about what a scalar one does,
// so the wider paths are faster by about their width.
//
// Buffers may alias in the way a host processing in place makes them: an output that is the
// very buffer of an input. Every path reads all inputs of an index (the vector paths: of a
// group of indices) before it stores an output of them. Outputs that overlap an input at
// some other offset are not supported.
#pragma once
#include <cstdint>

namespace kernels {

// Buffers already advanced to the stretch's first sample; no alignment is assumed.
struct Stretch {
  const float* input;
  const float* amount;
  const float* level;
  float* outLeft;
  float* outRight;
  int32_t count; // samples; zero or less processes none
};

enum class Formula { zeroDb, minus6Db };

enum class Path { scalar, sse2, avx };

// The plain one-sample-at-a-time loop; the reference every other path must equal.
void shapeScalar(Formula formula, const Stretch& stretch);

// The path currentPath() names. Chosen on the first call from the CPU's features, once per
// process; safe to call from several threads at once.
void shape(Formula formula, const Stretch& stretch);

// Whether this CPU (and its operating system, for AVX's registers) can run path.
bool available(Path path);

// Runs one path, for tests and the benchmark. An unavailable path falls back to scalar.
void shapeWith(Path path, Formula formula, const Stretch& stretch);

// The path shape() runs.
Path currentPath();

// Makes shape() run path from now on, for tests and the benchmark; refused (false, nothing
// changes) when the CPU lacks it. useBestPath() goes back to the CPU's best.
bool usePath(Path path);
void useBestPath();

// "scalar", "sse2" or "avx".
const char* nameOf(Path path);

namespace detail {

// The stretch from its sample at offset on.
inline Stretch advanced(const Stretch& s, int32_t offset) {
  return {s.input + offset, s.amount + offset, s.level + offset,
          s.outLeft + offset, s.outRight + offset, s.count - offset};
}

// Whether all count Amount samples have the bit pattern of the first: then both factors
// are the same doubles for the whole stretch and are computed once. -0.0 against +0.0
// and NaNs of different payloads count as different.
bool amountIsConstant(const float* amount, int32_t count);

void shapeSse2(Formula formula, const Stretch& stretch);
// Needs a CPU with AVX.
void shapeAvx(Formula formula, const Stretch& stretch);

} // namespace detail

} // namespace kernels
