// The WAV reader and writer: bit-exact round trips, every format the reader takes, and a
// clear refusal, never an over-read, for every malformed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "test_files.h"
#include "tools/render/wav.h"

using namespace testfiles;

namespace {

wav::Error parseBytes(const Bytes& bytes, wav::Audio* audio, std::string* message = nullptr) {
  // An exact-size copy, so a sanitizer sees any read past the end.
  const Bytes exact(bytes);
  return wav::parse(exact.data(), exact.size(), audio, message);
}

Bytes pcm16(std::initializer_list<int16_t> samples) {
  Bytes b;
  for (int16_t s : samples) put16(b, static_cast<uint16_t>(s));
  return b;
}
Bytes pcm24(std::initializer_list<int32_t> samples) {
  Bytes b;
  for (int32_t s : samples) put24(b, static_cast<uint32_t>(s));
  return b;
}
Bytes float32(std::initializer_list<float> samples) {
  Bytes b;
  for (float s : samples) put32(b, bitsOf(s));
  return b;
}

Bytes monoPcm16(const Bytes& data) {
  return riff({chunk("fmt ", fmtBody(1, 1, 44100, 2, 16)), chunk("data", data)});
}

} // namespace

TEST(WavRoundTrip, EverySampleComesBackBitForBit) {
  ScratchFolder folder("wav-round-trip");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> left = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 1e-40f /* subnormal */,
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::infinity(), nan, 12345.678f};
  std::vector<float> right(left.rbegin(), left.rend());
  right[3] = -std::numeric_limits<float>::min();
  for (size_t channels : {1u, 2u, 3u}) {
    SCOPED_TRACE(channels);
    std::vector<std::vector<float>> written = {left, right, left};
    written.resize(channels);
    const std::string path = folder.file("round-trip.wav");
    std::string message;
    ASSERT_EQ(wav::writeFloat(path, 48000, written, &message), wav::Error::none) << message;
    wav::Audio audio;
    ASSERT_EQ(wav::read(path, &audio, &message), wav::Error::none) << message;
    EXPECT_EQ(audio.sampleRate, 48000u);
    ASSERT_EQ(audio.channels.size(), channels);
    for (size_t c = 0; c < channels; ++c) {
      ASSERT_EQ(audio.channels[c].size(), left.size());
      for (size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(bitsOf(audio.channels[c][i]), bitsOf(written[c][i])) << "channel " << c << " sample " << i;
    }
  }
}

// Other programs must read what the writer makes: the fields sit where the format puts them.
TEST(WavWrite, StereoFloatHeaderFollowsTheFormat) {
  ScratchFolder folder("wav-header");
  const std::string path = folder.file("header.wav");
  ASSERT_EQ(wav::writeFloat(path, 96000, {{0.5f, -2.0f, 3.0f}, {0.25f, 1.0f, -4.0f}}, nullptr),
            wav::Error::none);
  const std::string t = readText(path);
  const auto* b = reinterpret_cast<const uint8_t*>(t.data());
  auto u16 = [&](size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_GE(t.size(), 44u);
  EXPECT_EQ(t.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), t.size() - 8);
  // A JUNK chunk keeps room for the ds64 chunk an RF64 file needs there.
  EXPECT_EQ(t.substr(8, 8), "WAVEJUNK");
  EXPECT_EQ(u32(16), 28u);
  EXPECT_EQ(t.substr(48, 4), "fmt ");
  const uint32_t fmtSize = u32(52);
  EXPECT_GE(fmtSize, 16u);
  EXPECT_EQ(u16(56), 3u);        // IEEE float
  EXPECT_EQ(u16(58), 2u);        // channels
  EXPECT_EQ(u32(60), 96000u);    // sample rate
  EXPECT_EQ(u32(64), 96000u * 8); // bytes per second
  EXPECT_EQ(u16(68), 8u);        // block align
  EXPECT_EQ(u16(70), 32u);       // bits per sample
  // The fact chunk gives the frame count.
  EXPECT_EQ(t.substr(74, 4), "fact");
  EXPECT_EQ(u32(82), 3u);
  // The data chunk is the last one: three frames of two floats.
  const size_t data = t.size() - 24 - 8;
  EXPECT_EQ(t.substr(data, 4), "data");
  EXPECT_EQ(u32(data + 4), 24u);
  EXPECT_EQ(u32(data + 8), bitsOf(0.5f));   // left first
  EXPECT_EQ(u32(data + 12), bitsOf(0.25f)); // then right
  EXPECT_EQ(u32(data + 28), bitsOf(-4.0f));
}

