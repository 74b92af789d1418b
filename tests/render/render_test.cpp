// The render command, run in-process: on the Windows build through the real library file,
// natively through the module linked in. Its output is checked sample by sample against a
// plain reference of the curve, and every refusal must leave no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "host/entry.h"
#include "oversampling/oversampler.h"

#include "test_files.h"
#include "tests/support/reference.h"
#include "tools/render/command.h"
#include "tools/render/curves.h"
#include "tools/render/interrupt.h"
#include "tools/render/options.h"
#include "tools/render/wav.h"

using namespace testfiles;

namespace {

[[maybe_unused]] constexpr const char* NATIVE_LIBRARY_REFUSAL = "--library is the Windows tool's";

float expectedSample(float input, float amount, float level, bool minus6dB, bool right) {
  const reference::Pair out = reference::shape(minus6dB ? reference::Formula::minus6Db : reference::Formula::zeroDb,
                                               input, amount, level);
  return right ? out.right : out.left;
}

std::vector<std::string> libraryArguments() {
#if defined(_WIN32)
  return {"--library", OMBRELUNE_SEM_PATH};
#else
  return {};
#endif
}

struct CommandRun {
  int status;
  std::string messages;
};

CommandRun runCommand(std::vector<std::string> args) {
  const std::vector<std::string> library = libraryArguments();
  args.insert(args.begin(), library.begin(), library.end());
  std::ostringstream out, err;
  const int status = render::commandMain(args, out, err);
  return {status, err.str()};
}

void writeMono(const std::string& path, uint32_t rate, const std::vector<float>& samples) {
  ASSERT_EQ(wav::writeFloat(path, rate, {samples}, nullptr), wav::Error::none);
}

// Noise for the Input, Amount (inside the curve's range) and Level, length samples each;
// Amount and Level also as amount.wav and level.wav in folder, for the command's options.
struct Signals {
  std::vector<float> input, amount, level;
};
Signals noiseSignals(const ScratchFolder& folder, uint32_t rate, size_t length) {
  Noise noise;
  Signals s{std::vector<float>(length), std::vector<float>(length), std::vector<float>(length)};
  for (size_t i = 0; i < length; ++i) {
    s.input[i] = noise.next();
    s.amount[i] = 0.95f * noise.next();
    s.level[i] = 1.5f * noise.next();
  }
  writeMono(folder.file("amount.wav"), rate, s.amount);
  writeMono(folder.file("level.wav"), rate, s.level);
  return s;
}

struct RenderCase {
  const char* name;
  const char* mode;
  float inputPeak;  // -6dB doubles the Input, so its curve is meant for half the range
  bool amountFile;  // Amount as a WAV signal, else the constant below
  float amountConstant;
  bool levelFile;
  float levelConstant;
  int block;
};

} // namespace

