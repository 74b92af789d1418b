#include "kernels.h"

#include <atomic>

#include "curve.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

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
  case Path::avx512: return detail::avx512Kernels;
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

// AVX-512F in CPUID, and XCR0 saying the operating system saves the SSE, AVX, mask and
// zmm state (bits 1, 2, 5, 6 and 7).
bool askCpuForAvx512() {
#if KERNELS_X86
  unsigned int a, b, c, d;
  if (!cpuHasAvx() || !__get_cpuid_count(7, 0, &a, &b, &c, &d) || (b & bit_AVX512F) == 0) return false;
  unsigned int xcr0, high;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  return (xcr0 & 0xE6) == 0xE6;
#else
  return false;
#endif
}

// Asked once: CPUID in a virtual machine traps to the hypervisor, microseconds a call.
bool cpuHasAvx512() {
  static std::atomic<int> known{0}; // 0 not asked, 1 no, 2 yes
  int answer = known.load(std::memory_order_relaxed);
  if (answer == 0) {
    answer = askCpuForAvx512() ? 2 : 1;
    known.store(answer, std::memory_order_relaxed);
  }
  return answer == 2;
}

Choice makeChoice() {
#if KERNELS_X86
  if (!cpuHasAvx()) return {Path::sse2, 0.0, "this CPU lacks AVX"};
  if (!cpuHasAvx512()) return {Path::avx, 0.0, "this CPU (or its operating system) lacks AVX-512F"};
  int32_t ticks256 = 0, ticks512 = 0;
  detail::timeWideDivisions(ticks256, ticks512);
  const double ratio = ticks256 > 0 ? static_cast<double>(ticks512) / ticks256 : 0.0;
  if (ratio > 0.0 && ratio < wideDivisionLimit)
    return {Path::avx512, ratio, "a 512-bit division is faster per lane than a 256-bit one"};
  return {Path::avx, ratio, "a 512-bit division is no faster per lane than a 256-bit one"};
#elif KERNELS_SIMD128
  return {Path::simd128, 0.0, "WebAssembly's 128-bit SIMD is built in"};
#else
  return {Path::scalar, 0.0, "only the scalar loop is built for this processor"};
#endif
}

// Made by the first caller; any other caller meanwhile waits for it, so every caller sees
// the one choice.
Choice theChoice{Path::scalar, 0.0, ""};
std::atomic<int> choiceState{0}; // 0 not made, 1 being made, 2 made

Path bestPath() { return bestChoice().path; }

} // namespace

void shapeScalar(Formula formula, const Stretch& stretch) {
  (formula == Formula::zeroDb ? scalar0dB : scalarMinus6dB)(stretch);
}

bool available(Path path) {
  switch (path) {
  case Path::scalar: return true;
  case Path::sse2: return KERNELS_X86; // the x86 builds' baseline
  case Path::avx: return cpuHasAvx();
  case Path::avx512: return cpuHasAvx512();
  case Path::simd128: return KERNELS_SIMD128; // compiled in or not: every engine that loads the module has it
  }
  return false;
}

const Choice& bestChoice() {
  int state = choiceState.load(std::memory_order_acquire);
  if (state != 2) {
    int expected = 0;
    if (choiceState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      theChoice = makeChoice();
      choiceState.store(2, std::memory_order_release);
    } else {
      while (choiceState.load(std::memory_order_acquire) != 2) {
#if KERNELS_X86
        __builtin_ia32_pause();
#endif
      }
    }
  }
  return theChoice;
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
  if (k == &detail::avx512Kernels) return Path::avx512;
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
  case Path::avx512: return "avx512";
  case Path::simd128: return "simd128";
  }
  return "?";
}

} // namespace kernels