namespace {

struct FormatCase {
  const char* name;
  Bytes file;
  uint32_t rate;
  std::vector<std::vector<float>> channels;
};

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  return b;
}
Bytes pcm32(std::initializer_list<int64_t> samples) {
  Bytes b;
  for (int64_t s : samples) put32(b, static_cast<uint32_t>(s));
  return b;
}
Bytes float64(std::initializer_list<double> samples) {
  Bytes b;
  for (double s : samples) {
    uint64_t u;
    std::memcpy(&u, &s, 8);
    put32(b, static_cast<uint32_t>(u));
    put32(b, static_cast<uint32_t>(u >> 32));
  }
  return b;
}

} // namespace

TEST(WavRead, EachSupportedFormat) {
  const float q7 = 1.0f / 128, q15 = 1.0f / 32768, q23 = 1.0f / 8388608;
  const double q31 = 1.0 / 2147483648.0;
  const std::vector<FormatCase> cases = {
      {"PCM 8-bit, unsigned around 128",
       riff({chunk("fmt ", fmtBody(1, 1, 8000, 1, 8)), chunk("data", bytesOf({0, 64, 128, 192, 255}), true)}),
       8000,
       {{-1.0f, -0.5f, 0.0f, 0.5f, 127 * q7}}},
      {"PCM 16-bit mono", monoPcm16(pcm16({-32768, 16384, 32767, -1, 0})), 44100,
       {{-1.0f, 0.5f, 32767 * q15, -q15, 0.0f}}},
      {"PCM 24-bit mono, sign extended",
       riff({chunk("fmt ", fmtBody(1, 1, 22050, 3, 24)),
             chunk("data", pcm24({-8388608, 4194304, 8388607, -1, 1, -4194304}))}),
       22050,
       {{-1.0f, 0.5f, 8388607 * q23, -q23, q23, -0.5f}}},
      {"PCM 32-bit, rounded to float once",
       riff({chunk("fmt ", fmtBody(1, 1, 48000, 4, 32)),
             chunk("data", pcm32({-2147483648ll, 1073741824, 2147483647, 1, 0x12345679}))}),
       48000,
       {{-1.0f, 0.5f, 1.0f, static_cast<float>(q31), static_cast<float>(0x12345679 * q31)}}},
      {"float 32-bit mono",
       riff({chunk("fmt ", fmtBody(3, 1, 48000, 4, 32)), chunk("data", float32({0.1f, -3.5f, 1e-40f}))}),
       48000,
       {{0.1f, -3.5f, 1e-40f}}},
      {"float 64-bit, rounded to float",
       riff({chunk("fmt ", fmtBody(3, 1, 96000, 8, 64)), chunk("data", float64({0.1, -2.5, 1e300, 1.0 / 3}))}),
       96000,
       {{0.1f, -2.5f, std::numeric_limits<float>::infinity(), 1.0f / 3}}},
      {"A-law: silence, smallest and largest steps",
       riff({chunk("fmt ", fmtBody(6, 1, 8000, 1, 8)), chunk("data", bytesOf({0xD5, 0x55, 0xAA, 0x2A}))}),
       8000,
       {{8 * q15, -8 * q15, 32256 * q15, -32256 * q15}}},
      {"\xC2\xB5-law: silence, smallest and largest steps",
       riff({chunk("fmt ", fmtBody(7, 1, 8000, 1, 8)), chunk("data", bytesOf({0xFF, 0x7F, 0xFE, 0x80, 0x00}))}),
       8000,
       {{0.0f, 0.0f, 8 * q15, 32124 * q15, -32124 * q15}}},
      {"PCM 16-bit stereo, interleaved",
       riff({chunk("fmt ", fmtBody(1, 2, 44100, 4, 16)), chunk("data", pcm16({16384, -16384, 8192, 32767}))}),
       44100,
       {{0.5f, 0.25f}, {-0.5f, 32767 * q15}}},
      {"plain PCM of 20 bits in three bytes",
       riff({chunk("fmt ", fmtBody(1, 1, 44100, 3, 20)), chunk("data", pcm24({0x400000, -0x800000}))}),
       44100,
       {{0.5f, -1.0f}}},
      {"extensible PCM 8-bit", riff({chunk("fmt ", extensibleBody(1, 8000, 8, 8, 1)), chunk("data", bytesOf({0, 192}))}),
       8000, {{-1.0f, 0.5f}}},
      {"extensible PCM 16-bit",
       riff({chunk("fmt ", extensibleBody(2, 8000, 16, 16, 1)), chunk("data", pcm16({-32768, 1, 16384, 2}))}),
       8000,
       {{-1.0f, 0.5f}, {q15, 2 * q15}}},
      {"extensible PCM 24-bit, 20 valid bits",
       riff({chunk("fmt ", extensibleBody(1, 44100, 24, 20, 1)), chunk("data", pcm24({-8388608, 0x400000}))}),
       44100,
       {{-1.0f, 0.5f}}},
      {"extensible PCM 32-bit, 24 valid bits",
       riff({chunk("fmt ", extensibleBody(1, 44100, 32, 24, 1)), chunk("data", pcm32({0x40000000, -0x40000000ll}))}),
       44100,
       {{0.5f, -0.5f}}},
      {"extensible float, three channels",
       riff({chunk("fmt ", extensibleBody(3, 192000, 32, 32, 3)),
             chunk("data", float32({0.5f, -0.5f, 2.0f, 0.75f, -0.75f, -2.0f}))}),
       192000,
       {{0.5f, 0.75f}, {-0.5f, -0.75f}, {2.0f, -2.0f}}},
      {"extensible float 64-bit", riff({chunk("fmt ", extensibleBody(1, 44100, 64, 64, 3)), chunk("data", float64({-0.25}))}),
       44100, {{-0.25f}}},
      {"extensible A-law", riff({chunk("fmt ", extensibleBody(1, 8000, 8, 8, 6)), chunk("data", bytesOf({0xD5}))}),
       8000, {{8 * q15}}},
      {"unknown chunks skipped, odd ones with their pad byte",
       riff({chunk("LIST", Bytes(5, 'x')), chunk("fmt ", fmtBody(1, 1, 44100, 2, 16)),
             chunk("junk", Bytes(3, 0xFF)), chunk("data", pcm16({16384}))}),
       44100,
       {{0.5f}}},
      {"fmt chunk with an extension, data before fmt",
       riff({chunk("data", pcm16({-16384, 8192})),
             chunk("fmt ", [] { Bytes b = fmtBody(1, 1, 11025, 2, 16); put16(b, 0); return b; }())}),
       11025,
       {{-0.5f, 0.25f}}},
      {"odd last data chunk without its pad byte",
       riff({chunk("fmt ", fmtBody(1, 1, 44100, 3, 24)), chunk("data", pcm24({4194304}), false)}),
       44100,
       {{0.5f}}},
      {"chunks after the data are not read",
       [] { Bytes b = monoPcm16(pcm16({16384})); b.insert(b.end(), {'j', 'u', 'n'}); return b; }(), 44100, {{0.5f}}},
      {"empty data chunk", monoPcm16({}), 44100, {{}}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    wav::Audio audio;
    std::string message;
    ASSERT_EQ(parseBytes(c.file, &audio, &message), wav::Error::none) << message;
    EXPECT_EQ(audio.sampleRate, c.rate);
    EXPECT_TRUE(audio.warnings.empty()) << audio.warnings.front();
    ASSERT_EQ(audio.channels.size(), c.channels.size());
    for (size_t ch = 0; ch < c.channels.size(); ++ch) {
      ASSERT_EQ(audio.channels[ch].size(), c.channels[ch].size()) << "channel " << ch;
      for (size_t i = 0; i < c.channels[ch].size(); ++i)
        EXPECT_EQ(bitsOf(audio.channels[ch][i]), bitsOf(c.channels[ch][i]))
            << "channel " << ch << " sample " << i << ": " << audio.channels[ch][i];
    }
  }
}

namespace {

// A stream that cannot go back, as standard input from a pipe.
class PipeSource : public wav::Source {
public:
  explicit PipeSource(const Bytes& bytes) : bytes_(bytes) {}
  size_t read(void* into, size_t size) override {
    const size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool failed() const override { return false; }
  bool canSeek() const override { return false; }
  bool seek(uint64_t) override { return false; }
  uint64_t size() const override { return wav::UNKNOWN_LENGTH; }

private:
  Bytes bytes_;
  size_t at_ = 0;
};

Bytes withDataSize(Bytes file, uint32_t size) {
  // The data chunk's size word in files made by monoPcm16 and riff({fmt, data}).
  const size_t at = 12 + 8 + 16 + 4;
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(size >> (8 * i));
  return file;
}

struct GuessCase {
  const char* name;
  Bytes file;
  bool pipe;               // read through a source that cannot seek
  size_t frames;           // whole frames read
  const char* warning;     // part of the warning, or null for none
};

} // namespace

// Files that do not say their length, or say it wrongly: the whole frames present are read,
// and a warning says what was guessed.
TEST(WavRead, PipeWrittenAndCutOffFilesGiveTheFramesPresent) {
  const Bytes three = monoPcm16(pcm16({16384, -16384, 8192}));
  const Bytes stereo = riff({chunk("fmt ", fmtBody(1, 2, 44100, 4, 16)), chunk("data", pcm16({1, 2, 3, 4, 5}))});
  const std::vector<GuessCase> cases = {
      {"data size 0xFFFFFFFF, from a pipe", withDataSize(three, 0xFFFFFFFF), true, 3, "no data size"},
      {"data size 0xFFFFFFFF, on disk", withDataSize(three, 0xFFFFFFFF), false, 3, "no data size"},
      {"data size 0, from a pipe", withDataSize(three, 0), true, 3, "no data size"},
      {"data size 0 and nothing after it", monoPcm16({}), true, 0, nullptr},
      {"data size 0x7FFFF000, sox's mark of a stream, from a pipe", withDataSize(three, 0x7FFFF000), true, 3,
       "no data size"},
      {"data size 0x7FFFF000, on disk", withDataSize(three, 0x7FFFF000), false, 3, "no data size"},
      {"data size far beyond the file", withDataSize(three, 0x7FFFF002), true, 3, "cut off"},
      {"data chunk cut off mid-frame", Bytes(stereo.begin(), stereo.end() - 1), false, 2, "bytes into a frame"},
      {"data chunk of a size that ends mid-frame", stereo, true, 2, "bytes into a frame"},
  };
  for (const GuessCase& c : cases) {
    SCOPED_TRACE(c.name);
    wav::Reader reader;
    std::unique_ptr<wav::Source> source;
    if (c.pipe)
      source = std::make_unique<PipeSource>(c.file);
    else
      source = wav::memorySource(c.file.data(), c.file.size());
    std::string message;
    ASSERT_EQ(reader.open(std::move(source), "x.wav", &message), wav::Error::none) << message;
    // A file of known size says its true length before a sample is read; a pipe cannot.
    EXPECT_EQ(reader.lengthKnown(), !c.pipe);
    if (!c.pipe) {
      EXPECT_EQ(reader.knownFrames(), c.frames);
    }
    std::vector<float> out(16);
    // Read in pieces of one frame, across every boundary.
    size_t frames = 0;
    while (reader.read(out.data() + frames * reader.format().channels, 1, false) == 1) ++frames;
    EXPECT_EQ(frames, c.frames);
    EXPECT_FALSE(reader.failed());
    const std::vector<std::string> warnings = reader.warnings();
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_FALSE(warnings.empty());
      EXPECT_NE(warnings.front().find(c.warning), std::string::npos) << warnings.front();
      EXPECT_NE(warnings.front().find("x.wav"), std::string::npos) << warnings.front();
    }
    if (c.frames > 0 && reader.format().channels == 1) {
      EXPECT_EQ(out[0], 0.5f);
    }
  }
}

// RF64: the ds64 chunk gives the sizes that the 32-bit words cannot hold.
TEST(WavRead, Rf64TakesItsSizesFromTheDs64Chunk) {
  Bytes ds64;
  put32(ds64, 0); put32(ds64, 0); // RIFF size: not used
  put32(ds64, 8); put32(ds64, 0); // data size, 64 bits: four 16-bit samples
  put32(ds64, 4); put32(ds64, 0); // frames
  put32(ds64, 0);                 // no table
  Bytes body;
  putText(body, "WAVE");
  for (const Bytes& c : {chunk("ds64", ds64), chunk("fmt ", fmtBody(1, 1, 44100, 2, 16)),
                         chunk("data", pcm16({16384, -16384, 8192, 0, 4096, 4096}))})
    body.insert(body.end(), c.begin(), c.end());
  Bytes file;
  putText(file, "RF64");
  put32(file, 0xFFFFFFFF);
  file.insert(file.end(), body.begin(), body.end());
  // The data chunk's 32-bit size says "see ds64"; it holds more bytes than ds64 gives.
  const size_t dataSizeAt = file.size() - 12 - 4;
  for (int i = 0; i < 4; ++i) file[dataSizeAt + i] = 0xFF;
  wav::Audio audio;
  std::string message;
  ASSERT_EQ(parseBytes(file, &audio, &message), wav::Error::none) << message;
  EXPECT_EQ(audio.channels.at(0), (std::vector<float>{0.5f, -0.5f, 0.25f, 0.0f}));
}

struct MalformedCase {
  const char* name;
  Bytes file;
  wav::Error error;
  const char* says; // part of the message, or null
};

TEST(WavRead, MalformedFilesAreRefused) {
  const Bytes fmt16 = fmtBody(1, 1, 44100, 2, 16);
  const Bytes twoSamples = pcm16({1, 2});
  const std::vector<MalformedCase> cases = {
      {"empty", {}, wav::Error::notRiffWave, "RIFF/WAVE"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'}, wav::Error::notRiffWave, nullptr},
      {"RIFF of another form", riff({chunk("fmt ", fmt16), chunk("data", twoSamples)}, "AVI "), wav::Error::notRiffWave, nullptr},
      {"no fmt chunk", riff({chunk("data", twoSamples)}), wav::Error::missingFormat, "no fmt"},
      {"no data chunk", riff({chunk("fmt ", fmt16)}), wav::Error::missingData, "no data"},
      {"no chunks at all", riff({}), wav::Error::missingFormat, nullptr},
      {"chunk header cut off before the data", [&] { Bytes b = riff({chunk("fmt ", fmt16)}); b.insert(b.end(), {'d', 'a'}); return b; }(),
       wav::Error::truncated, "cut off"},
      {"fmt chunk cut off", [&] { Bytes b = riff({chunk("fmt ", fmt16)}); b.resize(b.size() - 3); return b; }(),
       wav::Error::truncated, "cut off"},
      {"fmt chunk too short", riff({chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 14)), chunk("data", twoSamples)}),
       wav::Error::truncated, "too short"},
      {"extensible fmt without its extension", riff({chunk("fmt ", fmtBody(0xFFFE, 1, 44100, 2, 16)), chunk("data", twoSamples)}),
       wav::Error::truncated, nullptr},
      {"zero channels", riff({chunk("fmt ", fmtBody(1, 0, 44100, 0, 16)), chunk("data", twoSamples)}), wav::Error::noChannels, nullptr},
      {"zero sample rate", riff({chunk("fmt ", fmtBody(1, 1, 0, 2, 16)), chunk("data", twoSamples)}), wav::Error::noSampleRate, nullptr},
      {"block align too small", riff({chunk("fmt ", fmtBody(1, 2, 44100, 2, 16)), chunk("data", twoSamples)}),
       wav::Error::badBlockAlign, nullptr},
      {"block align too large", riff({chunk("fmt ", fmtBody(3, 1, 44100, 8, 32)), chunk("data", Bytes(8, 0))}),
       wav::Error::badBlockAlign, nullptr},
      {"40-bit PCM", riff({chunk("fmt ", fmtBody(1, 1, 44100, 5, 40)), chunk("data", Bytes(5, 0))}), wav::Error::unsupported,
       "40-bit PCM"},
      {"16-bit float", riff({chunk("fmt ", fmtBody(3, 1, 44100, 2, 16)), chunk("data", twoSamples)}), wav::Error::unsupported,
       "16-bit float"},
      {"ADPCM", riff({chunk("fmt ", fmtBody(2, 1, 44100, 2, 16)), chunk("data", twoSamples)}), wav::Error::unsupported,
       "Microsoft ADPCM"},
      {"MPEG", riff({chunk("fmt ", fmtBody(0x50, 1, 44100, 1, 0)), chunk("data", twoSamples)}), wav::Error::unsupported,
       "MPEG audio"},
      {"MP3", riff({chunk("fmt ", fmtBody(0x55, 2, 44100, 1, 0)), chunk("data", twoSamples)}), wav::Error::unsupported,
       "MP3"},
      {"a tag nobody knows", riff({chunk("fmt ", fmtBody(0x4242, 1, 44100, 2, 16)), chunk("data", twoSamples)}),
       wav::Error::unsupported, "unknown format"},
      {"extensible with a foreign GUID", riff({chunk("fmt ", extensibleBody(1, 44100, 16, 16, 1, true)), chunk("data", twoSamples)}),
       wav::Error::unsupported, "subformat"},
      {"extensible ADPCM", riff({chunk("fmt ", extensibleBody(1, 44100, 16, 16, 2)), chunk("data", twoSamples)}),
       wav::Error::unsupported, "ADPCM"},
      {"extensible valid bits above the container", riff({chunk("fmt ", extensibleBody(1, 44100, 16, 24, 1)), chunk("data", twoSamples)}),
       wav::Error::unsupported, "valid bits"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    wav::Audio audio;
    std::string message;
    EXPECT_EQ(parseBytes(c.file, &audio, &message), c.error) << message;
    EXPECT_FALSE(message.empty());
    if (c.says != nullptr) {
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    // A refusal speaks in words, never in a bare tag number.
    EXPECT_EQ(message.find("format 2 "), std::string::npos) << message;
    EXPECT_TRUE(audio.channels.empty());
  }
}

// The fmt chunk after the data: a file goes back for the samples, a pipe cannot.
TEST(WavRead, FormatAfterTheDataNeedsAFileThatCanRewind) {
  const Bytes file = riff({chunk("data", pcm16({16384})), chunk("fmt ", fmtBody(1, 1, 44100, 2, 16))});
  wav::Reader reader;
  std::string message;
  EXPECT_EQ(reader.open(std::make_unique<PipeSource>(file), "pipe", &message), wav::Error::notRewindable);
  EXPECT_NE(message.find("stream"), std::string::npos) << message;
}

// A file cut short anywhere before its first sample is refused without reading past what
// is there; cut anywhere in its samples it gives the whole frames left, with a warning.
TEST(WavRead, EveryTruncationOfAValidFile) {
  const Bytes samples = pcm24({1, 2, 3, 4, 5, 6});
  const Bytes whole = riff({chunk("LIST", Bytes(3, 'x')), chunk("fmt ", extensibleBody(2, 44100, 24, 24, 1)),
                            chunk("data", samples)});
  const size_t dataStart = whole.size() - samples.size();
  wav::Audio audio;
  ASSERT_EQ(parseBytes(whole, &audio), wav::Error::none);
  ASSERT_EQ(audio.frames(), 3u);
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    std::string message;
    const wav::Error error =
        parseBytes(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)), &audio, &message);
    if (length < dataStart) {
      EXPECT_NE(error, wav::Error::none);
      continue;
    }
    ASSERT_EQ(error, wav::Error::none) << message;
    EXPECT_EQ(audio.frames(), (length - dataStart) / 6);
    EXPECT_FALSE(audio.warnings.empty());
  }
}

