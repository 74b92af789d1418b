#include "kernels.h"

#include <atomic>

#include "curve.h"

#if defined(__i386__) || defined(__x86_64__)
#define KERNELS_X86 1
#else
#define KERNELS_X86 0
#endif
#if defined(__wasm_simd128__)
#define KERNELS_SIMD128 1
#else
#define KERNELS_SIMD128 0 // with no x86 either, the scalar loop alone
#endif

namespace kernels {

namespace {

template <curve::StereoSample (*Shape)(double, double, double)>
void scalarLoop(const Stretch& s) {
  const float* input = s.input;
  const float* amount = s.amount;
  const float* level = s.level;
  float* outLeft = s.outLeft;
  float* outRight = s.outRight;
  for (int32_t i = 0; i < s.count; ++i) {
    const curve::StereoSample out = Shape(input[i], amount[i], level[i]);
    outLeft[i] = static_cast<float>(out.left);
    outRight[i] = static_cast<float>(out.right);
  }
}

void scalar0dB(const Stretch& s) { scalarLoop<curve::shape0dB>(s); }
void scalarMinus6dB(const Stretch& s) { scalarLoop<curve::shapeMinus6dB>(s); }
constinit const detail::PathKernels scalarKernels = {&scalar0dB, &scalarMinus6dB};

const detail::PathKernels& kernelsOf(Path path) {
#if KERNELS_X86
  switch (path) {
  case Path::sse2: return detail::sse2Kernels;
  case Path::avx: return detail::avxKernels;
  case Path::scalar:
  case Path::simd128: break;
  }
#elif KERNELS_SIMD128
  if (path == Path::simd128) return detail::simd128Kernels;
#else
  (void)path;
#endif
  return scalarKernels;
}

// The kernels of the path shape() runs, so that a call costs one load and one indirect call.
// Written with relaxed order: every writer stores a valid table of constant pointers, and
// nothing else hangs on it. Not chosen in the library's load-time entry point, which must
// not run more than the runtime needs, but on the first call.
std::atomic<const detail::PathKernels*> chosen{nullptr};

bool cpuHasAvx() {
#if KERNELS_X86
  // Also checks, through XGETBV, that the operating system saves the AVX registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

Path bestPath() {
  if (KERNELS_SIMD128) return Path::simd128;
  return cpuHasAvx() ? Path::avx : KERNELS_X86 ? Path::sse2 : Path::scalar;
}

} // namespace

void shapeScalar(Formula formula, const Stretch& stretch) {
  (formula == Formula::zeroDb ? scalar0dB : scalarMinus6dB)(stretch);
}

bool available(Path path) {
  switch (path) {
  case Path::scalar: return true;
  case Path::sse2: return KERNELS_X86; // the x86 builds' baseline
  case Path::avx: return cpuHasAvx();
  case Path::simd128: return KERNELS_SIMD128; // compiled in or not: every engine that loads the module has it
  }
  return false;
}

void shapeWith(Path path, Formula formula, const Stretch& stretch) {
  if (!available(path)) path = Path::scalar;
  const detail::PathKernels& k = kernelsOf(path);
  (formula == Formula::zeroDb ? k.zeroDb : k.minus6Db)(stretch);
}

Path currentPath() {
  const detail::PathKernels* k = chosen.load(std::memory_order_relaxed);
  if (k == nullptr) {
    // Two threads may both get here; both find the same answer, and a path forced
    // meanwhile is kept.
    const detail::PathKernels* expected = nullptr;
    chosen.compare_exchange_strong(expected, &kernelsOf(bestPath()), std::memory_order_relaxed);
    k = chosen.load(std::memory_order_relaxed);
  }
#if KERNELS_X86
  if (k == &detail::avxKernels) return Path::avx;
  if (k == &detail::sse2Kernels) return Path::sse2;
#endif
#if KERNELS_SIMD128
  if (k == &detail::simd128Kernels) return Path::simd128;
#endif
  return Path::scalar;
}

void shape(Formula formula, const Stretch& stretch) {
  const detail::PathKernels* k = chosen.load(std::memory_order_relaxed);
  if (k == nullptr) {
    currentPath();
    k = chosen.load(std::memory_order_relaxed);
  }
  (formula == Formula::zeroDb ? k->zeroDb : k->minus6Db)(stretch);
}

bool usePath(Path path) {
  if (!available(path)) return false;
  chosen.store(&kernelsOf(path), std::memory_order_relaxed);
  return true;
}

void useBestPath() { chosen.store(&kernelsOf(bestPath()), std::memory_order_relaxed); }

const char* nameOf(Path path) {
  switch (path) {
  case Path::scalar: return "scalar";
  case Path::sse2: return "sse2";
  case Path::avx: return "avx";
  case Path::simd128: return "simd128";
  }
  return "?";
}

} // namespace kernels
