// Samples as bit patterns: what tests compare when -0.0 must differ from 0.0 and one NaN
// from another, and the guard pattern they fill buffers with to see what was written.
#pragma once
#include <bit>
#include <cstdint>
#include <sstream>
#include <string>

namespace support {

// std::bit_cast's builtin: emscripten's C++ library predates the function.
template <class To, class From>
constexpr To bitCast(const From& from) {
  return __builtin_bit_cast(To, from);
}

inline uint32_t bitsOf(float f) { return bitCast<uint32_t>(f); }
inline float floatOf(uint32_t bits) { return bitCast<float>(bits); }

inline bool isNaNBits(uint32_t bits) {
  return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
}

// Bit for bit, except that any NaN matches any NaN, for tests that care where NaNs come
// out and not which ones. Expected first.
inline bool sameSample(uint32_t expectedBits, uint32_t actualBits) {
  return expectedBits == actualBits || (isNaNBits(expectedBits) && isNaNBits(actualBits));
}
inline bool sameSample(float expected, float actual) {
  return sameSample(bitsOf(expected), bitsOf(actual));
}

// A sample for a failure message: its bits, then its value.
inline std::string hex(float f) {
  std::ostringstream out;
  out << std::hex << "0x" << bitsOf(f) << " (" << f << ")";
  return out.str();
}

// A signalling NaN that no routine produces: a buffer sample still holding it was not
// written.
constexpr uint32_t kGuardBits = 0x7FA5A5A5u;

} // namespace support
