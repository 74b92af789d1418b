// The kernels as the plugins feed them: the curve of shape(), to the bit, reading Amount and
// Level as a control plus a CV input, or keeping the Input it reads. One pass over the
// samples instead of a pass beside the kernels and then the kernels: the sums and the copy
// ride on the loads the kernels make anyway, in the shadow of their divisions.
//
// Not part of the module, which needs neither: these are built into the plugins alone.
#pragma once
#include <cstdint>

#include "waveshaper/kernels.h"

namespace kernels {

// A CV sample plus its control, in float; when both are NaN, the CV's (quieted). Written out,
// as a compiler may swap an addition's operands, and with them which NaN comes out.
inline float sumOf(float cv, float control) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__("addss %1, %0" : "+x"(cv) : "x"(control));
  return cv;
#else
  return cv + control; // NaN payloads are the machine's own there
#endif
}

// A parameter a plugin modulates: sumOf(cv[i], control) at each sample i.
struct Modulated {
  const float* cv;
  float control;
};

// A plugin kernel that keeps its Input (PluginKernels::keeping).
using KeepingKernel = bool (*)(const float* input, float* outLeft, float* outRight, int32_t count, float* keep,
                               float amount, float level, float limit);

// The same, metered (PluginKernels::metered).
using MeteredKernel = bool (*)(const float* input, float* outLeft, float* outRight, int32_t count, float* keep,
                               float amount, float level, float limit, uint32_t largest[3]);

struct PluginKernels {
  // shape() of input with Amount and Level the sums of amount and level, as if a pass had
  // written them first. A CV buffer may be an output's: each group's inputs are read before
  // its outputs are stored.
  void (*summed[2])(const float* input, Modulated amount, Modulated level, float* outLeft, float* outRight,
                    int32_t count);
  // shape() of count samples of input with every Amount sample amount and every Level
  // sample level (every argument in a register where the calling convention allows), with
  // keep[i] = input[i] written on the way (keep apart from every other buffer), and whether
  // every Input sample lies inside [-limit, limit] (limit positive and finite; a NaN does
  // not). The outputs are written either way. Held, Amount and Level cost no reads. Null on
  // a path without a loop of its own (not x86), where a pass and shape() do the same.
  KeepingKernel keeping[2];
  // keeping, with the bits of the largest magnitude (the sign cleared) of the Input, Out Left
  // and Out Right put in largest[0], [1] and [2]: 0 for none. Where the answer is true, none
  // of them is a NaN's. Null where keeping is.
  MeteredKernel metered[2];
};

// The plugins' kernels on the same path as shape() would run (its currentPath()): their own
// loop on the x86 paths; elsewhere the sums in a plain pass, then shape(), and no keeping
// kernels. Taken once, by whoever runs them.
const PluginKernels& pluginKernelsOf(Path path);

inline int formulaIndex(Formula formula) { return formula == Formula::zeroDb ? 0 : 1; }

namespace detail {
#if defined(__i386__) || defined(__x86_64__)
extern const PluginKernels sse2PluginKernels;
extern const PluginKernels avxPluginKernels;    // needs a CPU with AVX
extern const PluginKernels avx512PluginKernels; // needs a CPU with AVX-512F
#endif
} // namespace detail

} // namespace kernels