TEST(RenderCommand, OutputMatchesTheCurveSampleForSample) {
  const std::vector<RenderCase> cases = {
      {"0dB, Amount and Level signals", "0dB", 1.0f, true, 0, true, 0, 256},
      {"-6dB, Amount and Level signals", "-6dB", 0.5f, true, 0, true, 0, 256},
      {"0dB, constants, one-sample blocks", "0dB", 1.0f, false, 0.6f, false, 0.8f, 1},
      {"-6dB, constant Amount, Level signal, default block", "-6dB", 0.5f, false, -0.7f, true, 0, 1024},
  };
  constexpr uint32_t rate = 32000;
  constexpr size_t length = 3001; // not a whole number of blocks
  ScratchFolder folder("render-reference");
  const auto [input, amount, level] = noiseSignals(folder, rate, length);

  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> scaled(input);
    for (float& x : scaled) x *= c.inputPeak;
    writeMono(folder.file("input.wav"), rate, scaled);
    const std::string out = folder.file("out.wav");
    const CommandRun run = runCommand(
        {folder.file("input.wav"), "--mode", c.mode, "--block", std::to_string(c.block), "--amount",
         c.amountFile ? folder.file("amount.wav") : std::to_string(c.amountConstant), "--level",
         c.levelFile ? folder.file("level.wav") : std::to_string(c.levelConstant), "-o", out});
    ASSERT_EQ(run.status, 0) << run.messages;
    EXPECT_EQ(run.messages.find("host rule"), std::string::npos) << run.messages;

    wav::Audio audio;
    std::string message;
    ASSERT_EQ(wav::read(out, &audio, &message), wav::Error::none) << message;
    EXPECT_EQ(audio.sampleRate, rate);
    ASSERT_EQ(audio.channels.size(), 2u);
    // After the Input stops the module renders one block more, then asks to sleep.
    ASSERT_EQ(audio.frames(), length + static_cast<size_t>(c.block));
    const bool minus6dB = std::string(c.mode) == "-6dB";
    const float amountConstant = std::stof(std::to_string(c.amountConstant));
    const float levelConstant = std::stof(std::to_string(c.levelConstant));
    size_t mismatches = 0;
    for (size_t i = 0; i < audio.frames(); ++i) {
      // The tail is silence with Amount and Level held at their last values, always at 0dB.
      const bool tail = i >= length;
      const size_t j = tail ? length - 1 : i;
      const float x = tail ? 0.0f : scaled[i];
      const float a = c.amountFile ? amount[j] : amountConstant;
      const float l = c.levelFile ? level[j] : levelConstant;
      const bool shaped6 = minus6dB && !tail;
      for (int side = 0; side < 2; ++side) {
        const float expected = expectedSample(x, a, l, shaped6, side == 1);
        if (bitsOf(audio.channels[side][i]) != bitsOf(expected) && ++mismatches <= 5)
          ADD_FAILURE() << (side ? "OutRight" : "OutLeft") << " sample " << i << ": " << audio.channels[side][i]
                        << ", expected " << expected << " (x " << x << ", a " << a << ", l " << l << ")";
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

// Oversampled, the output is the chain built here from its parts: the Input brought up and
// held inside the Mode's range, the curve at the high rate with Amount held over each base
// sample and Level 1, both outputs brought down times Level, and the filters' delay
// removed, the Input's end run out with the controls held. Whatever the block.
TEST(RenderCommand, OversampledOutputIsTheChainLinedUp) {
  struct Case {
    int factor;
    const char* mode;
    bool amountFile;
    bool levelFile;
    int block;
  };
  const Case cases[] = {{2, "0dB", true, true, 256}, {4, "-6dB", false, true, 1}, {8, "0dB", false, false, 1024},
                        {16, "-6dB", true, false, 100}};
  constexpr uint32_t rate = 32000;
  constexpr size_t length = 3001;
  ScratchFolder folder("render-oversampled");
  const auto [input, amount, level] = noiseSignals(folder, rate, length);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.factor << "x, " << c.mode << ", block " << c.block);
    const bool minus6dB = std::string(c.mode) == "-6dB";
    const float peak = minus6dB ? 0.5f : 1.0f;
    std::vector<float> scaled(input);
    for (float& x : scaled) x *= peak;
    writeMono(folder.file("input.wav"), rate, scaled);
    const std::string out = folder.file("out.wav");
    const CommandRun run = runCommand({folder.file("input.wav"), "--oversample", std::to_string(c.factor), "--mode",
                                       c.mode, "--block", std::to_string(c.block), "--amount",
                                       c.amountFile ? folder.file("amount.wav") : "0.7", "--level",
                                       c.levelFile ? folder.file("level.wav") : "-1.25", "-o", out});
    ASSERT_EQ(run.status, 0) << run.messages;
    EXPECT_EQ(run.messages.find("host rule"), std::string::npos) << run.messages;
    wav::Audio audio;
    std::string message;
    ASSERT_EQ(wav::read(out, &audio, &message), wav::Error::none) << message;
    ASSERT_EQ(audio.channels.size(), 2u);
    ASSERT_EQ(audio.frames(), length + static_cast<size_t>(c.block));

    // The chain, with the curve's reference in place of the library.
    oversampling::Oversampler o;
    const size_t latency = static_cast<size_t>(oversampling::Oversampler::latencyOf(c.factor));
    const size_t total = length + latency;
    ASSERT_TRUE(o.prepare(c.factor, static_cast<int32_t>(total)));
    std::vector<float> in(scaled), amounts(total), levels(total);
    in.resize(total, 0.0f);
    for (size_t i = 0; i < total; ++i) {
      const size_t j = std::min(i, length - 1);
      amounts[i] = c.amountFile ? amount[j] : 0.7f;
      levels[i] = c.levelFile ? level[j] : -1.25f;
    }
    o.up(in.data(), static_cast<int32_t>(total));
    const size_t high = total * static_cast<size_t>(c.factor);
    std::vector<float> limited(high);
    oversampling::limit(o.upsampled(), limited.data(), high, peak);
    for (size_t k = 0; k < high; ++k) {
      const float a = amounts[k / static_cast<size_t>(c.factor)];
      o.shapedLeft()[k] = expectedSample(limited[k], a, 1.0f, minus6dB, false);
      o.shapedRight()[k] = expectedSample(limited[k], a, 1.0f, minus6dB, true);
    }
    std::vector<float> left(total), right(total);
    o.down(static_cast<int32_t>(total), levels.data(), left.data(), right.data());
    size_t mismatches = 0;
    for (size_t i = 0; i < length; ++i)
      for (int side = 0; side < 2; ++side) {
        const float expected = (side ? right : left)[i + latency];
        if (bitsOf(audio.channels[side][i]) != bitsOf(expected) && ++mismatches <= 5)
          ADD_FAILURE() << (side ? "OutRight" : "OutLeft") << " sample " << i << ": " << audio.channels[side][i]
                        << ", expected " << expected;
      }
    EXPECT_EQ(mismatches, 0u);
  }
}

// The picture is drawn from what the library computes over the ramp, in both Modes.
TEST(RenderCurves, CurvesAreTheLibrarysOutputOverTheRamp) {
  standin::ModuleLibrary library;
  std::string error;
#if defined(_WIN32)
  library = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &error);
  ASSERT_NE(library.makeModule, nullptr) << error;
#else
  library = standin::ModuleLibrary::linked();
#endif
  render::CurveSet set;
  ASSERT_TRUE(render::computeCurves(library, 41, &set, &error)) << error;
  ASSERT_EQ(set.input.size(), 41u);
  EXPECT_EQ(set.input.front(), -1.0f);
  EXPECT_EQ(set.input[20], 0.0f);
  EXPECT_EQ(set.input.back(), 1.0f);
  const std::vector<float> amounts = render::curveAmounts();
  ASSERT_EQ(set.curves.size(), 2 * amounts.size());
  for (size_t n = 0; n < set.curves.size(); ++n) {
    const render::Curve& c = set.curves[n];
    EXPECT_EQ(c.mode, n < amounts.size() ? 0 : 1);
    EXPECT_EQ(c.amount, amounts[n % amounts.size()]);
    ASSERT_EQ(c.left.size(), set.input.size());
    ASSERT_EQ(c.right.size(), set.input.size());
    for (size_t i = 0; i < set.input.size(); ++i) {
      for (int side = 0; side < 2; ++side) {
        const float expected = expectedSample(set.input[i], c.amount, 1.0f, c.mode == 1, side == 1);
        const float got = side ? c.right[i] : c.left[i];
        // Past a pole both are infinite or NaN; NaN signs need not agree.
        if (std::isnan(expected))
          EXPECT_TRUE(std::isnan(got));
        else
          EXPECT_EQ(bitsOf(got), bitsOf(expected)) << "mode " << c.mode << " amount " << c.amount << " x " << set.input[i];
      }
    }
  }
  const std::string svg = render::curvesSvg(set);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

namespace {

struct RefusalCase {
  const char* name;
  std::vector<std::string> args; // "@name" stands for the file of that name in the folder
  int status;                    // 1 for a file or the library, 2 for the command line
  const char* says;              // part of the message the user reads
};

} // namespace

TEST(RenderCommand, RefusalsLeaveNoOutputBehind) {
  ScratchFolder folder("render-refusals");
  constexpr uint32_t rate = 44100;
  writeMono(folder.file("good.wav"), rate, std::vector<float>(500, 0.25f));
  writeMono(folder.file("short.wav"), rate, std::vector<float>(499, 0.25f));
  writeMono(folder.file("rate.wav"), 48000, std::vector<float>(500, 0.25f));
  writeBytes(folder.path() / "text.wav", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', '\n', '!'});
  const Bytes whole = riff({chunk("fmt ", fmtBody(1, 1, rate, 2, 16)), chunk("data", Bytes(10, 0))});
  writeBytes(folder.path() / "cut.wav", Bytes(whole.begin(), whole.begin() + 30));
  writeBytes(folder.path() / "adpcm.wav", riff({chunk("fmt ", fmtBody(2, 1, rate, 2, 16)), chunk("data", Bytes(4, 0))}));
  std::filesystem::create_directory(folder.path() / "folder.wav");
  writeMono(folder.file("other.wav"), rate, std::vector<float>(500, 0.5f));
  // Rates a 16-bit mono input may carry that no stereo output header can.
  writeBytes(folder.path() / "2^31 Hz.wav", riff({chunk("fmt ", fmtBody(1, 1, 2147483648u, 2, 16)), chunk("data", Bytes(4, 0))}));
  writeBytes(folder.path() / "2^29 Hz.wav", riff({chunk("fmt ", fmtBody(1, 1, 536870912, 2, 16)), chunk("data", Bytes(4, 0))}));
  const std::vector<std::string> prepared = folder.names();
#if defined(_WIN32)
  const int loadStatus = 1;
  const char* absentLibrary = "absent.sem: no such file";
  const char* notALibrary = "not a Windows library (no MZ header)";
  const char* noModule = "lacks the entry points getModuleProperties and makeModule";
  const char* outputIsLibrary = "same file as the --library";
  const std::string systemLibrary = "C:\\windows\\system32\\version.dll";
#else
  // The native tool has the module built in: --library is a bad command line, whatever it names.
  const int loadStatus = 2;
  const char* absentLibrary = NATIVE_LIBRARY_REFUSAL;
  const char* notALibrary = NATIVE_LIBRARY_REFUSAL;
  const char* noModule = NATIVE_LIBRARY_REFUSAL;
  const char* outputIsLibrary = NATIVE_LIBRARY_REFUSAL;
  const std::string systemLibrary = "@absent.dll";
#endif

  const std::vector<RefusalCase> cases = {
      {"missing input", {"@absent.wav", "-o", "@out.wav"}, 1, "no such file"},
      {"unreadable input", {"@folder.wav", "-o", "@out.wav"}, 1, "cannot"},
      {"not a WAV file", {"@text.wav", "-o", "@out.wav"}, 1, "RIFF/WAVE"},
      {"cut off in its header", {"@cut.wav", "-o", "@out.wav"}, 1, "cut off"},
      {"compressed format", {"@adpcm.wav", "-o", "@out.wav"}, 1, "ADPCM"},
      {"Amount signal of another length", {"@good.wav", "--amount", "@short.wav", "-o", "@out.wav"}, 1, "length"},
      {"Amount signal longer", {"@short.wav", "--amount", "@good.wav", "-o", "@out.wav"}, 1, "length"},
      {"Level signal at another rate", {"@good.wav", "--level", "@rate.wav", "-o", "@out.wav"}, 1, "sample rate"},
      {"Amount signal missing", {"@good.wav", "--amount", "@absent.wav", "-o", "@out.wav"}, 1, "no such file"},
      {"Level signal malformed", {"@good.wav", "--level", "@cut.wav", "-o", "@out.wav"}, 1, "cut off"},
      {"library that is not there", {"@good.wav", "-o", "@out.wav", "--library", "@absent.sem"}, loadStatus, absentLibrary},
      {"library that is no library", {"@good.wav", "-o", "@out.wav", "--library", "@good.wav"}, loadStatus, notALibrary},
      {"library without the module's entry points", {"@good.wav", "-o", "@out.wav", "--library", systemLibrary}, loadStatus, noModule},
      {"rate of 2^31 Hz", {"@2^31 Hz.wav", "-o", "@out.wav"}, 1, "from 1 to 2147483647 Hz"},
      {"rate whose byte rate passes 32 bits", {"@2^29 Hz.wav", "-o", "@out.wav"}, 1, "byte rate, 4294967296"},
      {"rate whose byte rate passes 32 bits in 64-bit float", {"@2^29 Hz.wav", "--float64", "-o", "@out.wav"}, 1, "byte rate"},
      {"rate too high to oversample", {"@2^29 Hz.wav", "--oversample", "2", "-o", "@out.wav"}, 1, "too high to oversample"},
      {"output is the input", {"@good.wav", "-o", "@good.wav"}, 2, "same file as the input"},
      {"output is the input by another spelling", {"@good.wav", "-o", "@./good.wav"}, 2, "same file as the input"},
      {"output is the input, in sox's order", {"@good.wav", "@good.wav"}, 2, "same file as the input"},
      {"output is the Amount file", {"@good.wav", "--amount", "@other.wav", "-o", "@other.wav"}, 2, "same file as the --amount file"},
      {"output is the Level file", {"@good.wav", "--level", "@other.wav", "-o", "@other.wav"}, 2, "same file as the --level file"},
      {"output is the library", {"@good.wav", "--library", "@other.wav", "-o", "@other.wav"}, 2, outputIsLibrary},
      {"output named as another format", {"@good.wav", "-o", "@out.flac"}, 2, "always WAV, not what its ending .flac promises"},
      {"output named as another format, in sox's order", {"@good.wav", "@out.mp3"}, 2, ".mp3"},
      {"output without an ending", {"@good.wav", "-o", "@out"}, 2, "no ending"},
      {"output that is a folder's name", {"@good.wav", "-o", "@folder.wav/"}, 2, "always WAV"},
      {"curves not named .svg", {"--curves", "@out.png"}, 2, "SVG"},
      {"sweep not named .wav", {"--make-sweep", "@sweep.aiff"}, 2, "always WAV"},
      {"output given twice", {"@good.wav", "-o", "@a.wav", "--output", "@b.wav"}, 2, "--output given twice"},
      {"output given twice, short", {"@good.wav", "-o", "@a.wav", "-o", "@b.wav"}, 2, "-o (--output) given twice"},
      {"Level given twice", {"@good.wav", "--level", "1", "--level=2", "-o", "@out.wav"}, 2, "--level given twice"},
      {"Amount given twice", {"@good.wav", "--amount", "0.1", "--amount", "0.1", "-o", "@out.wav"}, 2, "--amount given twice"},
      {"a flag given twice", {"@good.wav", "-q", "--quiet", "-o", "@out.wav"}, 2, "given twice"},
      {"bits given twice", {"@good.wav", "--bits", "16", "--bits", "16", "-o", "@out.wav"}, 2, "--bits given twice"},
      {"three files", {"@good.wav", "@other.wav", "@out.wav"}, 2, "the output goes after -o"},
      {"output in a folder that is not there", {"@good.wav", "-o", "@none/out.wav"}, 1, "cannot create"},
      {"unknown option", {"@good.wav", "--gain", "2", "-o", "@out.wav"}, 2, "unknown option --gain"},
      {"unknown option with a value", {"@good.wav", "--gain=2", "-o", "@out.wav"}, 2, "unknown option --gain"},
      {"Amount not a number", {"@good.wav", "--amount", "0.5x", "-o", "@out.wav"}, 2, "--amount"},
      {"Amount in dB", {"@good.wav", "--amount", "-6dB", "-o", "@out.wav"}, 2, "--amount"},
      {"Level not finite", {"@good.wav", "--level", "nan", "-o", "@out.wav"}, 2, "--level"},
      {"Level in dB beyond a float", {"@good.wav", "--level=800dB", "-o", "@out.wav"}, 2, "dB"},
      {"Level in bad dB", {"@good.wav", "--level", "xdB", "-o", "@out.wav"}, 2, "dB"},
      {"Amount out of float range", {"@good.wav", "--amount", "1e39", "-o", "@out.wav"}, 2, "--amount"},
      {"block of zero", {"@good.wav", "--block", "0", "-o", "@out.wav"}, 2, "--block"},
      {"negative block", {"@good.wav", "--block", "-5", "-o", "@out.wav"}, 2, "--block"},
      {"block with a unit", {"@good.wav", "--block=12x", "-o", "@out.wav"}, 2, "--block"},
      {"huge block", {"@good.wav", "--block", "99999999999", "-o", "@out.wav"}, 2, "--block"},
      {"unknown mode", {"@good.wav", "--mode", "-3dB", "-o", "@out.wav"}, 2, "--mode"},
      {"oversampling by 3", {"@good.wav", "--oversample", "3", "-o", "@out.wav"}, 2, "--oversample"},
      {"oversampling by 0", {"@good.wav", "--oversample=0", "-o", "@out.wav"}, 2, "--oversample"},
      {"oversampling by 32", {"@good.wav", "--oversample", "32", "-o", "@out.wav"}, 2, "--oversample"},
      {"oversampling by a word", {"@good.wav", "--oversample", "x4", "-o", "@out.wav"}, 2, "--oversample"},
      {"curves oversampled", {"--curves", "@out.svg", "--oversample", "2"}, 2, "--oversample"},
      {"unknown bit depth", {"@good.wav", "--bits", "20", "-o", "@out.wav"}, 2, "--bits"},
      {"two output formats", {"@good.wav", "--bits", "16", "--float64", "-o", "@out.wav"}, 2, "one output format"},
      {"a flag with a value", {"@good.wav", "--no-tail=yes", "-o", "@out.wav"}, 2, "takes no value"},
      {"no output", {"@good.wav"}, 2, "no output"},
      {"output option without a value", {"@good.wav", "-o"}, 2, "needs a value"},
      {"no input", {"-o", "@out.wav"}, 2, "no input"},
      {"two inputs", {"@good.wav", "@good.wav", "-o", "@out.wav"}, 2, "more than one input file"},
      {"an option after -- is an input", {"@good.wav", "--", "--quiet", "-o", "@out.wav"}, 2, "more than one"},
      {"curves with -o", {"--curves", "@out.svg", "-o", "@other.svg"}, 2, "-o"},
      {"curves with an option it ignores", {"--curves", "@out.svg", "--amount", "0.5"}, 2, "--amount"},
      {"curves with a stray argument", {"--curves", "@out.svg", "@good.wav"}, 2, "unexpected"},
      {"sweep with -o", {"--make-sweep", "@sweep.wav", "-o", "@other.wav"}, 2, "-o"},
      {"sweep with an option it ignores", {"--make-sweep=@sweep.wav", "--bits", "16"}, 2, "--bits"},
      {"curves and sweep", {"--curves", "@out.svg", "--make-sweep", "@sweep.wav"}, 2, "cannot be combined"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      const size_t at = a.find('@');
      args.push_back(at == std::string::npos ? a : a.substr(0, at) + folder.file(a.substr(at + 1)));
    }
    const auto before = readText(folder.path() / "good.wav") + readText(folder.path() / "other.wav");
    std::ostringstream out, err;
    // The library is named only where the case does not name one itself, nor writes the
    // sweep, which takes none.
    const bool sweep = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--make-sweep", 0) == 0; });
    if (!sweep && std::find(args.begin(), args.end(), "--library") == args.end()) {
      const std::vector<std::string> library = libraryArguments();
      args.insert(args.begin(), library.begin(), library.end());
    }
    const int status = render::commandMain(args, out, err);
    const std::string messages = err.str();
    EXPECT_EQ(status, c.status) << messages;
    EXPECT_NE(messages.find(c.says), std::string::npos) << messages;
    // One line, never the whole usage; a usage error points to --help.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    if (c.status == 2) {
      EXPECT_NE(messages.find("--help"), std::string::npos) << messages;
    }
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(folder.names(), prepared);
    // An input named as the output is left as it was.
    EXPECT_EQ(readText(folder.path() / "good.wav") + readText(folder.path() / "other.wav"), before);
  }
}

namespace {

struct AcceptedCase {
  const char* name;
  std::vector<std::string> args; // the input and output are added
  size_t frames;                 // written, for a 500-sample input
  float left0;                   // the first OutLeft sample, for an input of 0.25
};

} // namespace

// The forms the command line takes, each checked by what it renders.
TEST(RenderCommand, OptionFormsAndLevelsInDecibels) {
  ScratchFolder folder("render-options");
  writeMono(folder.file("in.wav"), 44100, std::vector<float>(500, 0.25f));
  const float minus6 = static_cast<float>(std::pow(10.0, -6.0 / 20));
  const std::vector<AcceptedCase> cases = {
      {"defaults: tail of one block", {}, 500 + 1024, 0.25f},
      {"--opt=value", {"--block=100", "--level=0.5"}, 600, 0.125f},
      {"--opt value", {"--block", "100", "--level", "0.5"}, 600, 0.125f},
      {"level in dB", {"--level", "-6dB"}, 1524, 0.25f * minus6},
      {"level in dB, lower case", {"--level=-6db"}, 1524, 0.25f * minus6},
      {"no tail", {"--no-tail"}, 500, 0.25f},
      {"quiet", {"-q", "--block", "7"}, 507, 0.25f},
      {"mode in lower case", {"--mode", "-6db", "--no-tail"}, 500, 0.25f},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back(folder.file("in.wav"));
    args.push_back("-o");
    args.push_back(folder.file("out.wav"));
    const CommandRun run = runCommand(args);
    ASSERT_EQ(run.status, 0) << run.messages;
    const bool quiet = std::find(args.begin(), args.end(), "-q") != args.end();
    EXPECT_EQ(run.messages.empty(), quiet) << run.messages;
    wav::Audio audio;
    ASSERT_EQ(wav::read(folder.file("out.wav"), &audio, nullptr), wav::Error::none);
    EXPECT_EQ(audio.frames(), c.frames);
    EXPECT_EQ(audio.channels.at(0).at(0), c.left0);
  }
  // An input whose name starts with a dash comes after --.
  writeMono(folder.file("-dash.wav"), 44100, std::vector<float>(10, 0.25f));
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(folder.path());
  const CommandRun dashed = runCommand({"-o", "dashed.wav", "--", "-dash.wav"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(dashed.status, 0) << dashed.messages;
}

namespace {

struct SummaryCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<const char*> says;    // each must appear
  std::vector<const char*> notSays; // none may appear
};

} // namespace

// The peak scan's vector path (x86) and its portable one, which other processors run, give
// the same peak and counts: for magnitudes at each edge of finite (the largest float,
// infinities, NaNs of both signs and payloads, denormals, zeros of both signs) at every
// position modulo four and in scans of every length up to the groups of four and past them.
TEST(RenderCommand, PeakScanPathsAgree) {
  std::vector<uint32_t> edges = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x3F800000u, 0xBF000000u,
                                 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7F800001u, 0xFFC00000u,
                                 0x7FC00000u, 0xFFFFFFFFu};
  Noise noise;
  for (int i = 0; i < 40; ++i) {
    const float x = 2.0f * noise.next();
    uint32_t b;
    std::memcpy(&b, &x, 4);
    edges.push_back(b);
  }
  std::vector<float> samples(edges.size());
  std::memcpy(samples.data(), edges.data(), edges.size() * 4);
  for (size_t from = 0; from < 4; ++from) {
    for (size_t count = 0; from + count <= samples.size(); ++count) {
      SCOPED_TRACE("from " + std::to_string(from) + ", " + std::to_string(count) + " samples");
      uint64_t nan[2] = {}, infinite[2] = {};
      const uint32_t vector = render::scanPeak(samples.data() + from, count, false, &nan[0], &infinite[0]);
      const uint32_t portable = render::scanPeak(samples.data() + from, count, true, &nan[1], &infinite[1]);
      EXPECT_EQ(vector, portable);
      EXPECT_EQ(nan[0], nan[1]);
      EXPECT_EQ(infinite[0], infinite[1]);
    }
  }
  // What the whole table holds, counted by hand: 4 NaN, 2 infinities, the largest float.
  uint64_t nan = 0, infinite = 0;
  EXPECT_EQ(render::scanPeak(samples.data(), samples.size(), true, &nan, &infinite), 0x7F7FFFFFu);
  EXPECT_EQ(nan, 4u);
  EXPECT_EQ(infinite, 2u);
}

// The summary gives peaks in dBFS and linear, non-finite counts, and a warning for each
// thing a user should look at.
// Where NaN comes from besides Amount ±1: an Input sample that is NaN or infinite gives NaN
// on both outputs at every Amount, 0 included, on the plain path; oversampled, the Input is
// held inside the Mode's range first, so the outputs stay finite.
TEST(RenderCommand, NonFiniteInputIsNanAtEveryAmountUnlessOversampled) {
  ScratchFolder folder("render-non-finite");
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> input = {0.25f, inf, -0.5f, -inf, 0.1f, std::numeric_limits<float>::quiet_NaN(), 0.3f};
  writeMono(folder.file("in.wav"), 48000, input);
  for (const char* mode : {"0dB", "-6dB"})
    for (const char* amount : {"0", "0.5", "-0.5", "0.99"})
      for (const char* factor : {"1", "4"}) {
        SCOPED_TRACE(std::string(mode) + ", Amount " + amount + ", factor " + factor);
        const CommandRun run = runCommand({folder.file("in.wav"), "-o", folder.file("out.wav"), "-q", "--no-tail",
                                           "--mode", mode, "--amount", amount, "--oversample", factor});
        ASSERT_EQ(run.status, 0) << run.messages;
        wav::Audio audio;
        ASSERT_EQ(wav::read(folder.file("out.wav"), &audio, nullptr), wav::Error::none);
        ASSERT_EQ(audio.frames(), input.size());
        for (const std::vector<float>& out : audio.channels)
          for (size_t i = 0; i < input.size(); ++i) {
            if (std::string(factor) != "1") {
              EXPECT_TRUE(std::isfinite(out[i])) << i;
            } else {
              EXPECT_EQ(std::isnan(out[i]), !std::isfinite(input[i])) << i << ": " << out[i];
            }
          }
      }
}

TEST(RenderCommand, SummaryPeaksAndWarnings) {
  ScratchFolder folder("render-summary");
  std::vector<float> ramp(2000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000 - 1; // -1 to 1
  writeMono(folder.file("ramp.wav"), 48000, ramp);
  writeMono(folder.file("half.wav"), 48000, std::vector<float>(2000, 0.5f));
  // Blocks of three: peaks and counts from the samples after the last group of four.
  writeMono(folder.file("three.wav"), 48000, {0.1f, -0.75f, 0.2f});
  // Two channels: only the first feeds the Input.
  ASSERT_EQ(wav::writeFloat(folder.file("two.wav"), 48000, {std::vector<float>(100, 0.5f), std::vector<float>(100, 1.0f)},
                            nullptr),
            wav::Error::none);
  // Written to a pipe: no data size.
  Bytes piped = riff({chunk("fmt ", fmtBody(1, 1, 48000, 2, 16)), chunk("data", Bytes(200, 0))});
  for (int i = 0; i < 4; ++i) piped[40 + i] = 0xFF;
  writeBytes(folder.path() / "piped.wav", piped);
  const std::vector<SummaryCase> cases = {
      {"a plain render", {"@half.wav", "--amount", "0"}, {"-6.02 dBFS (0.5)", "2000 + 1024 tail", "48000 Hz", "non-finite samples: OutLeft 0, OutRight 0"},
       {"warning", "e+"}},
      {"Amount 1: the curve's factor is infinite", {"@ramp.wav", "--amount", "1"}, {"warning: OutLeft has", "non-finite"}, {}},
      {"-6dB above half scale passes 0 dBFS", {"@ramp.wav", "--mode", "-6dB", "--amount", "0.5"},
       {"warning: OutRight passes 0 dBFS", "dBFS (187."}, {}},
      {"16 bits clip what passes full scale", {"@ramp.wav", "--level", "2", "--bits", "16"}, {"clipped", "16-bit PCM"}, {}},
      {"more channels than one", {"@two.wav"}, {"the first of its 2 channels"}, {"warning"}},
      {"pipe-written input", {"@piped.wav"}, {"warning: ", "piped.wav", "no data size", "100 frames"}, {}},
      {"no peak at all", {"@half.wav", "--level", "0"}, {"-inf dBFS (0)"}, {}},
      {"a peak outside the groups of four", {"@three.wav", "--block", "3", "--no-tail"},
       {"OutLeft -2.50 dBFS (0.75)", "non-finite samples: OutLeft 0, OutRight 0"}, {"warning"}},
      {"NaN outside the groups of four", {"@three.wav", "--block", "3", "--no-tail", "--amount", "1"},
       {"OutLeft 3 (3 NaN, 0 infinite)", "OutLeft -inf dBFS (0) over the finite samples, 3 non-finite"}, {}},
      {"Amount 1 in float: NaN written as they are, left out of the peak, said so", {"@ramp.wav", "--amount", "1"},
       {"OutLeft -inf dBFS (0) over the finite samples, 3024 non-finite", "OutLeft 3024 (3024 NaN, 0 infinite)",
        "warning: OutLeft has 3024 non-finite samples (3024 NaN, 0 infinite), written as they are"},
       {"clipped", "as 0"}},
      {"Amount 1 in 16 bits: NaN written as 0, said so", {"@ramp.wav", "--amount", "1", "--bits", "16"},
       {"OutLeft 3024 (3024 NaN, 0 infinite)", "written in 16-bit PCM as 0 (NaN)",
        // OutRight's first sample, Input -1, is 0/0 at Amount -1.
        "OutRight 1 (1 NaN, 0 infinite)", "NaN written as 0: 3025"},
       {"clipped"}},
      {"24 bits: infinities clipped to full scale, apart from NaN", {"@ramp.wav", "--mode", "-6dB", "--amount", "0.5", "--bits", "24"},
       {"OutRight 2 (0 NaN, 2 infinite)", "written in 24-bit PCM as 0 (NaN) and full scale (infinite)",
        "samples clipped to fit 24-bit PCM"},
       {"NaN written as 0"}},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a[0] == '@' ? folder.file(a.substr(1)) : a);
    args.push_back("-o");
    args.push_back(folder.file("out.wav"));
    const CommandRun run = runCommand(args);
    ASSERT_EQ(run.status, 0) << run.messages;
    for (const char* s : c.says) EXPECT_NE(run.messages.find(s), std::string::npos) << s << "\n" << run.messages;
    for (const char* s : c.notSays) EXPECT_EQ(run.messages.find(s), std::string::npos) << s << "\n" << run.messages;
  }
}

// --version: the tool's version and what the library says of itself.
TEST(RenderCommand, VersionNamesTheToolAndTheLibrary) {
  std::vector<std::string> args = libraryArguments();
  args.push_back("--version");
  std::ostringstream out, err;
  ASSERT_EQ(render::commandMain(args, out, err), 0) << err.str();
  ModuleProperties p{};
  ASSERT_EQ(getModuleProperties(0, &p), 1);
  EXPECT_EQ(out.str().rfind(std::string("ombrelune-render ") + OMBRELUNE_VERSION + "\n", 0), 0u) << out.str();
  for (const char* text : {p.name, p.identifier, p.aboutText}) EXPECT_NE(out.str().find(text), std::string::npos) << text;
  std::ostringstream helpOut, helpErr;
  ASSERT_EQ(render::commandMain({"--help"}, helpOut, helpErr), 0);
  EXPECT_NE(helpOut.str().find("Exit status"), std::string::npos);
}

// --help (and the man page made from it) offers only what this build takes: every option it
// names is one the command line accepts, and --library only where a library file is loaded.
// It fits a terminal of 80 columns.
TEST(RenderCommand, HelpOffersWhatThisBuildTakes) {
  const std::string help = render::helpText();
  // The options the usage lines and the list of options name.
  std::vector<std::string> named;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79u) << "past a terminal's 80 columns: " << line;
    const bool usage = line.rfind("usage: ", 0) == 0 || line.rfind("       ombrelune-render ", 0) == 0;
    if (!usage && line.rfind("  -", 0) != 0) continue;
    for (size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
      size_t end = at + 2;
      while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-')) ++end;
      if (end > at + 2) named.push_back(line.substr(at, end - at));
    }
  }
  ASSERT_GT(named.size(), 10u) << help;
  for (const std::string& option : named) {
    SCOPED_TRACE(option);
    render::Options options;
    std::string message;
    // With a value after it, which a flag takes as the input; the parse may still fail on
    // what is missing, but never on the option itself.
    render::parseOptions({option, "x.wav"}, &options, &message);
    EXPECT_EQ(message.find("unknown option"), std::string::npos) << message;
    EXPECT_EQ(message.find(NATIVE_LIBRARY_REFUSAL), std::string::npos) << message;
  }
  const bool offersLibrary = std::find(named.begin(), named.end(), "--library") != named.end();
