#include "wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/standin_host/standin_host.h"

namespace wav {

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// The last twelve bytes every KSDATAFORMAT_SUBTYPE GUID for a plain format tag shares;
// its first four bytes hold the tag.
constexpr uint8_t SUBFORMAT_TAIL[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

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

// What the fmt chunk says, once checked.
struct Format {
  uint16_t tag = 0; // PCM or float, after looking through EXTENSIBLE
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
};

Error readFormat(const uint8_t* p, uint32_t size, Format* format, std::string* message) {
  if (size < 16)
    return fail(Error::truncated, "fmt chunk too short: " + std::to_string(size) + " bytes, 16 needed",
                message);
  format->tag = u16(p);
  format->channels = u16(p + 2);
  format->sampleRate = u32(p + 4);
  format->blockAlign = u16(p + 12);
  format->bits = u16(p + 14);
  if (format->tag == FORMAT_EXTENSIBLE) {
    if (size < 40 || u16(p + 16) < 22)
      return fail(Error::truncated, "fmt chunk too short for WAVE_FORMAT_EXTENSIBLE", message);
    const uint32_t sub = u32(p + 24);
    if (sub > 0xFFFF || std::memcmp(p + 28, SUBFORMAT_TAIL, sizeof SUBFORMAT_TAIL) != 0)
      return fail(Error::unsupported, "unsupported WAVE_FORMAT_EXTENSIBLE subformat", message);
    format->tag = static_cast<uint16_t>(sub);
    const uint16_t validBits = u16(p + 18);
    if (validBits > format->bits)
      return fail(Error::unsupported,
                  "valid bits " + std::to_string(validBits) + " exceed the container of " +
                      std::to_string(format->bits),
                  message);
  }
  if (format->channels == 0) return fail(Error::noChannels, "the file has zero channels", message);
  if (format->sampleRate == 0) return fail(Error::noSampleRate, "the sample rate is zero", message);
  const bool pcm = format->tag == FORMAT_PCM && (format->bits == 16 || format->bits == 24);
  const bool flt = format->tag == FORMAT_FLOAT && format->bits == 32;
  if (!pcm && !flt)
    return fail(Error::unsupported,
                "unsupported format " + std::to_string(format->tag) + " with " +
                    std::to_string(format->bits) +
                    " bits per sample (PCM 16 or 24 bits and float 32 bits are read)",
                message);
  const uint32_t expected = uint32_t{format->channels} * (format->bits / 8u);
  if (format->blockAlign != expected)
    return fail(Error::badBlockAlign,
                "block align " + std::to_string(format->blockAlign) + " does not match " +
                    std::to_string(format->channels) + " channels of " +
                    std::to_string(format->bits) + " bits (" + std::to_string(expected) + ")",
                message);
  return Error::none;
}

float decode(const uint8_t* p, const Format& format) {
  switch (format.bits) {
  case 16: return static_cast<float>(static_cast<int16_t>(u16(p))) * (1.0f / 32768.0f);
  case 24: {
    // Shifting the three bytes into the top of a word sign-extends them.
    const int32_t v = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                           (uint32_t{p[2]} << 24)) >> 8;
    return static_cast<float>(v) * (1.0f / 8388608.0f);
  }
  default: return 0.0f; // float samples are copied, never decoded through a float value
  }
}

} // namespace

