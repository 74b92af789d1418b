// Puts the floating-point unit in the state the curve is defined for, for the life of the
// guard, and gives the caller's control bits back afterwards. Hosts have been seen to run
// with x87 precision cut to 24 bits or with exceptions unmasked, and some set flush-to-zero.
//
// The sticky exception flags are not restored: they come back with the curve's own flags
// added to the caller's, never fewer, as after any plain floating-point code. That is what
// makes the usual call cheap. Restoring them exactly needs a read of MXCSR after the
// arithmetic, which waits for the stretch's divisions whenever they raised a flag that was
// clear, and a write whenever one differs; and every MXCSR access is microcoded and slow
// on some CPUs (docs/performance.md has the figures per machine).
//
// - MXCSR, which all the arithmetic runs under: all exceptions masked, round to nearest, no
//   flush-to-zero, no denormals-are-zero. A caller whose control bits are those already (as
//   nearly every host runs) costs one read of MXCSR and nothing on the way out. Any other
//   caller gets the wanted control bits with its own flags, and on the way out its control
//   bits with the flags as they stand then, which waits for the arithmetic once.
// - The x87 control word needs nothing where no x87 instruction runs under the guard: the
//   optimised objects hold none (tests/kernels checks it), and the 64-bit build returns
//   doubles in SSE registers. An unoptimised 32-bit build moves doubles through the x87
//   stack to return them, which precision and rounding do not change but an unmasked
//   exception would trap on; there, and only there, the word is masked while the guard
//   lives if the caller unmasked an exception.
//
// On AArch64 the same holds of FPCR: round to nearest, no flush-to-zero, no default NaN, no
// alternate handling, no exception traps; FPSR's flags are left alone. WebAssembly has one
// fixed environment, the wanted one, and nothing to guard.
#pragma once
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>

#if defined(__i386__) && !defined(__OPTIMIZE__)
#define OMBRELUNE_GUARD_X87 1
#else
#define OMBRELUNE_GUARD_X87 0
#endif

class FloatingPointGuard {
public:
  FloatingPointGuard() {
    savedMxcsr = _mm_getcsr();
    if ((savedMxcsr & ~mxcsrFlags) != wantedMxcsr) _mm_setcsr(wantedMxcsr | (savedMxcsr & mxcsrFlags));
#if OMBRELUNE_GUARD_X87
    __asm__ volatile("fnstcw %0" : "=m"(savedX87));
    x87Changed = (savedX87 & x87Masks) != x87Masks;
    if (x87Changed) {
      const uint16_t masked = static_cast<uint16_t>(savedX87 | x87Masks);
      __asm__ volatile("fldcw %0" : : "m"(masked));
    }
#endif
  }
  ~FloatingPointGuard() {
#if OMBRELUNE_GUARD_X87
    if (x87Changed) __asm__ volatile("fldcw %0" : : "m"(savedX87));
#endif
    if ((savedMxcsr & ~mxcsrFlags) != wantedMxcsr)
      _mm_setcsr((savedMxcsr & ~mxcsrFlags) | (_mm_getcsr() & mxcsrFlags));
  }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

private:
  static constexpr uint32_t wantedMxcsr = 0x1F80; // all masked, to nearest, no FTZ or DAZ
  static constexpr uint32_t mxcsrFlags = 0x003F;  // the six sticky exception flags

  uint32_t savedMxcsr;
#if OMBRELUNE_GUARD_X87
  static constexpr uint16_t x87Masks = 0x003F; // the six exception masks
  uint16_t savedX87;
  bool x87Changed;
#endif
};

#elif defined(__aarch64__)

class FloatingPointGuard {
public:
  FloatingPointGuard() {
    __asm__ volatile("mrs %0, fpcr" : "=r"(savedFpcr));
    if ((savedFpcr & governed) != 0) __asm__ volatile("msr fpcr, %0" : : "r"(savedFpcr & ~governed));
  }
  ~FloatingPointGuard() {
    if ((savedFpcr & governed) != 0) __asm__ volatile("msr fpcr, %0" : : "r"(savedFpcr));
  }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

private:
  // RMode (23:22), FZ (24), DN (25), FZ16 (19), the trap enables (15, 12:8), and FEAT_AFP's
  // NEP, AH and FIZ (2:0): all clear is the IEEE default the curve is defined for.
  static constexpr uint64_t governed = (3u << 22) | (1u << 24) | (1u << 25) | (1u << 19) | (1u << 15) |
                                       (0x1Fu << 8) | 0x7u;
  uint64_t savedFpcr;
};

#else

class FloatingPointGuard {
public:
  // User-provided, so that a guard that does nothing is no unused variable to the compiler.
  FloatingPointGuard() {}
  ~FloatingPointGuard() {}
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;
};

#endif