#if defined(_WIN32)
  EXPECT_TRUE(offersLibrary) << help;
#else
  EXPECT_FALSE(offersLibrary) << help;
  EXPECT_EQ(help.find("library PATH"), std::string::npos) << help;
  render::Options options;
  std::string message;
  EXPECT_FALSE(render::parseOptions({"--library", "x.sem", "in.wav", "-o", "out.wav"}, &options, &message));
  EXPECT_NE(message.find(NATIVE_LIBRARY_REFUSAL), std::string::npos) << message;
#endif
}

TEST(RenderCommand, RefusalKeepsAnEarlierOutputAsItWas) {
  ScratchFolder folder("render-keeps-output");
  writeBytes(folder.path() / "cut.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a'});
  writeBytes(folder.path() / "out.wav", Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  const CommandRun run = runCommand({folder.file("cut.wav"), "-o", folder.file("out.wav")});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(readText(folder.path() / "out.wav"), "earlier");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"cut.wav", "out.wav"}));
  // A render that succeeds replaces it.
  writeMono(folder.file("in.wav"), 44100, {0.5f, -0.5f});
  const CommandRun good = runCommand({folder.file("in.wav"), "--block", "16", "-o", folder.file("out.wav")});
  ASSERT_EQ(good.status, 0) << good.messages;
  wav::Audio audio;
  ASSERT_EQ(wav::read(folder.file("out.wav"), &audio, nullptr), wav::Error::none);
  EXPECT_EQ(audio.frames(), 2u + 16u);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"cut.wav", "in.wav", "out.wav"}));
}

