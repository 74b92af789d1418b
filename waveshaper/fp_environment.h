// Puts the floating-point unit in the state the curve is defined for, for the life of the
// guard, and gives the caller's state back afterwards, sticky flags included. Hosts have
// been seen to run with x87 precision cut to 24 bits or with exceptions unmasked, and some
// set flush-to-zero.
//
// What costs is not the instructions but what they wait for: reading MXCSR after the curve
// raised a flag that was clear, or writing it so that a raised flag clears, waits for the
// stretch's arithmetic to finish and costs some 75-125 ns on an AVX-512 Xeon, more than a
// short stretch takes. So each register is read, and written only where it must be:
// - MXCSR, which all the arithmetic runs under: all exceptions masked, round to nearest, no
//   flush-to-zero, no denormals-are-zero. The curve runs with the caller's flags and inexact
//   raised, which nearly every sample raises anyway; at the end, if any flag differs from the
//   caller's, the caller's word is written back, so the flags come back exactly. A host with
//   the usual control bits and inexact already raised (as nearly every host runs) pays two
//   reads and no write, unless its samples raise more (denormal inputs, Amount at a pole).
// - The x87 control word. No x87 arithmetic runs under the guard (the optimised objects hold
//   no x87 instruction, which tests/kernels checks; an unoptimised build only moves doubles
//   through the x87 stack to return them, which precision and rounding do not change). Only
//   its exception masks matter, so that such a move can never trap: it is written only when
//   the caller unmasked an exception.
#pragma once
#include <cstdint>

#include <xmmintrin.h>

class FloatingPointGuard {
public:
  FloatingPointGuard() {
    savedMxcsr = _mm_getcsr();
    const uint32_t running = wantedMxcsr | (savedMxcsr & mxcsrFlags) | inexact;
    if (savedMxcsr != running) _mm_setcsr(running);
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
  static constexpr uint32_t inexact = 0x0020;
  static constexpr uint16_t x87Masks = 0x003F;    // the six exception masks

  uint32_t savedMxcsr;
  uint16_t savedX87;
  bool x87Changed;
};
