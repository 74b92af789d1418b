// The caller's floating-point state around a call into the module: the x87 control and
// status words and the MXCSR, read and set as a host would leave them.
#pragma once
#include <cstdint>

namespace support {

struct FpState {
  uint16_t x87Control;
  uint16_t x87Status; // only the exception flags mean anything to the tests
  uint32_t mxcsr;
};

constexpr uint16_t kX87ExceptionFlags = 0x00BF; // the six flags, stack fault and summary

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

} // namespace support