namespace {

struct WriteCase {
  const char* name;
  wav::Encoding encoding;
  std::vector<float> in;
  std::vector<float> back; // as read again
  uint64_t clipped;        // beyond full scale, infinities among them
  uint64_t zeroed;         // NaN written as 0
};

} // namespace

// Every written format reads back as it should: integers rounded to the nearest step and
// clipped at full scale (counted), floats exact.
TEST(WavWrite, EachOutputFormatReadsBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float q15 = 1.0f / 32768, q23 = 1.0f / 8388608;
  const std::vector<WriteCase> cases = {
      {"16-bit PCM", wav::Encoding::pcm16, {0.5f, 0.4f * q15, 0.6f * q15, -1.0f, 1.0f, 2.0f, -3.0f, nan},
       {0.5f, 0.0f, q15, -1.0f, 32767 * q15, 32767 * q15, -1.0f, 0.0f}, 3, 1},
      {"16-bit PCM, infinities and NaN", wav::Encoding::pcm16, {inf, -inf, -nan},
       {32767 * q15, -1.0f, 0.0f}, 2, 1},
      {"24-bit PCM", wav::Encoding::pcm24, {0.25f, -1.5f * q23, 1.0f - q23},
       {0.25f, -2 * q23, 1.0f - q23}, 0, 0},
      {"32-bit PCM", wav::Encoding::pcm32, {-0.75f, 1.0f, -1.0f, nan}, {-0.75f, 1.0f, -1.0f, 0.0f}, 1, 1},
      {"64-bit float", wav::Encoding::float64, {0.1f, -3.0f, 1e-40f, 1e30f}, {0.1f, -3.0f, 1e-40f, 1e30f}, 0, 0},
  };
  ScratchFolder folder("wav-write-formats");
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file("out.wav");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    wav::Writer writer;
    std::string message;
    ASSERT_EQ(writer.begin(wav::Sink{f, true}, c.encoding, 1, 44100, &message), wav::Error::none) << message;
    ASSERT_EQ(writer.write(c.in.data(), c.in.size(), &message), wav::Error::none) << message;
    ASSERT_EQ(writer.finish(&message), wav::Error::none) << message;
    std::fclose(f);
    EXPECT_EQ(writer.clipped(), c.clipped);
    EXPECT_EQ(writer.zeroed(), c.zeroed);
    wav::Audio audio;
    ASSERT_EQ(wav::read(path, &audio, &message), wav::Error::none) << message;
    ASSERT_EQ(audio.channels.size(), 1u);
    ASSERT_EQ(audio.channels[0].size(), c.back.size());
    for (size_t i = 0; i < c.back.size(); ++i)
      EXPECT_EQ(bitsOf(audio.channels[0][i]), bitsOf(c.back[i])) << "sample " << i << ": " << audio.channels[0][i];
  }
}

