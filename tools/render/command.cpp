#include "command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

#include "curves.h"
#include "options.h"
#include "render.h"
#include "tools/common/files.h"
#include "wav.h"

namespace render {

namespace {

constexpr int32_t CURVE_POINTS = 401;
constexpr uint32_t SWEEP_RATE = 44100;
constexpr double SWEEP_SECONDS = 3.0;
[[maybe_unused]] constexpr const char* LIBRARY_FILE = "Ombrelune-Arc2.sem"; // loaded on Windows only
constexpr const char* PROGRAM = "ombrelune-render";

std::atomic<int> stopRequested{0};
std::atomic<int> running{0}; // commands under way, their cleanup included

// ---- Library ----------------------------------------------------------------------------

// The library to render with: --library, else the .sem beside this program or in dist/;
// the native build, which takes no --library, uses the module linked in.
bool findLibrary(const Options& o, standin::ModuleLibrary* library, std::string* path, std::string* message) {
  *path = o.library;
  if (path->empty()) {
#if defined(_WIN32)
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    std::string beside;
    if (n > 0 && n < self.size()) {
      beside = files::utf8(self.substr(0, n));
      const size_t slash = beside.find_last_of("\\/");
      beside = (slash == std::string::npos ? std::string() : beside.substr(0, slash + 1)) + LIBRARY_FILE;
    }
    const std::string inDist = std::string("dist/") + LIBRARY_FILE;
    if (!beside.empty() && files::isRegularFile(beside)) {
      *path = beside;
    } else if (files::isRegularFile(inDist)) {
      *path = inDist;
    } else {
      *message = std::string("no ") + LIBRARY_FILE + " next to the program or in dist/; give --library PATH";
      return false;
    }
#else
    *library = standin::ModuleLibrary::linked();
    *path = "the module linked into this program";
    return true;
#endif
  }
  *library = standin::ModuleLibrary::load(*path, message);
  return library->makeModule != nullptr;
}

// ---- Output -----------------------------------------------------------------------------

// The output as messages name it.
std::string outputName(const std::string& path) { return path == "-" ? "standard output" : path; }
std::string outputName(const Options& o) { return outputName(o.output); }

// The output may be no file the render reads: renamed over it, it would replace the input.
// Compared by identity, so that links, other spellings and other drive letters are caught.
bool outputIsNoInput(const Options& o, std::string* message) {
  files::Identity output;
  if (!(o.output == "-" ? files::identify(stdout, &output) : files::identify(o.output, &output))) return true;
  const struct {
    const char* what;
    const std::string& path;
  } inputs[] = {{"the input", o.input}, {"the --amount file", o.amount.path},
                {"the --level file", o.level.path}, {"the --library", o.library}};
  for (const auto& in : inputs) {
    files::Identity identity;
    if (in.path.empty() || !(in.path == "-" ? files::identify(stdin, &identity) : files::identify(in.path, &identity)))
      continue;
    if (files::sameFile(identity, output)) {
      *message = outputName(o) + " is the same file as " + in.what + " " +
                 (in.path == "-" ? std::string("(standard input)") : in.path) + "; write the output to another name";
      return false;
    }
  }
  return true;
}

// What a failed write of the output named says, with the system's reason.
std::string writeFailed(const std::string& name) {
  return name + ": write failed (" + std::strerror(errno) + ")";
}

// Where an output goes. A file is written under a temporary name of its own beside it
// (files::createTemporary) and renamed over it only once complete, so that no failure, no
// signal and no second render to the same name leaves a part or mixes two; standard output
// and devices (/dev/null, NUL) are written in place.
class Output {
public:
  explicit Output(const std::string& path) : path_(path) {}
  ~Output() { abandon(); }