Error parse(const uint8_t* bytes, size_t size, Audio* audio, std::string* message) {
  *audio = Audio{};
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return fail(Error::notRiffWave, "not a RIFF/WAVE file", message);

  // The RIFF size word is not trusted: streaming writers leave it 0 or too large. The chunks
  // are walked within the bytes that are there.
  const uint8_t* fmt = nullptr;
  uint32_t fmtSize = 0;
  const uint8_t* data = nullptr;
  uint32_t dataSize = 0;
  size_t at = 12;
  while (at < size) {
    if (size - at < 8)
      return fail(Error::truncated, "chunk header cut off at byte " + std::to_string(at), message);
    const uint8_t* id = bytes + at;
    const uint32_t chunkSize = u32(bytes + at + 4);
    at += 8;
    if (chunkSize > size - at)
      return fail(Error::truncated,
                  "chunk " + chunkName(id) + " is truncated: " + std::to_string(chunkSize) +
                      " bytes announced, " + std::to_string(size - at) + " present",
                  message);
    if (std::memcmp(id, "fmt ", 4) == 0 && fmt == nullptr) {
      fmt = bytes + at;
      fmtSize = chunkSize;
    } else if (std::memcmp(id, "data", 4) == 0 && data == nullptr) {
      data = bytes + at;
      dataSize = chunkSize;
    }
    at += chunkSize;
    // Odd-sized chunks are followed by a pad byte, which a last chunk may lack.
    if ((chunkSize & 1) != 0 && at < size) ++at;
  }
  if (fmt == nullptr) return fail(Error::missingFormat, "no fmt chunk", message);
  if (data == nullptr) return fail(Error::missingData, "no data chunk", message);

  Format format;
  const Error formatError = readFormat(fmt, fmtSize, &format, message);
  if (formatError != Error::none) return formatError;
  if (dataSize % format.blockAlign != 0)
    return fail(Error::truncated,
                "data chunk ends inside a frame: " + std::to_string(dataSize) +
                    " bytes are not a whole number of " + std::to_string(format.blockAlign) +
                    "-byte frames",
                message);

  const size_t frames = dataSize / format.blockAlign;
  const size_t width = format.bits / 8u;
  Audio decoded;
  decoded.sampleRate = format.sampleRate;
  decoded.channels.assign(format.channels, std::vector<float>(frames));
  for (size_t c = 0; c < format.channels; ++c) {
    float* out = decoded.channels[c].data();
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* p = data + i * format.blockAlign + c * width;
      if (format.tag == FORMAT_FLOAT)
        std::memcpy(out + i, p, 4);
      else
        out[i] = decode(p, format);
    }
  }
  *audio = std::move(decoded);
  return Error::none;
}

Error read(const std::string& path, Audio* audio, std::string* message) {
  *audio = Audio{};
  errno = 0;
  std::FILE* file = std::fopen(standin::systemPath(path).c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT) return fail(Error::missingFile, path + ": no such file", message);
    return fail(Error::unreadable, path + ": cannot open (" + std::strerror(errno) + ")", message);
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  bool failed = false;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  const int readErrno = errno;
  std::fclose(file);
  if (failed)
    return fail(Error::unreadable, path + ": cannot read (" + std::strerror(readErrno) + ")",
                message);
  // An exact-size copy: nothing past the file's last byte is addressable.
  const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  std::string detail;
  const Error error = parse(exact.data(), exact.size(), audio, &detail);
  if (error != Error::none) return fail(error, path + ": " + detail, message);
  return Error::none;
}

Error writeFloat(const std::string& path, uint32_t sampleRate,
                 const std::vector<std::vector<float>>& channels, std::string* message) {
  if (channels.empty() || channels.size() > 0xFFFF)
    return fail(Error::writeFailed, path + ": cannot write " + std::to_string(channels.size()) + " channels", message);
  const size_t frames = channels.front().size();
  for (const auto& c : channels)
    if (c.size() != frames)
      return fail(Error::writeFailed, path + ": channels differ in length", message);
  const uint64_t blockAlign = 4 * channels.size();
  const uint64_t dataBytes = frames * blockAlign;
  // Header: RIFF(12) + fmt(8 + 18) + fact(8 + 4) + data(8).
  const uint64_t headerBytes = 12 + 26 + 12 + 8;
  if (headerBytes - 8 + dataBytes > 0xFFFFFFFFull)
    return fail(Error::writeFailed, path + ": too long for a WAV file", message);

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(headerBytes + dataBytes));
  putTag(out, "RIFF");
  putU32(out, static_cast<uint32_t>(headerBytes - 8 + dataBytes));
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  putU32(out, 18);
  putU16(out, FORMAT_FLOAT);
  putU16(out, static_cast<uint16_t>(channels.size()));
  putU32(out, sampleRate);
  putU32(out, static_cast<uint32_t>(sampleRate * blockAlign));
  putU16(out, static_cast<uint16_t>(blockAlign));
  putU16(out, 32);
  putU16(out, 0); // no extension
  // Formats other than PCM carry the frame count in a fact chunk.
  putTag(out, "fact");
  putU32(out, 4);
  putU32(out, static_cast<uint32_t>(frames));
  putTag(out, "data");
  putU32(out, static_cast<uint32_t>(dataBytes));
  for (size_t i = 0; i < frames; ++i)
    for (const auto& c : channels) {
      uint32_t bits;
      std::memcpy(&bits, &c[i], 4);
      putU32(out, bits);
    }

  std::FILE* file = std::fopen(standin::systemPath(path).c_str(), "wb");
  if (file == nullptr)
    return fail(Error::writeFailed, path + ": cannot create (" + std::strerror(errno) + ")", message);
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(standin::systemPath(path).c_str());
    return fail(Error::writeFailed, path + ": write failed", message);
  }
  return Error::none;
}

} // namespace wav