namespace {

// The bytes and counts a writer gives for frames of two channels.
struct Written {
  std::string bytes;
  uint64_t clipped = 0;
  uint64_t zeroed = 0;
};

// How the frames reach the writer: interleaved, or apart through the stereo path, on x86 its
// vector code or the portable code other processors run.
enum class Path { interleaved, stereo, portableStereo };

Written writeTwoChannels(const std::string& path, wav::Encoding encoding, const std::vector<float>& left,
                         const std::vector<float>& right, Path route, size_t piece) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  wav::Writer writer;
  std::string message;
  EXPECT_EQ(writer.begin(wav::Sink{f, true}, encoding, 2, 48000, &message), wav::Error::none) << message;
  writer.usePortableStereo(route == Path::portableStereo);
  for (size_t at = 0; at < left.size(); at += piece) {
    const size_t n = std::min(piece, left.size() - at);
    if (route != Path::interleaved) {
      EXPECT_EQ(writer.writeStereo(left.data() + at, right.data() + at, n, &message), wav::Error::none) << message;
    } else {
      std::vector<float> interleaved;
      for (size_t i = at; i < at + n; ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
      }
      EXPECT_EQ(writer.write(interleaved.data(), n, &message), wav::Error::none) << message;
    }
  }
  EXPECT_EQ(writer.finish(&message), wav::Error::none) << message;
  std::fclose(f);
  return Written{readText(path), writer.clipped(), writer.zeroed()};
}

} // namespace

