// Writing WAV files: the header first, the samples a block at a time, the sizes last (or as
// a stream's, where the output cannot go back).
#include "wav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/common/files.h"
#include "wav_layout.h"

namespace wav {

using namespace layout;

namespace {

// ---- Sample encoders --------------------------------------------------------------------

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

struct EncoderRow {
  Encoding encoding;
  Encoder encode;
  StereoEncoder encodeStereo; // the vector path, null without one
  StereoEncoder encodeStereoPortable;
};

// The encodings the tool writes.
const EncoderRow ENCODERS[] = {
    {Encoding::pcm16, encodePcm<2>, STEREO_VECTOR(pcmFrames4<2>, 2), encodeStereoPortable<encodePcm<2>, 2>},
    {Encoding::pcm24, encodePcm<3>, STEREO_VECTOR(pcmFrames4<3>, 3), encodeStereoPortable<encodePcm<3>, 3>},
    {Encoding::pcm32, encodePcm<4>, STEREO_VECTOR(pcmFrames4<4>, 4), encodeStereoPortable<encodePcm<4>, 4>},
    {Encoding::float32, encodeFloat32, STEREO_VECTOR(float32Frames4, 4), encodeStereoPortable<encodeFloat32, 4>},
    {Encoding::float64, encodeFloat64, STEREO_VECTOR(float64Frames4, 8), encodeStereoPortable<encodeFloat64, 8>},
};

const EncoderRow* encoderOf(Encoding encoding) {
  for (const EncoderRow& row : ENCODERS)
    if (row.encoding == encoding) return &row;
  return nullptr;
}

// A failed write of the output, with the system's reason.
Error writeFailure(std::string* message) {
  return fail(Error::writeFailed, std::string("write failed (") + std::strerror(errno) + ")", message);
}

} // namespace

// ---- Writer -----------------------------------------------------------------------------

bool headerFits(Encoding encoding, uint16_t channels, uint32_t sampleRate, std::string* message) {
  const Layout* row = layoutOf(encoding);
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
  const Layout* row = layoutOf(encoding);
  if (row == nullptr || encoderOf(encoding) == nullptr || channels == 0)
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
  const size_t samples = frames * channels_;
  buffer_.resize(samples * (layoutOf(encoding_)->bits / 8u));
  Changed changed;
  encoderOf(encoding_)->encode(interleaved, samples, buffer_.data(), &changed);
  clipped_ += changed.clipped;
  zeroed_ += changed.zeroed;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), sink_.file) != buffer_.size()) return writeFailure(message);
  frames_ += frames;
  return Error::none;
}

Error Writer::writeStereo(const float* left, const float* right, size_t frames, std::string* message) {
  if (channels_ != 2) return fail(Error::writeFailed, "not a stereo file", message);
  const EncoderRow* row = encoderOf(encoding_);
  const size_t bytes = frames * 2 * (layoutOf(encoding_)->bits / 8u);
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
  const uint64_t dataBytes = frames_ * channels_ * (layoutOf(encoding_)->bits / 8u);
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
