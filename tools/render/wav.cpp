#include "wav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/common/files.h"

namespace wav {

namespace {

constexpr uint16_t TAG_PCM = 0x0001;
constexpr uint16_t TAG_FLOAT = 0x0003;
constexpr uint16_t TAG_ALAW = 0x0006;
constexpr uint16_t TAG_MULAW = 0x0007;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
constexpr uint32_t UNKNOWN_SIZE = 0xFFFFFFFF;
// The data size a streaming writer gives, as sox does: readers that know it (sox among
// them) read to the end without a warning, and those that do not find a size within
// 2 GB, which they neither report as hours of audio nor refuse.
constexpr uint32_t STREAM_DATA_SIZE = 0x7FFFF000;
constexpr size_t DS64_BYTES = 28; // RIFF size, data size, frame count (64 bits each), table length
// Bytes read from the file at a time; the reader's memory, whatever the file's length.
constexpr size_t READ_PIECE = 65536;

// The last twelve bytes every KSDATAFORMAT_SUBTYPE GUID for a plain format tag shares;
// its first four bytes hold the tag.
constexpr uint8_t SUBFORMAT_TAIL[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t u64(const uint8_t* p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }

void set16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void set32(uint8_t* p, uint32_t v) {
  set16(p, static_cast<uint16_t>(v));
  set16(p + 2, static_cast<uint16_t>(v >> 16));
}
void set64(uint8_t* p, uint64_t v) {
  set32(p, static_cast<uint32_t>(v));
  set32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---- Sample encodings -------------------------------------------------------------------

// Decoders take count samples stride bytes apart and store them outStride floats apart.
typedef void (*Decoder)(const uint8_t* in, size_t stride, size_t count, float* out, size_t outStride);
// What encoding had to change: samples beyond full scale (infinities among them) clipped,
// NaN written as 0.
struct Changed {
  uint64_t clipped = 0;
  uint64_t zeroed = 0;
};
// Encoders store count samples.
typedef void (*Encoder)(const float* in, size_t count, uint8_t* out, Changed* changed);
// Stereo encoders interleave two channels given apart as they store them, frames frames;
// the bytes and counts are those of the plain encoder on the interleaved samples. They may
// store up to 3 bytes past the last frame.
typedef void (*StereoEncoder)(const float* left, const float* right, size_t frames, uint8_t* out, Changed* changed);

template <typename Sample>
void decodeWith(const uint8_t* in, size_t stride, size_t count, float* out, size_t outStride) {
  for (size_t i = 0; i < count; ++i, in += stride, out += outStride) Sample::decode(in, out);
}

struct Pcm8 {
  static void decode(const uint8_t* p, float* out) { *out = (p[0] - 128) * (1.0f / 128.0f); }
};
struct Pcm16 {
  static void decode(const uint8_t* p, float* out) {
    *out = static_cast<float>(static_cast<int16_t>(u16(p))) * (1.0f / 32768.0f);
  }
};
struct Pcm24 {
  static void decode(const uint8_t* p, float* out) {
    // Shifting the three bytes into the top of a word sign-extends them.
    const int32_t v = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                           (uint32_t{p[2]} << 24)) >> 8;
    *out = static_cast<float>(v) * (1.0f / 8388608.0f);
  }
};
struct Pcm32 {
  // Exact in double, then rounded to float once.
  static void decode(const uint8_t* p, float* out) {
    *out = static_cast<float>(static_cast<int32_t>(u32(p)) * (1.0 / 2147483648.0));
  }
};
struct Float32 {
  // Copied, never passed through a float value, so that every NaN keeps its bits.
  static void decode(const uint8_t* p, float* out) { std::memcpy(out, p, 4); }
};
struct Float64 {
  static void decode(const uint8_t* p, float* out) {
    double v;
    std::memcpy(&v, p, 8);
    *out = static_cast<float>(v);
  }
};
// G.711 expansions to the 16-bit scale.
struct Alaw {
  static void decode(const uint8_t* p, float* out) {
    const int a = p[0] ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    t += segment == 0 ? 8 : 0x108;
    if (segment > 1) t <<= segment - 1;
    *out = static_cast<float>((a & 0x80) ? t : -t) * (1.0f / 32768.0f);
  }
};
struct Mulaw {
  static void decode(const uint8_t* p, float* out) {
    const int u = ~p[0] & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    *out = static_cast<float>((u & 0x80) ? 0x84 - t : t - 0x84) * (1.0f / 32768.0f);
  }
};

// Integer PCM of bytes width, full scale at 2^(bits - 1), rounded to nearest (half to
// even, the default rounding), clipped at full scale; NaN becomes 0.
template <int BYTES>
void encodePcm(const float* in, size_t count, uint8_t* out, Changed* changed) {
  constexpr double scale = static_cast<double>(1ull << (8 * BYTES - 1));
  constexpr double top = scale - 1, bottom = -scale;
  for (size_t i = 0; i < count; ++i, out += BYTES) {
    double v = std::nearbyint(static_cast<double>(in[i]) * scale);
    if (std::isnan(v)) {
      v = 0;
      ++changed->zeroed;
    } else if (v > top) {
      v = top;
      ++changed->clipped;
    } else if (v < bottom) {
      v = bottom;
      ++changed->clipped;
    }
    const auto word = static_cast<uint32_t>(static_cast<int32_t>(v));
    for (int b = 0; b < BYTES; ++b) out[b] = static_cast<uint8_t>(word >> (8 * b));
  }
}
void encodeFloat32(const float* in, size_t count, uint8_t* out, Changed*) { std::memcpy(out, in, count * 4); }
void encodeFloat64(const float* in, size_t count, uint8_t* out, Changed*) {
  for (size_t i = 0; i < count; ++i, out += 8) {
    const double v = in[i];
    std::memcpy(out, &v, 8);
  }
}

// The portable stereo encoders: the frames interleaved a piece at a time and stored by the
// plain encoder, so the bytes and counts are its own by construction.
template <Encoder ENCODE, int SAMPLE_BYTES>
void encodeStereoPortable(const float* left, const float* right, size_t frames, uint8_t* out, Changed* changed) {
  constexpr size_t PIECE = 256;
  float interleaved[2 * PIECE];
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(PIECE, frames - done);
    for (size_t i = 0; i < n; ++i) {
      interleaved[2 * i] = left[done + i];
      interleaved[2 * i + 1] = right[done + i];
    }
    ENCODE(interleaved, 2 * n, out, changed);
    out += 2 * n * SAMPLE_BYTES;
    done += n;
  }
}

#if defined(__SSE2__)
// The stereo encoders, four frames at a time in SSE2; a last part of fewer frames goes
// through the same code from a padded copy. Scaling by a power of two is exact in float
// (an overflow to infinity clips alike), and cvtps2dq/cvtpd2dq round half to even as
// nearbyint does under the default rounding: the same integers as encodePcm.
// Counts of clipped and zeroed samples kept in vector lanes while a call runs: each mask
// lane of all ones subtracts as 1.
struct LaneCounts {
  __m128i clipped = _mm_setzero_si128();
  __m128i zeroed = _mm_setzero_si128();

