// The caller's floating-point state around a call into the module: the x87 control and
// status words and the MXCSR, read and set as a host would leave them, and what a call
// must give back.
#pragma once
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

namespace support {

struct FpState {
  uint16_t x87Control;
  uint16_t x87Status; // only the exception flags mean anything to the tests
  uint32_t mxcsr;
};

constexpr uint16_t kX87ExceptionFlags = 0x00BF; // the six flags, stack fault and summary
constexpr uint32_t kMxcsrFlags = 0x003F;        // the six sticky exception flags

// The "memory" clobbers keep the compiler from moving loads and stores of samples across.
inline FpState currentFpState() {
  FpState state;
  __asm__ volatile("fnstcw %0" : "=m"(state.x87Control) : : "memory");
  __asm__ volatile("fnstsw %0" : "=m"(state.x87Status) : : "memory");
  __asm__ volatile("stmxcsr %0" : "=m"(state.mxcsr) : : "memory");
  return state;
}

// Clears pending x87 exceptions first: loading an unmasked control word over a pending
// one would trap at the next x87 instruction.
inline void setFpState(uint16_t x87Control, uint32_t mxcsr) {
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(x87Control) : "memory");
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
}

// The MXCSR flags that computing body() raises from a clear start, under the default
// control bits; MXCSR is as before afterwards.
template <typename Body>
uint32_t mxcsrFlagsRaisedBy(Body&& body) {
  uint32_t saved;
  __asm__ volatile("stmxcsr %0" : "=m"(saved) : : "memory");
  const uint32_t clear = 0x1F80;
  __asm__ volatile("ldmxcsr %0" : : "m"(clear) : "memory");
  body();
  uint32_t raised;
  __asm__ volatile("stmxcsr %0" : "=m"(raised) : : "memory");
  __asm__ volatile("ldmxcsr %0" : : "m"(saved) : "memory");
  return raised & kMxcsrFlags;
}

// What a block call must give back of the caller's MXCSR: its control bits exactly, every
// sticky flag it had still raised, and no flag raised that neither the caller had nor the
// curve raises for the same samples (curveFlags, from mxcsrFlagsRaisedBy over the reference).
inline ::testing::AssertionResult mxcsrGivenBack(uint32_t before, uint32_t after, uint32_t curveFlags) {
  const uint32_t lost = before & kMxcsrFlags & ~after;
  const uint32_t foreign = after & kMxcsrFlags & ~(before | curveFlags);
  if ((after & ~kMxcsrFlags) == (before & ~kMxcsrFlags) && lost == 0 && foreign == 0)
    return ::testing::AssertionSuccess();
  char text[160];
  std::snprintf(text, sizeof text,
                "MXCSR %04X came back %04X (control bits changed: %04X, flags lost: %02X, flags the curve "
                "does not raise: %02X)",
                before, after, (after ^ before) & ~kMxcsrFlags, lost, foreign);
  return ::testing::AssertionFailure() << text;
}

} // namespace support