#if defined(_WIN32)
namespace {

struct ConsoleEventCase {
  const char* name;
  unsigned long event;
  bool waitsForCleanup; // the process ends when the handler returns
};

} // namespace

// Events that cannot be sent from outside under Wine, given to the handler directly while a
// render reads an endless pipe on standard input: each stops it, the temporary goes, and a
// handler whose return ends the process returns only after the command has cleaned up.
TEST(RenderInterrupt, ConsoleEventsStopTheRenderAndRemoveTheTemporary) {
  const ConsoleEventCase cases[] = {
      {"Ctrl-C", CTRL_C_EVENT, false},
      {"Ctrl-Break", CTRL_BREAK_EVENT, false},
      {"console closed", CTRL_CLOSE_EVENT, true},
      {"logging off", CTRL_LOGOFF_EVENT, true},
      {"shutting down", CTRL_SHUTDOWN_EVENT, true},
  };
  ScratchFolder folder("render-console-events");
  const int savedInput = _dup(0);
  ASSERT_GE(savedInput, 0);
  for (const ConsoleEventCase& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(_pipe(ends, 1 << 16, _O_BINARY), 0);
    // Standard input, closed by the case before, may be the very descriptor given.
    if (ends[0] != 0) {
      ASSERT_EQ(_dup2(ends[0], 0), 0);
      _close(ends[0]);
    }
    // msvcrt's fflush of an input stream drops what it holds of the case before.
    std::fflush(stdin);
    std::clearerr(stdin);
    std::atomic<bool> finished{false};
    CommandRun run{};
    std::thread command([&] {
      run = runCommand({"-", "-o", folder.file("out.wav")});
      finished.store(true);
      _close(0); // a write the feeding below is blocked in fails
    });
    const Bytes header = riff({chunk("fmt ", fmtBody(1, 1, 44100, 2, 16))});
    Bytes start(header.begin(), header.end());
    putText(start, "data");
    put32(start, 0xFFFFFFFF);
    EXPECT_EQ(_write(ends[1], start.data(), static_cast<unsigned>(start.size())), static_cast<int>(start.size()));
    const std::vector<uint8_t> silence(1 << 14, 0);
    auto feed = [&] { return _write(ends[1], silence.data(), static_cast<unsigned>(silence.size())) > 0; };
    auto temporaries = [&] {
      size_t n = 0;
      for (const std::string& name : folder.names()) n += name.find(".partial") != std::string::npos;
      return n;
    };
    // No fatal assertion from here until the threads are joined.
    for (int i = 0; i < 10000 && temporaries() == 0 && feed(); ++i) {
    }
    EXPECT_EQ(temporaries(), 1u);
    bool finishedFirst = false;
    int answer = 0;
    std::thread handler([&] {
      answer = render::onConsoleControl(c.event);
      finishedFirst = finished.load();
    });
    // The render stops at its next block: feed it until it has.
    while (!finished.load() && feed()) {
    }
    handler.join();
    command.join();
    _close(ends[1]);
    EXPECT_EQ(answer, TRUE);
    if (c.waitsForCleanup) {
      EXPECT_TRUE(finishedFirst);
    }
    EXPECT_EQ(run.status, render::EXIT_INTERRUPTED) << run.messages;
    EXPECT_NE(run.messages.find("interrupted"), std::string::npos) << run.messages;
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
  }
  _dup2(savedInput, 0);
  _close(savedInput);
  // Any other event is left to the next handler.
  EXPECT_EQ(render::onConsoleControl(0x1234), FALSE);
}
#endif