  void add(__m128i clipMask, __m128i nanMask) {
    clipped = _mm_sub_epi32(clipped, clipMask);
    zeroed = _mm_sub_epi32(zeroed, nanMask);
  }
  void addTo(Changed* changed) const {
    alignas(16) uint32_t c[4], z[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), clipped);
    _mm_store_si128(reinterpret_cast<__m128i*>(z), zeroed);
    for (int i = 0; i < 4; ++i) {
      changed->clipped += c[i];
      changed->zeroed += z[i];
    }
  }
};

// Four samples to integers of BYTES width, counted as encodePcm counts them.
template <int BYTES>
__m128i pcmWords(__m128 v, LaneCounts* counts) {
  if constexpr (BYTES < 4) {
    constexpr float scale = static_cast<float>(1u << (8 * BYTES - 1));
    const __m128 top = _mm_set1_ps(scale - 1), bottom = _mm_set1_ps(-scale);
    const __m128 x = _mm_mul_ps(v, _mm_set1_ps(scale));
    const __m128 nan = _mm_cmpunord_ps(x, x);
    // What nearbyint takes past full scale: from top + 0.5 (it rounds to an even 2^(n-1))
    // and below bottom - 0.5.
    const __m128 out = _mm_or_ps(_mm_cmpge_ps(x, _mm_set1_ps(scale - 0.5f)),
                                 _mm_cmplt_ps(x, _mm_set1_ps(-scale - 0.5f)));
    counts->add(_mm_castps_si128(out), _mm_castps_si128(nan));
    // maxps gives its second operand for a NaN; the mask then makes it 0.
    const __m128 clamped = _mm_andnot_ps(nan, _mm_min_ps(_mm_max_ps(x, bottom), top));
    return _mm_cvtps_epi32(clamped);
  } else {
    // 2^31 - 1 is no float: the 32-bit words are made in double, two at a time.
    const __m128d scale = _mm_set1_pd(2147483648.0), top = _mm_set1_pd(2147483647.0),
                  bottom = _mm_set1_pd(-2147483648.0);
    const __m128d parts[2] = {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))};
    __m128i words[2];
    __m128 outs[2], nans[2];
    for (int h = 0; h < 2; ++h) {
      const __m128d x = _mm_mul_pd(parts[h], scale);
      const __m128d nan = _mm_cmpunord_pd(x, x);
      const __m128d out = _mm_or_pd(_mm_cmpge_pd(x, _mm_set1_pd(2147483647.5)),
                                    _mm_cmplt_pd(x, _mm_set1_pd(-2147483648.5)));
      outs[h] = _mm_castpd_ps(out);
      nans[h] = _mm_castpd_ps(nan);
      words[h] = _mm_cvtpd_epi32(_mm_andnot_pd(nan, _mm_min_pd(_mm_max_pd(x, bottom), top)));
    }
    // The 64-bit masks' even halves, one lane a sample.
    const __m128 out = _mm_shuffle_ps(outs[0], outs[1], _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 nan = _mm_shuffle_ps(nans[0], nans[1], _MM_SHUFFLE(2, 0, 2, 0));
    counts->add(_mm_castps_si128(out), _mm_castps_si128(nan));
    return _mm_unpacklo_epi64(words[0], words[1]);
  }
}

