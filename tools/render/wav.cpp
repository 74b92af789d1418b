// The encodings' table, which reading and writing share.
#include "wav_layout.h"

namespace wav {

namespace layout {

namespace {

const Layout LAYOUTS[] = {
    {Encoding::pcm8, TAG_PCM, 8, "8-bit PCM"},        {Encoding::pcm16, TAG_PCM, 16, "16-bit PCM"},
    {Encoding::pcm24, TAG_PCM, 24, "24-bit PCM"},     {Encoding::pcm32, TAG_PCM, 32, "32-bit PCM"},
    {Encoding::float32, TAG_FLOAT, 32, "32-bit float"}, {Encoding::float64, TAG_FLOAT, 64, "64-bit float"},
    {Encoding::alaw, TAG_ALAW, 8, "A-law"},           {Encoding::mulaw, TAG_MULAW, 8, "\xC2\xB5-law"},
};

} // namespace

const Layout* layoutOf(Encoding encoding) {
  for (const Layout& row : LAYOUTS)
    if (row.encoding == encoding) return &row;
  return nullptr;
}

const Layout* layoutOf(uint16_t tag, uint16_t bits) {
  for (const Layout& row : LAYOUTS)
    if (row.tag == tag && row.bits == bits) return &row;
  return nullptr;
}

} // namespace layout

const char* describe(Encoding encoding) {
  const layout::Layout* row = layout::layoutOf(encoding);
  return row ? row->words : "?";
}

size_t Format::frameBytes() const {
  const layout::Layout* row = layout::layoutOf(encoding);
  return size_t{channels} * (row ? row->bits / 8u : 0u);
}

} // namespace wav
