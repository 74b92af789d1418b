// The WAV reader and writer: bit-exact round trips, every format the reader takes, and a
// clear refusal, never an over-read, for every malformed file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
  EXPECT_EQ(t.substr(8, 8), "WAVEfmt ");
  const uint32_t fmtSize = u32(16);
  EXPECT_GE(fmtSize, 16u);
  EXPECT_EQ(u16(20), 3u);        // IEEE float
  EXPECT_EQ(u16(22), 2u);        // channels
  EXPECT_EQ(u32(24), 96000u);    // sample rate
  EXPECT_EQ(u32(28), 96000u * 8); // bytes per second
  EXPECT_EQ(u16(32), 8u);        // block align
  EXPECT_EQ(u16(34), 32u);       // bits per sample
  // The data chunk is the last one: three frames of two floats.
  const size_t data = t.size() - 24 - 8;
  EXPECT_EQ(t.substr(data, 4), "data");
  EXPECT_EQ(u32(data + 4), 24u);
  EXPECT_EQ(u32(data + 8), bitsOf(0.5f));   // left first
  EXPECT_EQ(u32(data + 12), bitsOf(0.25f)); // then right
  EXPECT_EQ(u32(data + 28), bitsOf(-4.0f));
}

struct FormatCase {
  const char* name;
  Bytes file;
  uint32_t rate;
  std::vector<std::vector<float>> channels;
};