template <int BYTES>
void storeWords(__m128i a, __m128i b, uint8_t* out) {
  if constexpr (BYTES == 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(a, b));
  } else if constexpr (BYTES == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
  } else {
    // Each word's four bytes stored three apart: the next overwrites the top byte.
    alignas(16) uint32_t words[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), a);
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), b);
    for (int i = 0; i < 8; ++i) std::memcpy(out + 3 * i, &words[i], 4);
  }
}

template <int BYTES>
void pcmFrames4(const float* left, const float* right, uint8_t* out, LaneCounts* counts) {
  const __m128 l = _mm_loadu_ps(left), r = _mm_loadu_ps(right);
  const __m128i a = pcmWords<BYTES>(_mm_unpacklo_ps(l, r), counts);
  const __m128i b = pcmWords<BYTES>(_mm_unpackhi_ps(l, r), counts);
  storeWords<BYTES>(a, b, out);
}

void float32Frames4(const float* left, const float* right, uint8_t* out, LaneCounts*) {
  const __m128 l = _mm_loadu_ps(left), r = _mm_loadu_ps(right);
  _mm_storeu_ps(reinterpret_cast<float*>(out), _mm_unpacklo_ps(l, r));
  _mm_storeu_ps(reinterpret_cast<float*>(out + 16), _mm_unpackhi_ps(l, r));
}

void float64Frames4(const float* left, const float* right, uint8_t* out, LaneCounts*) {
  const __m128 l = _mm_loadu_ps(left), r = _mm_loadu_ps(right);
  const __m128 lo = _mm_unpacklo_ps(l, r), hi = _mm_unpackhi_ps(l, r);
  auto* d = reinterpret_cast<double*>(out);
  _mm_storeu_pd(d, _mm_cvtps_pd(lo));
  _mm_storeu_pd(d + 2, _mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
  _mm_storeu_pd(d + 4, _mm_cvtps_pd(hi));
  _mm_storeu_pd(d + 6, _mm_cvtps_pd(_mm_movehl_ps(hi, hi)));
}

typedef void (*Frames4)(const float* left, const float* right, uint8_t* out, LaneCounts* counts);

template <Frames4 FRAMES4, int SAMPLE_BYTES>
void encodeStereo(const float* left, const float* right, size_t frames, uint8_t* out, Changed* changed) {
  LaneCounts counts;
  size_t i = 0;
  // A lane counts up to 2^32 - 1; a piece of 2^28 groups adds at most 2^29 to it.
  for (size_t piece = 0; i + 4 <= frames; i += 4, out += 8 * SAMPLE_BYTES) {
    FRAMES4(left + i, right + i, out, &counts);
    if (++piece == (size_t{1} << 28)) {
      counts.addTo(changed);
      counts = LaneCounts{};
      piece = 0;
    }
  }
  if (i < frames) {
    // Zeros pad the copy: they are neither clipped nor NaN.
    float l[4] = {}, r[4] = {};
    uint8_t bytes[8 * 8 + 4];
    std::memcpy(l, left + i, (frames - i) * sizeof(float));
    std::memcpy(r, right + i, (frames - i) * sizeof(float));
    FRAMES4(l, r, bytes, &counts);
    std::memcpy(out, bytes, (frames - i) * 2 * SAMPLE_BYTES);
  }
  counts.addTo(changed);
}
#define STEREO_VECTOR(frames4, bytes) encodeStereo<frames4, bytes>
#else
// Without SSE2 the portable encoders serve both.
#define STEREO_VECTOR(frames4, bytes) nullptr
#endif

struct EncodingRow {
  Encoding encoding;
  uint16_t tag;  // plain format tag, or the subformat of WAVE_FORMAT_EXTENSIBLE
  uint16_t bits; // container
  const char* words;
  Decoder decode;
  Encoder encode; // null where the tool does not write it
  StereoEncoder encodeStereo; // the vector path, null without one
  StereoEncoder encodeStereoPortable;
};

const EncodingRow ENCODINGS[] = {
    {Encoding::pcm8, TAG_PCM, 8, "8-bit PCM", decodeWith<Pcm8>, nullptr, nullptr, nullptr},
    {Encoding::pcm16, TAG_PCM, 16, "16-bit PCM", decodeWith<Pcm16>, encodePcm<2>, STEREO_VECTOR(pcmFrames4<2>, 2),
     encodeStereoPortable<encodePcm<2>, 2>},
    {Encoding::pcm24, TAG_PCM, 24, "24-bit PCM", decodeWith<Pcm24>, encodePcm<3>, STEREO_VECTOR(pcmFrames4<3>, 3),
     encodeStereoPortable<encodePcm<3>, 3>},
    {Encoding::pcm32, TAG_PCM, 32, "32-bit PCM", decodeWith<Pcm32>, encodePcm<4>, STEREO_VECTOR(pcmFrames4<4>, 4),
     encodeStereoPortable<encodePcm<4>, 4>},
    {Encoding::float32, TAG_FLOAT, 32, "32-bit float", decodeWith<Float32>, encodeFloat32,
     STEREO_VECTOR(float32Frames4, 4), encodeStereoPortable<encodeFloat32, 4>},
    {Encoding::float64, TAG_FLOAT, 64, "64-bit float", decodeWith<Float64>, encodeFloat64,
     STEREO_VECTOR(float64Frames4, 8), encodeStereoPortable<encodeFloat64, 8>},
    {Encoding::alaw, TAG_ALAW, 8, "A-law", decodeWith<Alaw>, nullptr, nullptr, nullptr},
    {Encoding::mulaw, TAG_MULAW, 8, "\xC2\xB5-law", decodeWith<Mulaw>, nullptr, nullptr, nullptr},
};

const EncodingRow* rowOf(Encoding encoding) {
  for (const EncodingRow& row : ENCODINGS)
    if (row.encoding == encoding) return &row;
  return nullptr;
}

const EncodingRow* rowOf(uint16_t tag, uint16_t bits) {
  for (const EncodingRow& row : ENCODINGS)
    if (row.tag == tag && row.bits == bits) return &row;
  return nullptr;
}

// Formats that are refused, named as people know them.
struct FormatName {
  uint16_t tag;
  const char* words;
};
const FormatName REFUSED[] = {
    {0x0002, "Microsoft ADPCM"}, {0x0011, "IMA ADPCM"},          {0x0022, "TrueSpeech"},
    {0x0031, "GSM 6.10"},        {0x0040, "G.721 ADPCM"},        {0x0045, "G.726 ADPCM"},
    {0x0050, "MPEG audio"},      {0x0055, "MPEG Layer 3 (MP3)"}, {0x0092, "Dolby AC-3"},
    {0x00FF, "AAC"},             {0x0160, "Windows Media Audio"}, {0x0161, "Windows Media Audio"},
    {0x0162, "Windows Media Audio Pro"}, {0x0163, "Windows Media Audio Lossless"},
    {0x1610, "AAC"},             {0x2000, "Dolby AC-3"},         {0x2001, "DTS"},
    {0xF1AC, "FLAC"},
};

const char READ_LIST[] = "PCM of 8, 16, 24 or 32 bits, float of 32 or 64 bits, A-law and \xC2\xB5-law are read";

std::string unsupportedText(uint16_t tag, uint16_t bits) {
  for (const FormatName& name : REFUSED)
    if (name.tag == tag) return std::string(name.words) + ", a compressed format, is not read (" + READ_LIST + ")";
  std::string what;
  if (tag == TAG_PCM) what = std::to_string(bits) + "-bit PCM";
  else if (tag == TAG_FLOAT) what = std::to_string(bits) + "-bit float";
  else if (tag == TAG_ALAW || tag == TAG_MULAW) what = std::string(tag == TAG_ALAW ? "A-law" : "\xC2\xB5-law") + " of " + std::to_string(bits) + " bits";
  else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", tag);
    what = std::string("an unknown format (tag ") + hex + ")";
  }
  return what + " is not read (" + READ_LIST + ")";
}