  bool open(std::string* message) {
    if (path_ == "-") {
      files::setBinary(stdout);
      file_ = stdout;
      return true;
    }
    direct_ = files::isDevice(path_);
    errno = 0;
    if (direct_) {
      file_ = files::open(path_, "wb");
    } else if (files::createTemporary(path_, &temporary_)) {
      file_ = temporary_.file;
    }
    if (file_ == nullptr) {
      *message = path_ + ": cannot create " + (direct_ ? "" : "a file beside it ") + "(" + std::strerror(errno) + ")";
      return false;
    }
    // Large writes: a block's few kilobytes at a time cost a system call each.
    std::setvbuf(file_, nullptr, _IOFBF, WRITE_BUFFER);
    return true;
  }
  std::FILE* file() const { return file_; }
  wav::Sink sink() const { return wav::Sink{file_, path_ != "-" ? !direct_ : files::isSeekableFile(stdout)}; }
  std::string name() const { return outputName(path_); }

  bool commit(std::string* message) {
    if (path_ == "-") {
      file_ = nullptr;
      if (std::fflush(stdout) != 0) {
        *message = writeFailed(name());
        return false;
      }
      return true;
    }
    const bool kept = direct_ || files::keep(temporary_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!kept || !closed) {
      *message = writeFailed(name());
      abandon();
      return false;
    }
    if (!direct_ && !files::rename(temporary_.name, path_)) {
      *message = "cannot rename " + temporary_.name + " to " + path_ + " (" + files::lastError() + ")";
      abandon();
      return false;
    }
    committed_ = true;
    return true;
  }

  // Removes what was written; an earlier file of the same name stays as it was.
  void abandon() {
    if (path_ == "-") return;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    // A temporary the system removes on closing is gone; its name may be another's by now.
    if (!committed_ && !direct_ && !temporary_.name.empty() && !temporary_.removedOnClose)
      files::remove(temporary_.name);
    temporary_.name.clear();
  }

private:
  static constexpr size_t WRITE_BUFFER = size_t{1} << 20;
  std::string path_;
  std::FILE* file_ = nullptr;
  files::Temporary temporary_;
  bool direct_ = false;
  bool committed_ = false;
};

// ---- Messages ---------------------------------------------------------------------------

std::string fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

std::string clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Worked on the bits: a float's magnitude bits order as its magnitude, and those from the
// infinity's up are not finite. With SSE2 four samples at a time.
uint32_t scanPeak(const float* samples, size_t count, bool portable, uint64_t* nan, uint64_t* infinite) {
  uint32_t peakBits = 0;
  size_t i = 0;
#if defined(__SSE2__)
  if (!portable) {
    const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF), infinity = _mm_set1_epi32(0x7F800000);
    __m128i top = _mm_setzero_si128(), nans = _mm_setzero_si128(), infinities = _mm_setzero_si128();
    // Lane counts stay far below 2^31 within a call: count is a block.
    for (; i + 4 <= count; i += 4) {
      const __m128i bits = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), magnitude);
      const __m128i finite = _mm_cmplt_epi32(bits, infinity);
      nans = _mm_sub_epi32(nans, _mm_cmpgt_epi32(bits, infinity));
      infinities = _mm_sub_epi32(infinities, _mm_cmpeq_epi32(bits, infinity));
      const __m128i candidate = _mm_and_si128(bits, finite);
      const __m128i greater = _mm_cmpgt_epi32(candidate, top);
      top = _mm_or_si128(_mm_and_si128(greater, candidate), _mm_andnot_si128(greater, top));
    }
    alignas(16) uint32_t lanes[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), top);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), nans);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), infinities);
    for (int lane = 0; lane < 4; ++lane) {
      peakBits = std::max(peakBits, lanes[0][lane]);
      *nan += lanes[1][lane];
      *infinite += lanes[2][lane];
    }
  }
#else
  (void)portable;
#endif
  for (; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, 4);
    bits &= 0x7FFFFFFF;
    if (bits > 0x7F800000) ++*nan;
    else if (bits == 0x7F800000) ++*infinite;
    else peakBits = std::max(peakBits, bits);
  }
  return peakBits;
}

namespace {

// The peak of a channel in dBFS and linear, over its finite samples, and its NaN and
// infinite samples.
struct Peak {
  double value = 0;
  uint64_t nan = 0;
  uint64_t infinite = 0;

  uint64_t nonFinite() const { return nan + infinite; }