TEST(WavRead, EachSupportedFormat) {
  const float q15 = 1.0f / 32768, q23 = 1.0f / 8388608;
  const std::vector<FormatCase> cases = {
      {"PCM 16-bit mono", monoPcm16(pcm16({-32768, 16384, 32767, -1, 0})), 44100,
       {{-1.0f, 0.5f, 32767 * q15, -q15, 0.0f}}},
      {"PCM 24-bit mono, sign extended",
       riff({chunk("fmt ", fmtBody(1, 1, 22050, 3, 24)),
             chunk("data", pcm24({-8388608, 4194304, 8388607, -1, 1, -4194304}))}),
       22050,
       {{-1.0f, 0.5f, 8388607 * q23, -q23, q23, -0.5f}}},
      {"float 32-bit mono",
       riff({chunk("fmt ", fmtBody(3, 1, 48000, 4, 32)), chunk("data", float32({0.1f, -3.5f, 1e-40f}))}),
       48000,
       {{0.1f, -3.5f, 1e-40f}}},
      {"PCM 16-bit stereo, interleaved",
       riff({chunk("fmt ", fmtBody(1, 2, 44100, 4, 16)), chunk("data", pcm16({16384, -16384, 8192, 32767}))}),
       44100,
       {{0.5f, 0.25f}, {-0.5f, 32767 * q15}}},
      {"extensible PCM 16-bit",
       riff({chunk("fmt ", extensibleBody(2, 8000, 16, 16, 1)), chunk("data", pcm16({-32768, 1, 16384, 2}))}),
       8000,
       {{-1.0f, 0.5f}, {q15, 2 * q15}}},
      {"extensible PCM 24-bit, 20 valid bits",
       riff({chunk("fmt ", extensibleBody(1, 44100, 24, 20, 1)), chunk("data", pcm24({-8388608, 0x400000}))}),
       44100,
       {{-1.0f, 0.5f}}},
      {"extensible float, three channels",
       riff({chunk("fmt ", extensibleBody(3, 192000, 32, 32, 3)),
             chunk("data", float32({0.5f, -0.5f, 2.0f, 0.75f, -0.75f, -2.0f}))}),
       192000,
       {{0.5f, 0.75f}, {-0.5f, -0.75f}, {2.0f, -2.0f}}},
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
      {"empty data chunk", monoPcm16({}), 44100, {{}}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    wav::Audio audio;
    std::string message;
    ASSERT_EQ(parseBytes(c.file, &audio, &message), wav::Error::none) << message;
    EXPECT_EQ(audio.sampleRate, c.rate);
    ASSERT_EQ(audio.channels.size(), c.channels.size());
    for (size_t ch = 0; ch < c.channels.size(); ++ch) {
      ASSERT_EQ(audio.channels[ch].size(), c.channels[ch].size()) << "channel " << ch;
      for (size_t i = 0; i < c.channels[ch].size(); ++i)
        EXPECT_EQ(bitsOf(audio.channels[ch][i]), bitsOf(c.channels[ch][i]))
            << "channel " << ch << " sample " << i << ": " << audio.channels[ch][i];
    }
  }
}

struct MalformedCase {
  const char* name;
  Bytes file;
  wav::Error error;
};

TEST(WavRead, MalformedFilesAreRefused) {
  const Bytes fmt16 = fmtBody(1, 1, 44100, 2, 16);
  const Bytes twoSamples = pcm16({1, 2});
  Bytes cutHeader = monoPcm16(twoSamples);
  cutHeader.insert(cutHeader.end(), {'j', 'u', 'n', 'k'});
  Bytes shortData = monoPcm16(twoSamples);
  shortData.pop_back();
  const std::vector<MalformedCase> cases = {
      {"empty", {}, wav::Error::notRiffWave},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'}, wav::Error::notRiffWave},
      {"RIFF of another form", riff({chunk("fmt ", fmt16), chunk("data", twoSamples)}, "AVI "), wav::Error::notRiffWave},
      {"no fmt chunk", riff({chunk("data", twoSamples)}), wav::Error::missingFormat},
      {"no data chunk", riff({chunk("fmt ", fmt16)}), wav::Error::missingData},
      {"no chunks at all", riff({}), wav::Error::missingFormat},
      {"data chunk longer than the file", shortData, wav::Error::truncated},
      {"chunk header cut off", cutHeader, wav::Error::truncated},
      {"fmt chunk too short", riff({chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 14)), chunk("data", twoSamples)}),
       wav::Error::truncated},
      {"extensible fmt without its extension", riff({chunk("fmt ", fmtBody(0xFFFE, 1, 44100, 2, 16)), chunk("data", twoSamples)}),
       wav::Error::truncated},
      {"data ends inside a frame", riff({chunk("fmt ", fmtBody(1, 2, 44100, 4, 16)), chunk("data", pcm16({1, 2, 3}))}),
       wav::Error::truncated},
      {"zero channels", riff({chunk("fmt ", fmtBody(1, 0, 44100, 0, 16)), chunk("data", twoSamples)}), wav::Error::noChannels},
      {"zero sample rate", riff({chunk("fmt ", fmtBody(1, 1, 0, 2, 16)), chunk("data", twoSamples)}), wav::Error::noSampleRate},
      {"block align too small", riff({chunk("fmt ", fmtBody(1, 2, 44100, 2, 16)), chunk("data", twoSamples)}),
       wav::Error::badBlockAlign},
      {"block align too large", riff({chunk("fmt ", fmtBody(3, 1, 44100, 8, 32)), chunk("data", Bytes(8, 0))}),
       wav::Error::badBlockAlign},
      {"8-bit PCM", riff({chunk("fmt ", fmtBody(1, 1, 44100, 1, 8)), chunk("data", Bytes(2, 128))}), wav::Error::unsupported},
      {"32-bit PCM", riff({chunk("fmt ", fmtBody(1, 1, 44100, 4, 32)), chunk("data", Bytes(4, 0))}), wav::Error::unsupported},
      {"64-bit float", riff({chunk("fmt ", fmtBody(3, 1, 44100, 8, 64)), chunk("data", Bytes(8, 0))}), wav::Error::unsupported},
      {"16-bit float", riff({chunk("fmt ", fmtBody(3, 1, 44100, 2, 16)), chunk("data", twoSamples)}), wav::Error::unsupported},
      {"ADPCM", riff({chunk("fmt ", fmtBody(2, 1, 44100, 2, 16)), chunk("data", twoSamples)}), wav::Error::unsupported},
      {"extensible with a foreign GUID", riff({chunk("fmt ", extensibleBody(1, 44100, 16, 16, 1, true)), chunk("data", twoSamples)}),
       wav::Error::unsupported},
      {"extensible A-law", riff({chunk("fmt ", extensibleBody(1, 44100, 16, 16, 6)), chunk("data", twoSamples)}),
       wav::Error::unsupported},
      {"extensible valid bits above the container", riff({chunk("fmt ", extensibleBody(1, 44100, 16, 24, 1)), chunk("data", twoSamples)}),
       wav::Error::unsupported},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    wav::Audio audio;
    std::string message;
    EXPECT_EQ(parseBytes(c.file, &audio, &message), c.error) << message;
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(audio.channels.empty());
  }
}

// A file cut short anywhere is refused without reading past what is there.
TEST(WavRead, EveryTruncationOfAValidFileIsRefused) {
  const Bytes whole = riff({chunk("LIST", Bytes(3, 'x')), chunk("fmt ", extensibleBody(2, 44100, 24, 24, 1)),
                            chunk("data", pcm24({1, 2, 3, 4}))});
  wav::Audio audio;
  ASSERT_EQ(parseBytes(whole, &audio), wav::Error::none);
  for (size_t length = 0; length < whole.size(); ++length) {
    std::string message;
    EXPECT_NE(parseBytes(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)), &audio, &message),
              wav::Error::none)
        << "cut at " << length;
  }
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