std::string chunkName(const uint8_t* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(id[i]);
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return "'" + name + "'";
}

Error fail(Error error, const std::string& text, std::string* message) {
  if (message) *message = text;
  return error;
}

// A failed write of the output, with the system's reason.
Error writeFailure(std::string* message) {
  return fail(Error::writeFailed, std::string("write failed (") + std::strerror(errno) + ")", message);
}

Error readFormat(const uint8_t* p, size_t size, Format* format, std::string* message) {
  if (size < 16)
    return fail(Error::truncated, "fmt chunk too short: " + std::to_string(size) + " bytes, 16 needed", message);
  uint16_t tag = u16(p);
  format->channels = u16(p + 2);
  format->sampleRate = u32(p + 4);
  const uint16_t blockAlign = u16(p + 12);
  uint16_t bits = u16(p + 14);
  uint16_t validBits = bits;
  if (tag == TAG_EXTENSIBLE) {
    if (size < 40 || u16(p + 16) < 22)
      return fail(Error::truncated, "fmt chunk too short for WAVE_FORMAT_EXTENSIBLE", message);
    const uint32_t sub = u32(p + 24);
    if (sub > 0xFFFF || std::memcmp(p + 28, SUBFORMAT_TAIL, sizeof SUBFORMAT_TAIL) != 0)
      return fail(Error::unsupported, "an unknown WAVE_FORMAT_EXTENSIBLE subformat is not read", message);
    tag = static_cast<uint16_t>(sub);
    validBits = u16(p + 18) == 0 ? bits : u16(p + 18);
    if (validBits > bits)
      return fail(Error::unsupported,
                  "valid bits " + std::to_string(validBits) + " exceed the container of " + std::to_string(bits),
                  message);
  } else if (tag == TAG_PCM && bits % 8 != 0) {
    // Plain PCM of, say, 20 bits sits left-justified in whole bytes.
    bits = static_cast<uint16_t>((bits + 7) / 8 * 8);
  }
  if (format->channels == 0) return fail(Error::noChannels, "the file has zero channels", message);
  if (format->sampleRate == 0) return fail(Error::noSampleRate, "the sample rate is zero", message);
  const EncodingRow* row = rowOf(tag, bits);
  if (row == nullptr) return fail(Error::unsupported, unsupportedText(tag, bits), message);
  format->encoding = row->encoding;
  format->validBits = validBits;
  const uint32_t expected = uint32_t{format->channels} * (bits / 8u);
  if (blockAlign != expected)
    return fail(Error::badBlockAlign,
                "block align " + std::to_string(blockAlign) + " does not match " +
                    std::to_string(format->channels) + " channels of " + std::to_string(bits) + " bits (" +
                    std::to_string(expected) + ")",
                message);
  return Error::none;
}

