// Block kernels: the curve over one stretch of samples, by one of the paths that give the
// same floats to the bit: the plain scalar loop, SSE2 (two doubles per instruction), AVX
// (four) and AVX-512 (eight) on x86, and WebAssembly's 128-bit SIMD (two) in a build with
// -msimd128. The vector paths are one loop, kernel_loop.h, over a lane type of each path.
//
// AVX-512 is run only where its divider is as wide as its registers: where a 512-bit division
// takes about as long as a 256-bit one (AMD's Zen 5), it halves the divider's time per sample;
// where it takes twice as long (Zen 4, Intel's), it gains nothing and the AVX path runs.
//
// Speed: the divisions dominate (four per sample when Amount streams, two when it is
// constant), so the wider paths gain what the CPU's divider gives them, not their width.
// Through the library (docs/performance.md): on an AVX-512 Xeon, whose divider does not
// split a 256-bit division but takes twice as long for four doubles as for two, both vector
// paths sit at the divider's bound, about 2x the scalar loop when Amount streams, and with
// a constant Amount AVX 4x and SSE2 3.4-3.8x (its loop spills in eight registers). On a
// first-generation EPYC, which splits a 256-bit division into two 128-bit halves, AVX was
// 2.0-2.3x the scalar loop and SSE2 1.6-1.8x. In WebAssembly under V8 the SIMD path is about
// 2x the scalar loop built without SIMD when Amount streams and 3.9x when it is constant.
//
// Buffers may alias in the way a host processing in place makes them: an output that is the
// very buffer of an input. Every path reads all inputs of an index (the vector paths: of a
// group of four indices) before it stores an output of them, so each output is the curve of
// the original inputs. Outputs that overlap an input at some other offset are not supported.
//
// A constant Amount has its two factors computed once per stretch instead of per sample:
// while the Amount samples keep the bit pattern of the stretch's first, the vector paths use
// factors computed once from it, by the same divisions of the same value, so the same bits.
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

enum class Path { scalar, sse2, avx, avx512, simd128 };

// The plain one-sample-at-a-time loop; the reference every other path must equal.
void shapeScalar(Formula formula, const Stretch& stretch);

// The path currentPath() names, chosen once per process (bestChoice()); safe to call from
// several threads at once.
void shape(Formula formula, const Stretch& stretch);

// Whether this CPU (and its operating system, for AVX's and AVX-512's registers) can run path.
bool available(Path path);

// Runs one path, for tests and the benchmark. An unavailable path falls back to scalar.
void shapeWith(Path path, Formula formula, const Stretch& stretch);

// The path shape() runs. The module and the plugin call it when they open, so that the choice,
// and its timing, are made there rather than in the first block.
Path currentPath();

// The best path for this CPU, and why: the widest it can run, except AVX-512 unless a short
// timing (about 0.1 ms, once per process, on the first call) shows a 512-bit division taking
// under wideDivisionLimit times a 256-bit one, that is, faster per lane.
struct Choice {
  Path path;
  double wideDivisionRatio; // a 512-bit division's time over a 256-bit one's; 0 if not timed
  const char* why;
};
inline constexpr double wideDivisionLimit = 1.5;
const Choice& bestChoice();

// Makes shape() run path from now on, for tests and the benchmark; refused (false, nothing
// changes) when the CPU lacks it. useBestPath() goes back to the CPU's best.
bool usePath(Path path);
void useBestPath();

// Every path this build has, narrowest first (whether this CPU runs each is available's).
#if defined(__i386__) || defined(__x86_64__)
inline constexpr Path everyPath[] = {Path::scalar, Path::sse2, Path::avx, Path::avx512};
#elif defined(__wasm_simd128__)
inline constexpr Path everyPath[] = {Path::scalar, Path::simd128};
#else
inline constexpr Path everyPath[] = {Path::scalar};
#endif

// "scalar", "sse2", "avx", "avx512" or "simd128".
const char* nameOf(Path path);

namespace detail {

// A path's kernel for each formula; a count of zero or less processes none.
struct PathKernels {
  void (*zeroDb)(const Stretch&);
  void (*minus6Db)(const Stretch&);
};

#if defined(__i386__) || defined(__x86_64__)
extern const PathKernels sse2Kernels;
// Needs a CPU with AVX.
extern const PathKernels avxKernels;
// Need a CPU with AVX-512F and an operating system that saves its registers.
extern const PathKernels avx512Kernels;
// Time-stamp ticks of the same 512-bit and 256-bit divisions, the least of several tries.
void timeWideDivisions(int32_t& ticks256, int32_t& ticks512);
#endif
#if defined(__wasm_simd128__)
extern const PathKernels simd128Kernels;
#endif

} // namespace detail

} // namespace kernels
