// Reading WAV files: the headers up to the first sample, then whole frames a piece at a time.
#include "wav.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/files.h"
#include "wav_layout.h"

namespace wav {

using namespace layout;

namespace {

// Bytes read from the file at a time; the reader's memory, whatever the file's length.
constexpr size_t READ_PIECE = 65536;

// The last twelve bytes every KSDATAFORMAT_SUBTYPE GUID for a plain format tag shares;
// its first four bytes hold the tag.
constexpr uint8_t SUBFORMAT_TAIL[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// ---- Sample decoders --------------------------------------------------------------------

// Decoders take count samples stride bytes apart and store them outStride floats apart.
typedef void (*Decoder)(const uint8_t* in, size_t stride, size_t count, float* out, size_t outStride);

// Each sample type gets its own instance, so the indirect call through Decoder happens once for a
// whole run, not once for each sample. The two separate strides let one call pull a single channel
// out of interleaved frames.
template <typename Sample>
void decodeWith(const uint8_t* in, size_t stride, size_t count, float* out, size_t outStride) {
  for (size_t i = 0; i < count; ++i, in += stride, out += outStride) Sample::decode(in, out);
}

// 8-bit PCM is unsigned with silence at 128: byte 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
struct Pcm8 {
  static void decode(const uint8_t* p, float* out) { *out = (p[0] - 128) * (1.0f / 128.0f); }
};
// The cast to int16_t brings the sign back: 0x8000 becomes -32768 and gives exactly -1, while
// 0x7FFF stays one step short of 1.
struct Pcm16 {
  static void decode(const uint8_t* p, float* out) {
    *out = static_cast<float>(static_cast<int16_t>(u16(p))) * (1.0f / 32768.0f);
  }
};
// Bytes FF FF FF form the word 0xFFFFFF00, and the arithmetic shift right by 8 leaves -1. A float
// holds every 24-bit integer exactly, so no precision is lost here.
struct Pcm24 {
  static void decode(const uint8_t* p, float* out) {
    // Shifting the three bytes into the top of a word sign-extends them.
    const int32_t v = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                           (uint32_t{p[2]} << 24)) >> 8;
    *out = static_cast<float>(v) * (1.0f / 8388608.0f);
  }
};
// A float has fewer significant bits than these words, so nearby values merge: 0x7FFFFFFF comes
// out as exactly 1.0, and 0x80000000 as -1.0.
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
    // memcpy, because p is a plain byte position with no promise of a double's alignment.
    std::memcpy(&v, p, 8);
    *out = static_cast<float>(v);
  }
};
// G.711 expansions to the 16-bit scale.
struct Alaw {
  static void decode(const uint8_t* p, float* out) {
    // A-law is stored with its even bits inverted, and the XOR undoes that. Byte 0xAA becomes
    // 0xFF: sign bit set (positive), segment 7, mantissa 15.
    const int a = p[0] ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    // The 8 is half a step, placing the result mid-interval. Segments above 0 also carry an
    // implied leading bit, 0x100. Segments 0 and 1 share a step size, so shifting starts at
    // segment 2. For byte 0xAA: 240 + 264 = 504, shifted left by 6 gives 32256.
    t += segment == 0 ? 8 : 0x108;
    if (segment > 1) t <<= segment - 1;
    *out = static_cast<float>((a & 0x80) ? t : -t) * (1.0f / 32768.0f);
  }
};
struct Mulaw {
  static void decode(const uint8_t* p, float* out) {
    // Mu-law bytes are stored complemented. The mask drops the high bits that ~ sets once the byte
    // has been promoted to int.
    const int u = ~p[0] & 0xFF;
    // The bias 0x84 goes in before the shift and comes off again after it, so byte 0xFF decodes to
    // exactly 0. Byte 0x00 gives 252 << 7 = 32256, then 132 - 32256 = -32124.
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    *out = static_cast<float>((u & 0x80) ? 0x84 - t : t - 0x84) * (1.0f / 32768.0f);
  }
};

// Integer PCM of bytes width, full scale at 2^(bits - 1), rounded to nearest (half to

struct DecoderRow {
  Encoding encoding;
  Decoder decode;
};