// ---- Sources ----------------------------------------------------------------------------

class FileSource : public Source {
public:
  FileSource(std::FILE* file, bool owned) : file_(file), owned_(owned), seekable_(files::isSeekableFile(file)) {}
  ~FileSource() override {
    if (owned_) std::fclose(file_);
  }
  size_t read(void* into, size_t size) override {
    auto* p = static_cast<uint8_t*>(into);
    size_t done = 0;
    // A pipe hands over what it has; keep reading until the end.
    while (done < size) {
      const size_t got = std::fread(p + done, 1, size - done, file_);
      if (got == 0) {
        failed_ = std::ferror(file_) != 0;
        break;
      }
      done += got;
    }
    return done;
  }
  bool failed() const override { return failed_; }
  bool canSeek() const override { return seekable_; }
  bool seek(uint64_t offset) override { return files::seek(file_, offset); }
  uint64_t size() const override { return seekable_ ? files::size(file_) : UNKNOWN_LENGTH; }

private:
  std::FILE* file_;
  bool owned_;
  bool seekable_;
  bool failed_ = false;
};

class MemorySource : public Source {
public:
  MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  size_t read(void* into, size_t size) override {
    const size_t n = at_ < size_ ? std::min(size, size_ - at_) : 0;
    if (n > 0) std::memcpy(into, bytes_ + at_, n);
    at_ += n;
    return n;
  }
  bool failed() const override { return false; }
  bool canSeek() const override { return true; }
  bool seek(uint64_t offset) override {
    at_ = offset > size_ ? size_ : static_cast<size_t>(offset);
    return true;
  }
  uint64_t size() const override { return size_; }

private:
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
};

// Skips size bytes, by seeking where the source can; false if the source ends first.
bool skip(Source& source, uint64_t from, uint64_t size) {
  if (source.canSeek()) return source.seek(from + size);
  uint8_t scratch[4096];
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, sizeof scratch));
    if (source.read(scratch, want) != want) return false;
    size -= want;
  }
  return true;
}

} // namespace

const char* describe(Encoding encoding) {
  const EncodingRow* row = rowOf(encoding);
  return row ? row->words : "?";
}

size_t Format::frameBytes() const {
  const EncodingRow* row = rowOf(encoding);
  return size_t{channels} * (row ? row->bits / 8u : 0u);
}

std::unique_ptr<Source> openSource(const std::string& path, Error* error, std::string* message) {
  if (path == "-") {
    files::setBinary(stdin);
    return std::make_unique<FileSource>(stdin, false);
  }
  errno = 0;
  std::FILE* file = files::open(path, "rb");
  if (file == nullptr) {
    const int e = errno;
    *error = e == ENOENT ? Error::missingFile : Error::unreadable;
    *message = path + (e == ENOENT ? ": no such file" : std::string(": cannot open (") + std::strerror(e) + ")");
    return nullptr;
  }
  return std::make_unique<FileSource>(file, true);
}

std::unique_ptr<Source> memorySource(const uint8_t* bytes, size_t size) {
  return std::make_unique<MemorySource>(bytes, size);
}

Error Reader::open(const std::string& path, std::string* message) {
  Error error = Error::none;
  std::string detail;
  std::unique_ptr<Source> source = openSource(path, &error, &detail);
  if (!source) return fail(error, detail, message);
  return open(std::move(source), path == "-" ? "standard input" : path, message);
}

