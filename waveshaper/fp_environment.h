// Puts the floating-point unit in the state the curve is defined for, for the life of the
// guard, and gives the caller's state back afterwards. Hosts have been seen to run with
// x87 precision cut to 24 bits or with exceptions unmasked, and some set flush-to-zero.
#pragma once
#include <cstdint>

#include <xmmintrin.h>

class FloatingPointGuard {
public:
  FloatingPointGuard() {
    savedMxcsr = _mm_getcsr();
    // All exceptions masked, round to nearest, no flush-to-zero, no denormals-are-zero.
    _mm_setcsr(0x1F80);
    __asm__ volatile("fnstcw %0" : "=m"(savedX87));
    const uint16_t masked = 0x037F; // all masked, 64-bit precision, round to nearest
    __asm__ volatile("fldcw %0" : : "m"(masked));
  }
  ~FloatingPointGuard() {
    __asm__ volatile("fldcw %0" : : "m"(savedX87));
    // Restores the caller's sticky flags as well, so nothing raised here shows.
    _mm_setcsr(savedMxcsr);
  }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

private:
  uint32_t savedMxcsr;
  uint16_t savedX87;
};