// Reader::read calls what it finds here without a null check, so an encoding that readFormat can
// accept through layoutOf needs a row in this table.
const DecoderRow DECODERS[] = {
    {Encoding::pcm8, decodeWith<Pcm8>},       {Encoding::pcm16, decodeWith<Pcm16>},
    {Encoding::pcm24, decodeWith<Pcm24>},     {Encoding::pcm32, decodeWith<Pcm32>},
    {Encoding::float32, decodeWith<Float32>}, {Encoding::float64, decodeWith<Float64>},
    {Encoding::alaw, decodeWith<Alaw>},       {Encoding::mulaw, decodeWith<Mulaw>},
};

Decoder decoderOf(Encoding encoding) {
  for (const DecoderRow& row : DECODERS)
    if (row.encoding == encoding) return row.decode;
  return nullptr;
}

// Formats that are refused, named as people know them.
struct FormatName {
  uint16_t tag;
  const char* words;
};
// Consulted only to word the error message. Leaving a tag out does not make it readable; it is
// then reported by its hexadecimal number.
const FormatName REFUSED[] = {
    {0x0002, "Microsoft ADPCM"}, {0x0011, "IMA ADPCM"},          {0x0022, "TrueSpeech"},
    {0x0031, "GSM 6.10"},        {0x0040, "G.721 ADPCM"},        {0x0045, "G.726 ADPCM"},
    {0x0050, "MPEG audio"},      {0x0055, "MPEG Layer 3 (MP3)"}, {0x0092, "Dolby AC-3"},
    {0x00FF, "AAC"},             {0x0160, "Windows Media Audio"}, {0x0161, "Windows Media Audio"},
    {0x0162, "Windows Media Audio Pro"}, {0x0163, "Windows Media Audio Lossless"},
    {0x1610, "AAC"},             {0x2000, "Dolby AC-3"},         {0x2001, "DTS"},
    {0xF1AC, "FLAC"},
};

// \xC2\xB5 is the micro sign in UTF-8.
const char READ_LIST[] = "PCM of 8, 16, 24 or 32 bits, float of 32 or 64 bits, A-law and \xC2\xB5-law are read";

// Looks in REFUSED first. What remains is either a known tag at a width that layoutOf does not
// list, reported with its bits, or a tag unknown here.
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

// The id comes straight from the file, so bytes outside printable ASCII turn into '?' and cannot
// garble the message.
std::string chunkName(const uint8_t* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(id[i]);
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return "'" + name + "'";
}


