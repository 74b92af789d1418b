// The passes over whole buffers beside the kernels: holding the Input inside the curve's
// domain, and telling whether it is. The sets give the same results to the bit: SSE2, four
// floats an instruction, AVX, eight, and AVX-512, sixteen, each halving what the passes cost
// beside the kernels' divisions.
#pragma once
#include <cstdint>

namespace engine {

struct Passes {
  // out[i] = in[i] held inside [-limit, limit], NaN made +0.0, ±inf the limit; inside the
  // range every value passes with its bits. out may be in.
  void (*limit)(const float* in, float* out, int32_t count, float limit);
  // Whether every sample is inside [-limit, limit] (a NaN is not), where limit changes no
  // bit: a scan that stores nothing.
  bool (*inside)(const float* samples, int32_t count, float limit);
  // The same answer, with out[i] = in[i] on the way: a copy and the scan in one pass.
  bool (*copyInside)(const float* in, float* out, int32_t count, float limit);
};

// One float at a time, for targets without the x86 sets; the same results.
extern const Passes scalarPasses;
#if defined(__i386__) || defined(__x86_64__)
extern const Passes sse2Passes;
extern const Passes avxPasses; // needs a CPU with AVX
extern const Passes avx512Passes; // needs a CPU with AVX-512F
#endif

// The widest set this CPU runs, chosen with the kernels' own tests: AVX-512 where the kernels
// run it, else AVX where the CPU has it.
const Passes& passesForThisCpu();

} // namespace engine
