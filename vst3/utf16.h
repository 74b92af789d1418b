// The format's strings are UTF-16 in 16-bit words; ours are UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>

namespace utf16 {

// UTF-8 into a terminated UTF-16 array of n words, cut at a whole character where it is too
// long. (A v3_str_128 argument arrives as a pointer: n is 128 then.)
inline void copy(const char* text, int16_t* out, size_t n = 128) {
  size_t at = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    uint32_t c = *s++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= more == 3 ? 0x07u : more == 2 ? 0x0Fu : more == 1 ? 0x1Fu : 0x7Fu;
    for (; more > 0 && (*s & 0xC0) == 0x80; --more) c = c << 6 | (*s++ & 0x3Fu);
    const size_t words = c > 0xFFFF ? 2 : 1;
    if (at + words >= n) break;
    if (words == 2) {
      c -= 0x10000;
      out[at++] = static_cast<int16_t>(0xD800 | (c >> 10));
      out[at++] = static_cast<int16_t>(0xDC00 | (c & 0x3FF));
    } else {
      out[at++] = static_cast<int16_t>(c);
    }
  }
  out[at] = 0;
}
template <size_t n> void copy(const char* text, int16_t (&out)[n]) { copy(text, out, n); }

// A terminated UTF-16 string into UTF-8; false when it does not fit in size bytes.
inline bool toUtf8(const int16_t* text, char* out, size_t size) {
  size_t at = 0;
  for (; *text != 0; ++text) {
    uint32_t c = static_cast<uint16_t>(*text);
    if (c >= 0xD800 && c < 0xDC00 && text[1] != 0) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(*++text) - 0xDC00u);
    }
    char bytes[4];
    size_t n;
    if (c < 0x80) {
      bytes[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | c >> 6);
      bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | c >> 12);
      bytes[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | c >> 18);
      bytes[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (at + n >= size) return false;
    for (size_t i = 0; i < n; ++i) out[at++] = bytes[i];
  }
  if (at >= size) return false;
  out[at] = '\0';
  return true;
}

} // namespace utf16