// Fills format from the body of a fmt chunk. Fields are stored as they are checked, so after an
// error format may be partly filled and must not be used.
Error readFormat(const uint8_t* p, size_t size, Format* format, std::string* message) {
  if (size < 16)
    return fail(Error::truncated, "fmt chunk too short: " + std::to_string(size) + " bytes, 16 needed", message);
  uint16_t tag = u16(p);
  format->channels = u16(p + 2);
  format->sampleRate = u32(p + 4);
  const uint16_t blockAlign = u16(p + 12);
  uint16_t bits = u16(p + 14);
  // validBits keeps the precision the file states, while bits goes on to mean the container width
  // that picks the decoder.
  uint16_t validBits = bits;
  if (tag == TAG_EXTENSIBLE) {
    // 40 is the 16 basic bytes, the 2-byte extension size and the 22 bytes of extension. Both the
    // chunk and its own size field must cover them before the offsets below are read.
    if (size < 40 || u16(p + 16) < 22)
      return fail(Error::truncated, "fmt chunk too short for WAVE_FORMAT_EXTENSIBLE", message);
    // The subformat GUID starts at offset 24. Its first four bytes are the format tag, which must
    // fit in 16 bits for the narrowing below to keep its value.
    const uint32_t sub = u32(p + 24);
    if (sub > 0xFFFF || std::memcmp(p + 28, SUBFORMAT_TAIL, sizeof SUBFORMAT_TAIL) != 0)
      return fail(Error::unsupported, "an unknown WAVE_FORMAT_EXTENSIBLE subformat is not read", message);
    tag = static_cast<uint16_t>(sub);
    // Zero valid bits is taken to mean that the whole container is used.
    validBits = u16(p + 18) == 0 ? bits : u16(p + 18);
    if (validBits > bits)
      return fail(Error::unsupported,
                  "valid bits " + std::to_string(validBits) + " exceed the container of " + std::to_string(bits),
                  message);
  } else if (tag == TAG_PCM && bits % 8 != 0) {
    // Plain PCM of, say, 20 bits sits left-justified in whole bytes.
    bits = static_cast<uint16_t>((bits + 7) / 8 * 8);
  }
  // Channels must be nonzero before Reader divides by the frame size.
  if (format->channels == 0) return fail(Error::noChannels, "the file has zero channels", message);
  if (format->sampleRate == 0) return fail(Error::noSampleRate, "the sample rate is zero", message);
  const Layout* row = layoutOf(tag, bits);
  if (row == nullptr) return fail(Error::unsupported, unsupportedText(tag, bits), message);
  format->encoding = row->encoding;
  format->validBits = validBits;
  // Computed in 32 bits so that it cannot wrap: 40000 channels of 16 bits make 80000, which would
  // pass for 14464 in a 16-bit field.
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
    // Standard input is opened with owned false and stays open for the rest of the process.
    if (owned_) std::fclose(file_);
  }
  size_t read(void* into, size_t size) override {
    auto* p = static_cast<uint8_t*>(into);
    size_t done = 0;
    // A pipe hands over what it has; keep reading until the end.
    while (done < size) {
      const size_t got = std::fread(p + done, 1, size - done, file_);
      if (got == 0) {
        // fread gives 0 both at the end and on an error; only ferror tells them apart. A short
        // count with failed() false therefore means a plain end of input.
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

// Keeps only the pointer, so the caller's bytes must outlive the source.
class MemorySource : public Source {
public:
  MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  size_t read(void* into, size_t size) override {
    const size_t n = at_ < size_ ? std::min(size, size_ - at_) : 0;
    // An empty source may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(into, bytes_ + at_, n);
    at_ += n;
    return n;
  }
  bool failed() const override { return false; }
  bool canSeek() const override { return true; }
  bool seek(uint64_t offset) override {
    // Clamped like this, a seek past the end still succeeds and the next read returns 0, which
    // Reader::open takes as the end of the chunks.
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
  // A seek may land past the end of a file without failing; a cut-off chunk then shows up as an
  // empty read afterwards, not as false here.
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

// On failure returns null and writes through error and message without checking them, so both must
// be valid pointers. On success neither is touched.
std::unique_ptr<Source> openSource(const std::string& path, Error* error, std::string* message) {
  if (path == "-") {
    // In text mode Windows would translate line endings and so corrupt the samples.
    files::setBinary(stdin);
    return std::make_unique<FileSource>(stdin, false);
  }
  // Cleared so that a value left by an earlier call is not reported as the reason for this
  // failure.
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
  // detail already begins with the path, so it is passed on as it is; the other overload puts
  // name_ in front of its messages itself.
  if (!source) return fail(error, detail, message);
  return open(std::move(source), path == "-" ? "standard input" : path, message);
}

// Walks the chunks until both fmt and data are known, then leaves the source at the first sample
// for read(). toEnd_ is set here but not cleared, so call this on a fresh Reader.
Error Reader::open(std::unique_ptr<Source> source, const std::string& name, std::string* message) {
  source_ = std::move(source);
  name_ = name;
  Source& in = *source_;
  auto failWith = [&](Error error, const std::string& text) { return fail(error, name_ + ": " + text, message); };
  auto readError = [&]() { return failWith(Error::unreadable, std::string("cannot read (") + std::strerror(errno) + ")"); };

  uint8_t head[12];
  const size_t got = in.read(head, sizeof head);
  if (in.failed()) return readError();
  // Testing got first keeps the comparison off bytes of head that were never filled.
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
    // No bytes at all is the normal end of the chunk list; a partial header is an error.
    if (n == 0) break;
    if (n < 8) return failWith(Error::truncated, "chunk header cut off at byte " + std::to_string(at));
    const uint32_t size = u32(header + 4);
    at += 8;
    // Chunks are padded to an even length, so a size of 5 takes up 6 bytes. In 64 bits, a size of
    // 0xFFFFFFFF plus its pad byte does not wrap to 0.
    const uint64_t padded = uint64_t{size} + (size & 1);
    if (std::memcmp(header, "data", 4) == 0 && !haveData) {
      dataSize = size;
      dataAt = at;
      haveData = true;
      // In the usual order the source now stands at the first sample, so a pipe needs no seek.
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
      // Only "fmt " and "ds64" reach this point, so the first letter is enough to tell them apart.
      if (header[0] == 'f') {
        std::string detail;
        const Error e = readFormat(body.data(), body.size(), &format_, &detail);
        if (e != Error::none) return failWith(e, detail);
        haveFormat = true;
      } else {
        if (body.size() < 24) return failWith(Error::truncated, "ds64 chunk too short");
        // The body holds the RIFF size, the data size and the frame count, 8 bytes each, in the
        // order Writer::finish stores them.
        ds64Data = u64(body.data() + 8);
        haveDs64 = true;
      }
      // Passes over whatever the capped body left unread, plus the pad byte. A stream that ends
      // here is no error in itself; the checks after the loop decide whether enough was found.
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
  // The 64-bit size counts only where the 32-bit word says it is unknown; an ordinary size in an
  // RF64 file is used as it stands.
  if (rf64 && dataSize == UNKNOWN_SIZE && haveDs64) {
    dataBytes_ = ds64Data;
  } else if (dataSize == 0 || dataSize == UNKNOWN_SIZE || dataSize == STREAM_DATA_SIZE) {
    // A header written before its length was known: the samples run to the end.
    toEnd_ = true;
  } else {
    dataBytes_ = dataSize;
  }
  // Saved now because read() counts dataBytes_ down, and the cut-off warning needs the original
  // figure.
  announcedFrames_ = dataBytes_ / frameBytes;
  // Only a file whose size is known says for certain how many frames there are.
  const uint64_t fileSize = in.size();
  if (fileSize != UNKNOWN_LENGTH) {
    const uint64_t present = fileSize > dataAt ? fileSize - dataAt : 0;
    lengthKnown_ = true;
    // The smaller figure wins: with 1000 bytes announced, 600 present and 4-byte frames, the
    // length is 150 frames.
    knownFrames_ = (toEnd_ ? present : std::min(present, dataBytes_)) / frameBytes;
  }
  buffer_.reserve(std::max<size_t>(READ_PIECE, frameBytes));
  return Error::none;
}

// Returns fewer than count frames only at the end of the data or after a failure. out needs room
// for count floats with firstOnly set, otherwise for count times the channels.
size_t Reader::read(float* out, size_t count, bool firstOnly) {
  const Decoder decode = decoderOf(format_.encoding);
  const size_t frameBytes = format_.frameBytes();
  const size_t width = layoutOf(format_.encoding)->bits / 8u;
  const size_t outStride = firstOnly ? 1 : format_.channels;
  size_t done = 0;
  while (done < count && !failed_ && !ended_) {
    size_t want = std::min(count - done, std::max<size_t>(1, READ_PIECE / frameBytes));
    // Stops at the announced size, so that chunks after the samples are not decoded as sound. With
    // less than one whole frame left, want becomes 0 and the leftover bytes go into the warning.
    if (!toEnd_) want = static_cast<size_t>(std::min<uint64_t>(want, dataBytes_ / frameBytes));
    if (want == 0) {
      remainderBytes_ = dataBytes_;
      ended_ = true;
      break;
    }
    buffer_.resize(want * frameBytes);
    const size_t got = source_->read(buffer_.data(), buffer_.size());
    // Whole frames that arrived before the failure are still decoded and counted; the loop
    // condition then ends the reading.
    if (source_->failed()) failed_ = true;
    const size_t frames = got / frameBytes;
    // One pass for each channel. In 16-bit stereo, channel 1 starts at byte 2, steps 4 bytes
    // through the input and fills out[1], out[3] and so on.
    for (size_t c = 0; c < (firstOnly ? 1u : format_.channels); ++c)
      decode(buffer_.data() + c * width, frameBytes, frames, out + done * outStride + c, outStride);
    done += frames;
    framesRead_ += frames;
    if (!toEnd_) dataBytes_ -= got;
    if (got < buffer_.size()) {
      // The source ended early: the file was cut off, or its size was never written.
      remainderBytes_ = got % frameBytes;
      // A short read breaks a promise only where the header gave a size.
      cutOff_ = !toEnd_;
      ended_ = true;
    }
  }
  return done;
}

// Describes what has been read so far, so ask for it after the last read().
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

// Splits the interleaved frames into one vector per channel, 4096 frames at a time.
Error readAll(Reader& reader, Audio* audio, std::string* message) {
  const Format& f = reader.format();
  std::vector<float> frames(size_t{4096} * f.channels);
  audio->sampleRate = f.sampleRate;
  audio->channels.assign(f.channels, {});
  for (;;) {
    const size_t n = reader.read(frames.data(), 4096, false);
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < f.channels; ++c) audio->channels[c].push_back(frames[i * f.channels + c]);
    // Tested before the short count below, since a failed read also comes back short and would
    // otherwise pass for the end of the file.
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

// The result is emptied first, so a failure does not leave samples of an earlier call in audio.
// Messages name the source "file", as there is no path.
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

} // namespace wav