Error Reader::open(std::unique_ptr<Source> source, const std::string& name, std::string* message) {
  source_ = std::move(source);
  name_ = name;
  Source& in = *source_;
  auto failWith = [&](Error error, const std::string& text) { return fail(error, name_ + ": " + text, message); };
  auto readError = [&]() { return failWith(Error::unreadable, std::string("cannot read (") + std::strerror(errno) + ")"); };

  uint8_t head[12];
  const size_t got = in.read(head, sizeof head);
  if (in.failed()) return readError();
  const bool rf64 = got == 12 && std::memcmp(head, "RF64", 4) == 0;
  if (got < 12 || (std::memcmp(head, "RIFF", 4) != 0 && !rf64) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return failWith(Error::notRiffWave, got == 0 ? "empty, not a RIFF/WAVE file" : "not a RIFF/WAVE file");

  // The RIFF size word is not trusted: streaming writers leave it 0 or too large.
  uint64_t at = 12;
  bool haveFormat = false, haveDs64 = false, haveData = false;
  uint64_t ds64Data = 0, dataAt = 0;
  uint32_t dataSize = 0;
  for (;;) {
    uint8_t header[8];
    const size_t n = in.read(header, 8);
    if (in.failed()) return readError();
    if (n == 0) break;
    if (n < 8) return failWith(Error::truncated, "chunk header cut off at byte " + std::to_string(at));
    const uint32_t size = u32(header + 4);
    at += 8;
    const uint64_t padded = uint64_t{size} + (size & 1);
    if (std::memcmp(header, "data", 4) == 0 && !haveData) {
      dataSize = size;
      dataAt = at;
      haveData = true;
      if (haveFormat) break;
      if (!in.canSeek())
        return failWith(Error::notRewindable, "the fmt chunk comes after the data, and a stream cannot go back to it");
      // The samples come first in this file; find the fmt chunk, then come back.
      if (size == 0 || size == UNKNOWN_SIZE || size == STREAM_DATA_SIZE) break;
    } else if ((std::memcmp(header, "fmt ", 4) == 0 && !haveFormat) ||
               (std::memcmp(header, "ds64", 4) == 0 && rf64 && !haveDs64)) {
      // Both are small; a few kilobytes hold any real one.
      std::vector<uint8_t> body(std::min<size_t>(size, 4096));
      const size_t bodyGot = in.read(body.data(), body.size());
      if (in.failed()) return readError();
      if (bodyGot < body.size())
        return failWith(Error::truncated, "chunk " + chunkName(header) + " is cut off: " + std::to_string(size) +
                                              " bytes announced, " + std::to_string(bodyGot) + " present");
      if (header[0] == 'f') {
        std::string detail;
        const Error e = readFormat(body.data(), body.size(), &format_, &detail);
        if (e != Error::none) return failWith(e, detail);
        haveFormat = true;
      } else {
        if (body.size() < 24) return failWith(Error::truncated, "ds64 chunk too short");
        ds64Data = u64(body.data() + 8);
        haveDs64 = true;
      }
      if (!skip(in, at + body.size(), padded - body.size())) {
        if (in.failed()) return readError();
        break;
      }
      at += padded;
      continue;
    }
    if (!skip(in, at, padded)) {
      if (in.failed()) return readError();
      break;
    }
    at += padded;
  }
  if (!haveFormat) return failWith(Error::missingFormat, "no fmt chunk");
  if (!haveData) return failWith(Error::missingData, "no data chunk");
  if (in.canSeek() && !in.seek(dataAt)) return readError();

  const uint64_t frameBytes = format_.frameBytes();
  if (rf64 && dataSize == UNKNOWN_SIZE && haveDs64) {
    dataBytes_ = ds64Data;
  } else if (dataSize == 0 || dataSize == UNKNOWN_SIZE || dataSize == STREAM_DATA_SIZE) {
    // A header written before its length was known: the samples run to the end.
    toEnd_ = true;
  } else {
    dataBytes_ = dataSize;
  }
  announcedFrames_ = dataBytes_ / frameBytes;
  // Only a file whose size is known says for certain how many frames there are.
  const uint64_t fileSize = in.size();
  if (fileSize != UNKNOWN_LENGTH) {
    const uint64_t present = fileSize > dataAt ? fileSize - dataAt : 0;
    lengthKnown_ = true;
    knownFrames_ = (toEnd_ ? present : std::min(present, dataBytes_)) / frameBytes;
  }
  buffer_.reserve(std::max<size_t>(READ_PIECE, frameBytes));
  return Error::none;
}

size_t Reader::read(float* out, size_t count, bool firstOnly) {
  const EncodingRow* row = rowOf(format_.encoding);
  const size_t frameBytes = format_.frameBytes();
  const size_t width = row->bits / 8u;
  const size_t outStride = firstOnly ? 1 : format_.channels;
  size_t done = 0;
  while (done < count && !failed_ && !ended_) {
    size_t want = std::min(count - done, std::max<size_t>(1, READ_PIECE / frameBytes));
    if (!toEnd_) want = static_cast<size_t>(std::min<uint64_t>(want, dataBytes_ / frameBytes));
    if (want == 0) {
      remainderBytes_ = dataBytes_;
      ended_ = true;
      break;
    }
    buffer_.resize(want * frameBytes);
    const size_t got = source_->read(buffer_.data(), buffer_.size());
    if (source_->failed()) failed_ = true;
    const size_t frames = got / frameBytes;
    for (size_t c = 0; c < (firstOnly ? 1u : format_.channels); ++c)
      row->decode(buffer_.data() + c * width, frameBytes, frames, out + done * outStride + c, outStride);
    done += frames;
    framesRead_ += frames;
    if (!toEnd_) dataBytes_ -= got;
    if (got < buffer_.size()) {
      // The source ended early: the file was cut off, or its size was never written.
      remainderBytes_ = got % frameBytes;
      cutOff_ = !toEnd_;
      ended_ = true;
    }
  }
  return done;
}

std::vector<std::string> Reader::warnings() const {
  std::vector<std::string> out;
  const std::string frames = std::to_string(framesRead_) + " frame" + (framesRead_ == 1 ? "" : "s");
  if (toEnd_ && (framesRead_ > 0 || remainderBytes_ > 0))
    out.push_back(name_ + ": the header gives no data size (as when written to a pipe); read " + frames +
                  " up to the end");
  if (cutOff_)
    out.push_back(name_ + ": the data chunk announces " + std::to_string(announcedFrames_) +
                  " frames but ends after " + frames + " (cut off?); read those");
  if (remainderBytes_ > 0)
    out.push_back(name_ + ": the data ends " + std::to_string(remainderBytes_) + " bytes into a frame of " +
                  std::to_string(format_.frameBytes()) + "; those bytes are ignored");
  return out;
}

namespace {

Error readAll(Reader& reader, Audio* audio, std::string* message) {
  const Format& f = reader.format();
  std::vector<float> frames(size_t{4096} * f.channels);
  audio->sampleRate = f.sampleRate;
  audio->channels.assign(f.channels, {});
  for (;;) {
    const size_t n = reader.read(frames.data(), 4096, false);
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < f.channels; ++c) audio->channels[c].push_back(frames[i * f.channels + c]);
    if (reader.failed()) {
      *audio = Audio{};
      return fail(Error::unreadable, "read error", message);
    }
    if (n < 4096) break;
  }
  audio->warnings = reader.warnings();
  return Error::none;
}

} // namespace

