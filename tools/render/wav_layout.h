// What the WAV reader and writer share: the format tags, the sizes that mark a header written
// before its length was known, the little-endian fields, and each encoding's tag, container
// and name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "wav.h"

namespace wav::layout {

inline constexpr uint16_t TAG_PCM = 0x0001;
inline constexpr uint16_t TAG_FLOAT = 0x0003;
inline constexpr uint16_t TAG_ALAW = 0x0006;
inline constexpr uint16_t TAG_MULAW = 0x0007;
inline constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
inline constexpr uint32_t UNKNOWN_SIZE = 0xFFFFFFFF;
// The data size a streaming writer gives, as sox does: readers that know it (sox among
// them) read to the end without a warning, and those that do not find a size within
// 2 GB, which they neither report as hours of audio nor refuse.
inline constexpr uint32_t STREAM_DATA_SIZE = 0x7FFFF000;
inline constexpr size_t DS64_BYTES = 28; // RIFF size, data size, frame count (64 bits each), table length

inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t u64(const uint8_t* p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }

inline void set16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void set32(uint8_t* p, uint32_t v) {
  set16(p, static_cast<uint16_t>(v));
  set16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void set64(uint8_t* p, uint64_t v) {
  set32(p, static_cast<uint32_t>(v));
  set32(p + 4, static_cast<uint32_t>(v >> 32));
}

// How an encoding sits in a file.
struct Layout {
  Encoding encoding;
  uint16_t tag;  // plain format tag, or the subformat of WAVE_FORMAT_EXTENSIBLE
  uint16_t bits; // container
  const char* words;
};
// Null for an encoding, or a tag and container, that no row holds.
const Layout* layoutOf(Encoding encoding);
const Layout* layoutOf(uint16_t tag, uint16_t bits);

inline Error fail(Error error, const std::string& text, std::string* message) {
  if (message) *message = text;
  return error;
}

} // namespace wav::layout