// Both stereo paths (the vector one four frames at a time, the last few from a padded copy;
// the portable one) give the bytes and counts of the plain one, for every encoding and for samples at each edge of rounding
// and clipping: halves between steps, just inside and past full scale, infinities, NaNs of
// both signs and payloads, denormals, and pieces of every length modulo four.
TEST(WavWrite, StereoPathWritesWhatThePlainPathWrites) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> edges = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, 1e-40f, -1e-40f, 3e38f, -3e38f,
                              std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), std::nextafter(1.0f, 2.0f),
                              std::nextafter(-1.0f, -2.0f)};
  for (uint32_t nanBits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu}) {
    float nan;
    std::memcpy(&nan, &nanBits, 4);
    edges.push_back(nan);
  }
  // Halves and quarters of a step around full scale and zero, at each integer width.
  for (double scale : {32768.0, 8388608.0, 2147483648.0})
    for (double steps : {0.25, 0.5, 0.75, 1.5, 2.5, scale - 1.5, scale - 1.0, scale - 0.75, scale - 0.5, scale - 0.25,
                         scale, scale + 0.5})
      for (double sign : {1.0, -1.0}) edges.push_back(static_cast<float>(sign * steps / scale));
  Noise noise;
  std::vector<float> left, right;
  for (size_t i = 0; i < 4 * edges.size() + 3; ++i) {
    left.push_back(i < edges.size() ? edges[i] : 1.5f * noise.next());
    right.push_back(i < edges.size() ? edges[edges.size() - 1 - i] : 1.5f * noise.next());
  }
  ScratchFolder folder("wav-stereo-path");
  const wav::Encoding encodings[] = {wav::Encoding::pcm16, wav::Encoding::pcm24, wav::Encoding::pcm32,
                                     wav::Encoding::float32, wav::Encoding::float64};
  for (wav::Encoding encoding : encodings) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}, size_t{1000}}) {
      SCOPED_TRACE(std::string(wav::describe(encoding)) + ", pieces of " + std::to_string(piece));
      const Written plain = writeTwoChannels(folder.file("plain.wav"), encoding, left, right, Path::interleaved, piece);
      for (Path route : {Path::stereo, Path::portableStereo}) {
        SCOPED_TRACE(route == Path::stereo ? "stereo path" : "portable stereo path");
        const Written apart = writeTwoChannels(folder.file("apart.wav"), encoding, left, right, route, piece);
        EXPECT_EQ(apart.clipped, plain.clipped);
        EXPECT_EQ(apart.zeroed, plain.zeroed);
        ASSERT_EQ(apart.bytes.size(), plain.bytes.size());
        const auto at = std::mismatch(apart.bytes.begin(), apart.bytes.end(), plain.bytes.begin());
        EXPECT_TRUE(at.first == apart.bytes.end()) << "first differing byte " << (at.first - apart.bytes.begin());
      }
      // Integer widths clip and zero: the edges hold some of each.
      const bool integer = encoding != wav::Encoding::float32 && encoding != wav::Encoding::float64;
      EXPECT_EQ(plain.zeroed > 0, integer);
      EXPECT_EQ(plain.clipped > 0, integer);
    }
  }
}