Error parse(const uint8_t* bytes, size_t size, Audio* audio, std::string* message) {
  *audio = Audio{};
  Reader reader;
  const Error error = reader.open(memorySource(bytes, size), "file", message);
  if (error != Error::none) return error;
  return readAll(reader, audio, message);
}

Error read(const std::string& path, Audio* audio, std::string* message) {
  *audio = Audio{};
  Reader reader;
  const Error error = reader.open(path, message);
  if (error != Error::none) return error;
  return readAll(reader, audio, message);
}

// ---- Writer -----------------------------------------------------------------------------

bool headerFits(Encoding encoding, uint16_t channels, uint32_t sampleRate, std::string* message) {
  const EncodingRow* row = rowOf(encoding);
  const uint64_t frameBytes = uint64_t{channels} * (row ? row->bits / 8u : 0u);
  std::string why;
  if (sampleRate == 0 || sampleRate > 0x7FFFFFFFu)
    why = "a WAV header holds sample rates from 1 to 2147483647 Hz";
  else if (frameBytes == 0 || frameBytes > 0xFFFF)
    why = "a WAV frame holds 1 to 65535 bytes";
  else if (sampleRate * frameBytes > 0xFFFFFFFFull)
    why = "its byte rate, " + std::to_string(sampleRate * frameBytes) + " (" + std::to_string(frameBytes) +
          " bytes a frame), passes the header's 4294967295";
  if (why.empty()) return true;
  if (message) *message = "cannot write " + std::to_string(channels) + " channels of " + describe(encoding) +
                          " at " + std::to_string(sampleRate) + " Hz: " + why;
  return false;
}

Error Writer::begin(Sink sink, Encoding encoding, uint16_t channels, uint32_t sampleRate, std::string* message,
                    uint64_t riffLimit) {
  const EncodingRow* row = rowOf(encoding);
  if (row == nullptr || row->encode == nullptr || channels == 0)
    return fail(Error::writeFailed, "cannot write that format", message);
  std::string why;
  if (!headerFits(encoding, channels, sampleRate, &why)) return fail(Error::writeFailed, why, message);
  sink_ = sink;
  encoding_ = encoding;
  channels_ = channels;
  riffLimit_ = riffLimit;
  const bool isFloat = row->tag == TAG_FLOAT;
  const uint32_t blockAlign = uint32_t{channels} * row->bits / 8;
  uint8_t h[128] = {}; // 94 bytes at most
  size_t n = 0;
  auto tag = [&](const char* t) {
    std::memcpy(h + n, t, 4);
    n += 4;
  };
  auto put16 = [&](uint16_t v) {
    set16(h + n, v);
    n += 2;
  };
  auto put32 = [&](uint32_t v) {
    set32(h + n, v);
    n += 4;
  };
  tag("RIFF");
  put32(UNKNOWN_SIZE);
  tag("WAVE");
  // Room for the ds64 chunk, should the file pass 4 GB and become RF64.
  tag("JUNK");
  put32(DS64_BYTES);
  n += DS64_BYTES;
  tag("fmt ");
  put32(isFloat ? 18 : 16);
  put16(row->tag);
  put16(channels);
  put32(sampleRate);
  put32(sampleRate * blockAlign);
  put16(static_cast<uint16_t>(blockAlign));
  put16(row->bits);
  if (isFloat) {
    put16(0); // no extension
    // Formats other than PCM carry the frame count in a fact chunk.
    tag("fact");
    put32(4);
    factAt_ = n;
    put32(UNKNOWN_SIZE);
  }
  tag("data");
  put32(UNKNOWN_SIZE);
  headerBytes_ = n;
  if (!sink_.canSeek) {
    // Never filled in: sizes as sox streams them.
    set32(h + 4, static_cast<uint32_t>(STREAM_DATA_SIZE + headerBytes_ - 8));
    set32(h + headerBytes_ - 4, STREAM_DATA_SIZE);
    if (factAt_ != 0) set32(h + factAt_, STREAM_DATA_SIZE / blockAlign);
  }
  if (std::fwrite(h, 1, n, sink_.file) != n) return writeFailure(message);
  return Error::none;
}