  void add(const float* samples, size_t count) {
    const uint32_t peakBits = scanPeak(samples, count, false, &nan, &infinite);
    float peak;
    std::memcpy(&peak, &peakBits, 4);
    value = std::max(value, static_cast<double>(peak));
  }
  // The peak, and what it leaves out.
  std::string text() const {
    char linear[32];
    std::snprintf(linear, sizeof linear, "%.6g", value);
    char db[32] = "-inf";
    if (value > 0) std::snprintf(db, sizeof db, "%+.2f", 20 * std::log10(value));
    std::string text = std::string(db) + " dBFS (" + linear + ")";
    if (nonFinite() > 0) text += " over the finite samples, " + std::to_string(nonFinite()) + " non-finite";
    return text;
  }
  // "(N NaN, M infinite)", the kinds of the non-finite samples.
  std::string kinds() const {
    std::string text = "(";
    text += std::to_string(nan) + " NaN, " + std::to_string(infinite) + " infinite)";
    return text;
  }
  std::string nonFiniteText() const {
    std::string text = std::to_string(nonFinite());
    if (nonFinite() > 0) text += ' ' + kinds();
    return text;
  }
};

// A line that updates in place on a terminal: percent, elapsed and an estimate.
class Progress {
public:
  Progress(std::ostream& err, bool enabled, uint64_t total, uint32_t rate)
      : err_(err), enabled_(enabled && (total == 0 || total > rate)), total_(total), rate_(rate),
        start_(std::chrono::steady_clock::now()), last_(start_) {}

  void update(uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first line once a second of audio is done, then a few a second.
    if (shown_ > 0 ? now - last_ < std::chrono::milliseconds(250) : done < rate_) return;
    last_ = now;
    const double elapsed = secondsSince(start_);
    std::string line;
    if (total_ > 0) {
      const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
      line = fixed(100 * part, 0) + "%, " + clock(elapsed) + " elapsed";
      if (part > 0) line += ", about " + clock(elapsed / part - elapsed) + " left";
    } else {
      line = clock(static_cast<double>(done) / rate_) + " of audio, " + clock(elapsed) + " elapsed";
    }
    line = "ombrelune-render: " + line;
    const size_t width = std::max(line.size(), shown_);
    err_ << "\r" << line << std::string(width - line.size(), ' ') << std::flush;
    shown_ = line.size();
  }
  void clear() {
    if (shown_ == 0) return;
    err_ << "\r" << std::string(shown_, ' ') << "\r" << std::flush;
    shown_ = 0;
  }

private:
  std::ostream& err_;
  bool enabled_;
  uint64_t total_;
  uint32_t rate_;
  std::chrono::steady_clock::time_point start_, last_;
  size_t shown_ = 0;
};

// ---- Rendering --------------------------------------------------------------------------

// Amount or Level while rendering: a constant, or a WAV read in step with the Input.
struct ControlStream {
  const char* option;
  ControlSource source;
  wav::Reader reader;
  float last = 0.0f; // the last sample given, held through the tail

  bool isFile() const { return !source.path.empty(); }

  bool open(const wav::Reader& input, std::string* message) {
    if (!isFile()) {
      last = source.value;
      return true;
    }
    std::string detail;
    if (reader.open(source.path, &detail) != wav::Error::none) {
      *message = std::string(option) + " " + detail;
      return false;
    }
    const uint32_t rate = reader.format().sampleRate, inputRate = input.format().sampleRate;
    if (rate != inputRate) {
      *message = std::string(option) + " " + source.path + ": sample rate " + std::to_string(rate) +
                 " Hz differs from the input's " + std::to_string(inputRate) + " Hz";
      return false;
    }
    if (reader.lengthKnown() && input.lengthKnown() && reader.knownFrames() != input.knownFrames()) {
      *message = lengthText(reader.knownFrames(), input.knownFrames());
      return false;
    }
    return true;
  }

  std::string lengthText(uint64_t length, uint64_t inputLength) const {
    return std::string(option) + " " + source.path + ": length " + std::to_string(length) +
           " samples differs from the input's " + std::to_string(inputLength);
  }