// A header holds a rate below 2^31 Hz whose byte rate fits 32 bits; others are refused
// before a byte is written.
TEST(WavWrite, RatesTheHeaderCannotHoldAreRefused) {
  struct RateCase {
    wav::Encoding encoding;
    uint32_t rate;
    bool fits;
  };
  const RateCase cases[] = {
      {wav::Encoding::float32, 536870911, true},   // 8 bytes a frame: byte rate 2^32 - 8
      {wav::Encoding::float32, 536870912, false},  // byte rate 2^32
      {wav::Encoding::pcm16, 536870912, true},     // 4 bytes a frame: 2^31
      {wav::Encoding::pcm16, 1073741823, true},
      {wav::Encoding::pcm16, 1073741824, false},
      {wav::Encoding::float64, 268435456, false},
      {wav::Encoding::pcm16, 2147483648u, false},  // taken as negative by readers
      {wav::Encoding::pcm16, 0, false},
      {wav::Encoding::pcm24, 44100, true},
  };
  ScratchFolder folder("wav-rates");
  for (const RateCase& c : cases) {
    SCOPED_TRACE(std::string(wav::describe(c.encoding)) + " at " + std::to_string(c.rate));
    std::string message;
    EXPECT_EQ(wav::headerFits(c.encoding, 2, c.rate, &message), c.fits) << message;
    const std::string path = folder.file("out.wav");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    wav::Writer writer;
    EXPECT_EQ(writer.begin(wav::Sink{f, true}, c.encoding, 2, c.rate, &message) == wav::Error::none, c.fits);
    std::fclose(f);
    const std::string bytes = readText(path);
    if (!c.fits) {
      EXPECT_NE(message.find(std::to_string(c.rate)), std::string::npos) << message;
      EXPECT_TRUE(bytes.empty());
      continue;
    }
    // The rate and byte-rate fields say what they hold.
    const size_t fmt = bytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    auto field = [&](size_t at) {
      uint32_t v;
      std::memcpy(&v, bytes.data() + fmt + 8 + at, 4);
      return v;
    };
    EXPECT_EQ(field(4), c.rate);
    const uint64_t sampleBytes = c.encoding == wav::Encoding::pcm16 ? 2 : c.encoding == wav::Encoding::pcm24 ? 3 : 4;
    EXPECT_EQ(uint64_t{field(8)}, uint64_t{c.rate} * 2 * sampleBytes);
  }
}