Error Writer::write(const float* interleaved, size_t frames, std::string* message) {
  const EncodingRow* row = rowOf(encoding_);
  const size_t samples = frames * channels_;
  buffer_.resize(samples * (row->bits / 8u));
  Changed changed;
  row->encode(interleaved, samples, buffer_.data(), &changed);
  clipped_ += changed.clipped;
  zeroed_ += changed.zeroed;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), sink_.file) != buffer_.size()) return writeFailure(message);
  frames_ += frames;
  return Error::none;
}

Error Writer::writeStereo(const float* left, const float* right, size_t frames, std::string* message) {
  if (channels_ != 2) return fail(Error::writeFailed, "not a stereo file", message);
  const EncodingRow* row = rowOf(encoding_);
  const size_t bytes = frames * 2 * (row->bits / 8u);
  buffer_.resize(bytes + 4); // room for the stores past the last frame
  Changed changed;
  const StereoEncoder encode =
      portableStereo_ || row->encodeStereo == nullptr ? row->encodeStereoPortable : row->encodeStereo;
  encode(left, right, frames, buffer_.data(), &changed);
  clipped_ += changed.clipped;
  zeroed_ += changed.zeroed;
  if (std::fwrite(buffer_.data(), 1, bytes, sink_.file) != bytes) return writeFailure(message);
  frames_ += frames;
  return Error::none;
}

Error Writer::finish(std::string* message) {
  const EncodingRow* row = rowOf(encoding_);
  const uint64_t dataBytes = frames_ * channels_ * (row->bits / 8u);
  if ((dataBytes & 1) != 0 && std::fputc(0, sink_.file) == EOF) return writeFailure(message);
  if (sink_.canSeek) {
    const uint64_t riffSize = headerBytes_ - 8 + dataBytes + (dataBytes & 1);
    rf64_ = riffSize > riffLimit_;
    uint8_t word[4];
    auto patch = [&](uint64_t at, const void* bytes, size_t n) {
      return files::seek(sink_.file, at) && std::fwrite(bytes, 1, n, sink_.file) == n;
    };
    bool ok;
    if (rf64_) {
      uint8_t ds64[8 + DS64_BYTES] = {'d', 's', '6', '4'};
      set32(ds64 + 4, DS64_BYTES);
      set64(ds64 + 8, riffSize);
      set64(ds64 + 16, dataBytes);
      set64(ds64 + 24, frames_);
      set32(ds64 + 32, 0); // no table
      ok = patch(0, "RF64", 4) && patch(12, ds64, sizeof ds64);
      // The 32-bit sizes stay 0xFFFFFFFF: the ds64 chunk holds them.
    } else {
      set32(word, static_cast<uint32_t>(riffSize));
      ok = patch(4, word, 4);
      set32(word, static_cast<uint32_t>(dataBytes));
      ok = ok && patch(headerBytes_ - 4, word, 4);
      if (factAt_ != 0) {
        set32(word, static_cast<uint32_t>(frames_));
        ok = ok && patch(factAt_, word, 4);
      }
    }
    if (!ok) return writeFailure(message);
  }
  if (std::fflush(sink_.file) != 0) return writeFailure(message);
  return Error::none;
}

Error writeFloat(const std::string& path, uint32_t sampleRate, const std::vector<std::vector<float>>& channels,
                 std::string* message) {
  if (channels.empty() || channels.size() > 0xFFFF)
    return fail(Error::writeFailed, path + ": cannot write " + std::to_string(channels.size()) + " channels", message);
  const size_t frames = channels.front().size();
  for (const auto& c : channels)
    if (c.size() != frames) return fail(Error::writeFailed, path + ": channels differ in length", message);
  std::FILE* file = files::open(path, "wb");
  if (file == nullptr)
    return fail(Error::writeFailed, path + ": cannot create (" + std::strerror(errno) + ")", message);
  Writer writer;
  std::string detail;
  Error error = writer.begin(Sink{file, true}, Encoding::float32, static_cast<uint16_t>(channels.size()), sampleRate,
                             &detail);
  // Interleaved a piece at a time, so a long signal costs one write per piece.
  constexpr size_t piece = 4096;
  std::vector<float> interleaved(piece * channels.size());
  for (size_t at = 0; at < frames && error == Error::none; at += piece) {
    const size_t n = std::min(piece, frames - at);
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][at + i];
    error = writer.write(interleaved.data(), n, &detail);
  }
  if (error == Error::none) error = writer.finish(&detail);
  const bool closed = std::fclose(file) == 0;
  if (error != Error::none || !closed) {
    files::remove(path);
    return fail(Error::writeFailed, path + ": " + (detail.empty() ? "write failed" : detail), message);
  }
  return Error::none;
}

} // namespace wav
