// Puts the floating-point unit in the state the curve is defined for, for the life of the
// guard, and gives the caller's state back afterwards, sticky flags included. Hosts have
// been seen to run with x87 precision cut to 24 bits or with exceptions unmasked, and some
// set flush-to-zero.
//
// Writing a control register is what costs: a write followed by the next call's read of
// the same register stalls for tens of nanoseconds, more than a short stretch takes. So
// each register is read, and written only where it differs from what is wanted:
// - MXCSR, which all the arithmetic runs under: all exceptions masked, round to nearest, no
//   flush-to-zero, no denormals-are-zero. The caller's flags are kept while the curve runs;
//   if the curve raised one the caller had not, the caller's word is written back, so the
//   flags come back exactly. A host that runs with the usual control bits and the inexact
//   flag already raised (as nearly every host does) pays two reads and no write.
// - The x87 control word. No x87 arithmetic runs under the guard (the optimised objects
//   contain no x87 instruction, which a check of the build proves; an unoptimised build
//   only moves doubles through the x87 stack to return them, which precision and rounding
//   do not change). Only its exception masks matter, so that such a move can never trap:
//   it is written only when the caller unmasked an exception.
#pragma once
#include <cstdint>

#include <xmmintrin.h>

class FloatingPointGuard {
public:
  FloatingPointGuard() {
    savedMxcsr = _mm_getcsr();
    if ((savedMxcsr & ~mxcsrFlags) != wantedMxcsr) _mm_setcsr(wantedMxcsr | (savedMxcsr & mxcsrFlags));
    __asm__ volatile("fnstcw %0" : "=m"(savedX87));
    x87Changed = (savedX87 & x87Masks) != x87Masks;
    if (x87Changed) {
      const uint16_t masked = static_cast<uint16_t>(savedX87 | x87Masks);
      __asm__ volatile("fldcw %0" : : "m"(masked));
    }
  }
  ~FloatingPointGuard() {
    if (x87Changed) __asm__ volatile("fldcw %0" : : "m"(savedX87));
    if (_mm_getcsr() != savedMxcsr) _mm_setcsr(savedMxcsr);
  }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

private:
  static constexpr uint32_t wantedMxcsr = 0x1F80; // all masked, to nearest, no FTZ or DAZ
  static constexpr uint32_t mxcsrFlags = 0x003F;  // the six sticky exception flags
  static constexpr uint16_t x87Masks = 0x003F;    // the six exception masks

  uint32_t savedMxcsr;
  uint16_t savedX87;
  bool x87Changed;
};