// Past the limit the header becomes RF64 (the limit is 4 GB; a small one shows the switch).
TEST(WavWrite, PastTheRiffLimitTheFileBecomesRf64) {
  ScratchFolder folder("wav-rf64");
  for (uint64_t limit : {uint64_t{1000}, wav::Writer::RIFF_LIMIT}) {
    SCOPED_TRACE(limit);
    const std::string path = folder.file("out.wav");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    wav::Writer writer;
    std::string message;
    std::vector<float> frames(2 * 300);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i) / 1024;
    ASSERT_EQ(writer.begin(wav::Sink{f, true}, wav::Encoding::float32, 2, 48000, &message, limit), wav::Error::none);
    ASSERT_EQ(writer.write(frames.data(), 300, &message), wav::Error::none);
    ASSERT_EQ(writer.finish(&message), wav::Error::none);
    std::fclose(f);
    EXPECT_EQ(writer.isRf64(), limit == 1000);
    const std::string t = readText(path);
    EXPECT_EQ(t.substr(0, 4), limit == 1000 ? "RF64" : "RIFF");
    EXPECT_EQ(t.substr(12, 4), limit == 1000 ? "ds64" : "JUNK");
    wav::Audio audio;
    ASSERT_EQ(wav::read(path, &audio, &message), wav::Error::none) << message;
    EXPECT_TRUE(audio.warnings.empty());
    ASSERT_EQ(audio.frames(), 300u);
    EXPECT_EQ(audio.channels[1][299], frames[599]);
  }
}