  // Fills count samples; false when the file ends first or fails.
  bool fill(float* out, size_t count, std::string* message) {
    if (!isFile()) {
      std::fill_n(out, count, source.value);
      return true;
    }
    const size_t got = reader.read(out, count, true);
    if (got > 0) last = out[got - 1];
    if (reader.failed()) {
      *message = std::string(option) + " " + source.path + ": read error";
      return false;
    }
    if (got < count) {
      *message = std::string(option) + " " + source.path + ": length " + std::to_string(reader.framesRead()) +
                 " samples is shorter than the input's";
      return false;
    }
    return true;
  }

  // Once the Input has ended: the file must end there too.
  bool endsWith(uint64_t inputLength, std::string* message) {
    if (!isFile()) return true;
    float extra;
    if (reader.read(&extra, 1, true) > 0) {
      *message = std::string(option) + " " + source.path + ": longer than the input's " +
                 std::to_string(inputLength) + " samples";
      return false;
    }
    return true;
  }
};

int fail(std::ostream& err, const std::string& message, int status = EXIT_FAILED) {
  err << PROGRAM << ": " << message << "\n";
  return status;
}

int interrupted(std::ostream& err, Progress& progress) {
  progress.clear();
  return fail(err, "interrupted; nothing written", EXIT_INTERRUPTED);
}

int renderFile(const Options& o, std::ostream& err, bool errIsTerminal) {
  const auto started = std::chrono::steady_clock::now();
  std::string message;
  wav::Reader input;
  if (input.open(o.input, &message) != wav::Error::none) return fail(err, message);
  const wav::Format format = input.format();
  ControlStream amount{"--amount", o.amount, {}, 0.0f};
  ControlStream level{"--level", o.level, {}, 0.0f};
  if (!amount.open(input, &message) || !level.open(input, &message)) return fail(err, message);

  standin::ModuleLibrary library;
  std::string libraryPath;
  if (!findLibrary(o, &library, &libraryPath, &message)) return fail(err, message);
  if (o.oversample > 1 && o.block > MAX_BLOCK / o.oversample)
    return fail(err, "--block " + std::to_string(o.block) + " is too long to oversample " + std::to_string(o.oversample) +
                         " times; at most " + std::to_string(MAX_BLOCK / o.oversample));
  if (o.oversample > 1 && format.sampleRate > UINT32_MAX / 16)
    return fail(err, "a rate of " + std::to_string(format.sampleRate) + " Hz is too high to oversample; at most " +
                         std::to_string(UINT32_MAX / 16) + " Hz");
  Session session(library, format.sampleRate, o.block, o.mode, o.oversample);
  session.blendWith(o.mix / 100.0f, o.autoGain ? 1.0f : 0.0f);
  if (!session.alive()) return fail(err, "the library refused to make an instance");
  const size_t block = session.block();

  // A header that cannot hold the rate is refused before anything is written.
  if (!wav::headerFits(o.encoding, 2, format.sampleRate, &message)) return fail(err, outputName(o) + ": " + message);
  Output output(o.output);
  wav::Writer writer;
  std::string detail;
  if (!output.open(&message)) return fail(err, message);
  if (writer.begin(output.sink(), o.encoding, 2, format.sampleRate, &detail) != wav::Error::none)
    return fail(err, output.name() + ": " + detail);

  Progress progress(err, errIsTerminal && !o.quiet, input.lengthKnown() ? input.knownFrames() : 0,
                    format.sampleRate);
  // From here on a failure first clears the progress line; one that a signal caused (a
  // read or write it cut short) is the interruption.
  auto failed = [&](const std::string& text) {
    if (stopRequested.load() != 0) return interrupted(err, progress);
    progress.clear();
    return fail(err, text);
  };
  Peak left, right;
  auto emit = [&](size_t count) {
    if (count == 0) return true; // oversampled, the first blocks may give none
    const float* l = session.left();
    const float* r = session.right();
    left.add(l, count);
    right.add(r, count);
    return writer.writeStereo(l, r, count, &detail) == wav::Error::none;
  };

  uint64_t length = 0;
  for (;;) {
    const size_t count = input.read(session.input(), block, true);
    // A signal may have cut a read short; it is no read error.
    if (stopRequested.load() != 0) return interrupted(err, progress);
    if (input.failed())
      return failed((o.input == "-" ? std::string("standard input") : o.input) + ": read error (" +
                    std::strerror(errno) + ")");
    if (count == 0) break;
    if (!amount.fill(session.amount(), count, &message) || !level.fill(session.level(), count, &message))
      return failed(message);
    session.run(count);
    length += count;
    if (!emit(session.ready())) return failed(output.name() + ": " + detail);
    progress.update(length);
    if (count < block) break;
  }
  if (!amount.endsWith(length, &message) || !level.endsWith(length, &message)) return failed(message);
  if (session.factor() > 1) {
    session.finishInput(amount.last, level.last);
    if (!emit(session.ready())) return failed(output.name() + ": " + detail);
  }

  if (o.tail) {
    session.stopInput(amount.last, level.last);
    message.clear();
    while (session.runTail(&message))
      if (!emit(session.ready())) return failed(output.name() + ": " + detail);
    if (!message.empty()) return failed(message);
  }
  const std::vector<std::string> violations = session.close();
  if (stopRequested.load() != 0) return interrupted(err, progress);
  if (writer.finish(&detail) != wav::Error::none) return failed(output.name() + ": " + detail);
  if (!output.commit(&message)) return failed(message);
  progress.clear();

  std::vector<std::string> warnings = input.warnings();
  for (ControlStream* c : {&amount, &level})
    if (c->isFile())
      for (const std::string& w : c->reader.warnings()) warnings.push_back(std::string(c->option) + " " + w);
  for (const std::string& v : violations) warnings.push_back("the module broke a host rule: " + v);
  const Peak* peaks[2] = {&left, &right};
  const char* names[2] = {"OutLeft", "OutRight"};
  const bool integer = o.encoding != wav::Encoding::float32 && o.encoding != wav::Encoding::float64;
  for (int side = 0; side < 2; ++side) {
    const Peak& p = *peaks[side];
    if (p.value > 1.0) warnings.push_back(std::string(names[side]) + " passes 0 dBFS: peak " + p.text());
    if (p.nonFinite() > 0)
      warnings.push_back(std::string(names[side]) + " has " + std::to_string(p.nonFinite()) + " non-finite samples " +
                         p.kinds() +
                         (integer ? std::string(", written in ") + wav::describe(o.encoding) +
                                        " as 0 (NaN) and full scale (infinite)"
                                  : std::string(", written as they are")));
  }
  if (writer.clipped() > 0)
    warnings.push_back(std::to_string(writer.clipped()) + " samples clipped to fit " + wav::describe(o.encoding) +
                       (writer.zeroed() > 0 ? ", and " + std::to_string(writer.zeroed()) + " NaN written as 0" : ""));

  if (!o.quiet) {
    err << output.name() << ": " << writer.frames() << " samples (" << length << " + " << session.tail()
        << " tail) at " << format.sampleRate << " Hz, stereo " << wav::describe(o.encoding)
        << (writer.isRf64() ? " (RF64)" : "") << ", mode " << (o.mode == MODE_0DB ? "0dB" : "-6dB") << "\n";
    if (o.oversample > 1)
      err << "  oversampled " << o.oversample << "x; its delay of " << oversampling::Oversampler::latencyOf(o.oversample)
          << " samples removed\n";
    if (format.channels > 1)
      err << "  input: " << wav::describe(format.encoding) << ", the first of its " << format.channels
          << " channels feeds Input\n";
    err << "  peak: OutLeft " << left.text() << ", OutRight " << right.text() << "\n";
    err << "  non-finite samples: OutLeft " << left.nonFiniteText() << ", OutRight " << right.nonFiniteText() << "\n";
    if (writer.clipped() > 0) err << "  clipped: " << writer.clipped() << "\n";
    if (writer.zeroed() > 0) err << "  NaN written as 0: " << writer.zeroed() << "\n";
  }
  for (const std::string& w : warnings) err << PROGRAM << ": warning: " << w << "\n";
  if (!o.quiet) {
    err << "  " << fixed(secondsSince(started), 2) << " s";
    const uint64_t memory = files::peakMemory();
    if (memory > 0) err << ", peak memory " << fixed(static_cast<double>(memory) / (1 << 20), 1) << " MB";
    err << "\n";
  }
  return EXIT_DONE;
}

int writeCurves(const Options& o, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  std::string message, libraryPath;
  standin::ModuleLibrary library;
  CurveSet curves;
  if (!findLibrary(o, &library, &libraryPath, &message) ||
      !computeCurves(library, CURVE_POINTS, &curves, &message))
    return fail(err, message);
  const std::string svg = curvesSvg(curves);
  Output output(o.output);
  if (!output.open(&message)) return fail(err, message);
  if (std::fwrite(svg.data(), 1, svg.size(), output.file()) != svg.size())
    return fail(err, writeFailed(output.name()));
  if (!output.commit(&message)) return fail(err, message);
  if (!o.quiet)
    err << output.name() << ": " << curves.curves.size() << " curves of " << curves.input.size() << " points, "
        << fixed(secondsSince(started), 2) << " s\n";
  return EXIT_DONE;
}

int writeSweep(const Options& o, std::ostream& err) {
  const std::vector<float> sweep = decayingSweep(SWEEP_RATE, SWEEP_SECONDS);
  std::string message;
  Output output(o.output);
  wav::Writer writer;
  if (!output.open(&message)) return fail(err, message);
  if (writer.begin(output.sink(), wav::Encoding::float32, 1, SWEEP_RATE, &message) != wav::Error::none ||
      writer.write(sweep.data(), sweep.size(), &message) != wav::Error::none ||
      writer.finish(&message) != wav::Error::none)
    return fail(err, output.name() + ": " + message);
  if (!output.commit(&message)) return fail(err, message);
  if (!o.quiet) err << output.name() << ": " << sweep.size() << " samples at " << SWEEP_RATE << " Hz\n";
  return EXIT_DONE;
}

int printVersion(const Options& o, std::ostream& out, std::ostream& err) {
  out << PROGRAM << " " << OMBRELUNE_VERSION << "\n";
  standin::ModuleLibrary library;
  std::string message, path;
  if (!findLibrary(o, &library, &path, &message)) return fail(err, message);
  ModuleProperties properties{};
  if (library.getModuleProperties(0, &properties) != 1 || properties.name == nullptr)
    return fail(err, path + ": getModuleProperties gave no module");
  auto text = [](const char* t) { return t ? std::string(t) : std::string("(none)"); };
  out << "library: " << path << "\n"
      << "  name: " << text(properties.name) << "\n"
      << "  identifier: " << text(properties.identifier) << "\n"
      << "  about: " << text(properties.aboutText) << "\n";
  return EXIT_DONE;
}

int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  Options options;
  std::string message;
  if (!parseOptions(args, &options, &message))
    return fail(err, message + " (try " + PROGRAM + " --help)", EXIT_USAGE);
  switch (options.action) {
  case Action::help: out << helpText(); return EXIT_DONE;
  case Action::version: return printVersion(options, out, err);
  case Action::curves: return writeCurves(options, err);
  case Action::sweep: return writeSweep(options, err);
  case Action::render: break;
  }
  if (!outputIsNoInput(options, &message)) return fail(err, message + " (try " + PROGRAM + " --help)", EXIT_USAGE);
  return renderFile(options, err, errIsTerminal);
}

} // namespace

void requestStop() { stopRequested.store(1); }

bool awaitStopped(unsigned milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (running.load() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int commandMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  stopRequested.store(0);
  running.fetch_add(1);
  int status;
  try {
    status = runCommand(args, out, err, errIsTerminal);
  } catch (const std::exception& e) {
    // Only memory can run out here; the output's temporary file is gone by now.
    err << PROGRAM << ": " << e.what() << "\n";
    status = EXIT_FAILED;
  }
  err.flush();
  running.fetch_sub(1);
  return status;
}

} // namespace render