// On a stream the sizes cannot be filled in afterwards: they say "unknown", and the reader
// takes the samples up to the end.
TEST(WavWrite, AStreamHeaderReadsToTheEnd) {
  ScratchFolder folder("wav-stream");
  const std::string path = folder.file("stream.wav");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  wav::Writer writer;
  std::string message;
  const std::vector<float> samples = {0.5f, -0.25f, 0.125f};
  ASSERT_EQ(writer.begin(wav::Sink{f, false}, wav::Encoding::pcm16, 1, 8000, &message), wav::Error::none);
  ASSERT_EQ(writer.write(samples.data(), 3, &message), wav::Error::none);
  ASSERT_EQ(writer.finish(&message), wav::Error::none);
  std::fclose(f);
  const std::string t = readText(path);
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, t.data() + at, 4);
    return v;
  };
  // sox's mark of a stream in the data size; the RIFF size follows from it.
  const size_t data = t.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(word(data + 4), 0x7FFFF000u);
  EXPECT_EQ(word(4), 0x7FFFF000u + data);
  wav::Audio audio;
  ASSERT_EQ(wav::read(path, &audio, &message), wav::Error::none) << message;
  EXPECT_EQ(audio.channels.at(0), samples);
}

TEST(WavFiles, MissingUnreadableAndUnwritablePathsAreErrors) {
  ScratchFolder folder("wav-files");
  wav::Audio audio;
  std::string message;
  EXPECT_EQ(wav::read(folder.file("absent.wav"), &audio, &message), wav::Error::missingFile);
  EXPECT_NE(message.find("absent.wav"), std::string::npos) << message;
  // A folder exists but is no file to read.
  std::filesystem::create_directory(folder.path() / "folder.wav");
  EXPECT_EQ(wav::read(folder.file("folder.wav"), &audio, &message), wav::Error::unreadable);
  EXPECT_EQ(wav::writeFloat(folder.file("no-such-folder/out.wav"), 44100, {{0.0f}}, &message),
            wav::Error::writeFailed);
  EXPECT_EQ(wav::writeFloat(folder.file("ragged.wav"), 44100, {{0.0f}, {}}, &message), wav::Error::writeFailed);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"folder.wav"});
  // A file on disk is read the way its bytes parse.
  writeBytes(folder.path() / "cut.wav", Bytes{'R', 'I', 'F', 'F'});
  EXPECT_EQ(wav::read(folder.file("cut.wav"), &audio, &message), wav::Error::notRiffWave);
}
