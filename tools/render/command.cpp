#include "command.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <exception>
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "curves.h"
#include "render.h"
#include "tools/standin_host/standin_host.h"
#include "wav.h"

namespace render {

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int32_t MAX_BLOCK = 1 << 20;
constexpr int32_t CURVE_POINTS = 401;
constexpr const char* LIBRARY_FILE = "Ombrelune-Arc2.sem";

const char USAGE[] =
    "usage: ombrelune-render INPUT.wav -o OUTPUT.wav [options]\n"
    "       ombrelune-render --curves OUTPUT.svg [--library PATH]\n"
    "       ombrelune-render --make-sweep OUTPUT.wav\n"
    "\n"
    "Renders the first channel of INPUT.wav through Ombrelune-Arc2 into a stereo 32-bit float\n"
    "WAV (OutLeft, OutRight) at the input's rate, including the tail the module computes\n"
    "after the input stops.\n"
    "\n"
    "  -o OUTPUT.wav        the file to write\n"
    "  --amount A|FILE.wav  Amount: a constant, or a WAV signal as long as the input (default 0)\n"
    "  --level L|FILE.wav   Level: a constant, or a WAV signal as long as the input (default 1)\n"
    "  --mode 0dB|-6dB      Mode (default 0dB)\n"
    "  --block N            block size in samples, 1 to 1048576 (default 1024)\n"
    "  --library PATH       the module library (default: Ombrelune-Arc2.sem next to this\n"
    "                       program, else in dist/)\n"
    "  --curves OUTPUT.svg  plot OutLeft and OutRight against Input for a few Amounts\n"
    "  --make-sweep OUTPUT.wav  write the test signal: a decaying sine sweep, 3 s at 44100 Hz\n"
    "  --help               this text\n";

enum class Action { render, curves, sweep, help };

struct Options {
  Action action = Action::render;
  std::string input;
  std::string output;
  std::string library;
  std::string amount = "0";
  std::string level = "1";
  int16_t mode = MODE_0DB;
  int32_t block = 1024;
};

// A whole, finite number that fits a float; nothing else.
bool parseNumber(const std::string& text, float* value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v) ||
      std::fabs(v) > std::numeric_limits<float>::max())
    return false;
  *value = static_cast<float>(v);
  return true;
}

bool parseBlock(const std::string& text, int32_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE || v < 1 || v > MAX_BLOCK) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool looksLikePath(const std::string& text) {
  if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos) return true;
  if (text.size() < 4) return false;
  std::string ending = text.substr(text.size() - 4);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".wav";
}

// Parses args into options; false with message on a bad command line.
bool parseOptions(const std::vector<std::string>& args, Options* o, std::string* message) {
  std::vector<std::string> positional;
  bool curves = false, sweep = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o->action = Action::help;
      return true;
    }
    const bool takesValue = a == "-o" || a == "--amount" || a == "--level" || a == "--mode" ||
                            a == "--block" || a == "--library" || a == "--curves" ||
                            a == "--make-sweep";
    if (!takesValue) {
      if (a.size() > 1 && a[0] == '-') {
        *message = "unknown option " + a;
        return false;
      }
      positional.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) {
      *message = a + " needs a value";
      return false;
    }
    const std::string& v = args[++i];
    if (a == "-o") {
      o->output = v;
    } else if (a == "--amount") {
      o->amount = v;
    } else if (a == "--level") {
      o->level = v;
    } else if (a == "--library") {
      o->library = v;
    } else if (a == "--curves") {
      curves = true;
      o->output = v;
    } else if (a == "--make-sweep") {
      sweep = true;
      o->output = v;
    } else if (a == "--mode") {
      if (v == "0dB") {
        o->mode = MODE_0DB;
      } else if (v == "-6dB") {
        o->mode = MODE_MINUS_6DB;
      } else {
        *message = "--mode must be 0dB or -6dB, not " + v;
        return false;
      }
    } else if (a == "--block") {
      if (!parseBlock(v, &o->block)) {
        *message = "--block needs a whole number from 1 to " + std::to_string(MAX_BLOCK) + ", not " + v;
        return false;
      }
    }
  }
  if (curves && sweep) {
    *message = "--curves and --make-sweep cannot be combined";
    return false;
  }
  if (curves || sweep) {
    o->action = curves ? Action::curves : Action::sweep;
    if (!positional.empty()) {
      *message = "unexpected argument " + positional.front();
      return false;
    }
    return true;
  }
  if (positional.size() != 1) {
    *message = positional.empty() ? "no input file given" : "more than one input file: " + positional[1];
    return false;
  }
  o->input = positional.front();
  if (o->output.empty()) {
    *message = "no output file given (-o OUTPUT.wav)";
    return false;
  }
  return true;
}

#if defined(_WIN32)
bool fileExists(const std::string& path) {
  std::FILE* f = std::fopen(standin::systemPath(path).c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}
#endif

// The library to render with: --library, else the .sem beside this program or in dist/;
// the native build, which cannot load a Windows library, uses the module linked in.
bool findLibrary(const Options& o, standin::ModuleLibrary* library, std::string* message) {
  std::string path = o.library;
  if (path.empty()) {
#if defined(_WIN32)
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string beside;
    if (n > 0 && n < MAX_PATH) {
      beside = std::string(self, n);
      const size_t slash = beside.find_last_of("\\/");
      beside = (slash == std::string::npos ? std::string() : beside.substr(0, slash + 1)) + LIBRARY_FILE;
    }
    const std::string inDist = std::string("dist/") + LIBRARY_FILE;
    if (!beside.empty() && fileExists(beside)) {
      path = beside;
    } else if (fileExists(inDist)) {
      path = inDist;
    } else {
      *message = std::string("no ") + LIBRARY_FILE + " next to the program or in dist/; give --library PATH";
      return false;
    }
#else
    *library = standin::ModuleLibrary::linked();
    return true;
#endif
  }
  *library = standin::ModuleLibrary::load(path, message);
  return library->makeModule != nullptr;
}

// Writes through a temporary file beside path, renamed over it only once complete.
class OutputFile {
public:
  explicit OutputFile(const std::string& path) : path_(path), temporary_(path + ".partial") {}
  ~OutputFile() {
    if (!committed_) std::remove(standin::systemPath(temporary_).c_str());
  }
  const std::string& temporary() const { return temporary_; }

  bool commit(std::string* message) {
    const std::string from = standin::systemPath(temporary_), to = standin::systemPath(path_);
#if defined(_WIN32)
    const bool moved = MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    const bool moved = std::rename(from.c_str(), to.c_str()) == 0;
#endif
    if (!moved) {
      *message = "cannot rename " + temporary_ + " to " + path_;
      return false;
    }
    committed_ = true;
    return true;
  }

private:
  std::string path_;
  std::string temporary_;
  bool committed_ = false;
};

// Reads a WAV and keeps its first channel.
bool readFirstChannel(const std::string& path, uint32_t* rate, std::vector<float>* samples,
                      std::string* message) {
  wav::Audio audio;
  if (wav::read(path, &audio, message) != wav::Error::none) return false;
  *rate = audio.sampleRate;
  *samples = std::move(audio.channels.front());
  return true;
}

// A control given as a number or as a WAV file matching the Input's rate and length.
bool readControl(const char* option, const std::string& text, uint32_t rate, size_t length,
                 Control* control, std::string* message) {
  float value;
  if (parseNumber(text, &value)) {
    *control = Control::of(value);
    return true;
  }
  if (!looksLikePath(text)) {
    *message = std::string(option) + " needs a number or a .wav file, not " + text;
    return false;
  }
  uint32_t signalRate;
  std::vector<float> signal;
  if (!readFirstChannel(text, &signalRate, &signal, message)) {
    *message = std::string(option) + " " + *message;
    return false;
  }
  if (signalRate != rate) {
    *message = std::string(option) + " " + text + ": sample rate " + std::to_string(signalRate) +
               " Hz differs from the input's " + std::to_string(rate) + " Hz";
    return false;
  }
  if (signal.size() != length) {
    *message = std::string(option) + " " + text + ": length " + std::to_string(signal.size()) +
               " samples differs from the input's " + std::to_string(length);
    return false;
  }
  control->constant = 0.0f;
  control->signal = std::move(signal);
  return true;
}

struct Peak {
  double value = 0;
  size_t nonFinite = 0;
};

Peak peakOf(const std::vector<float>& samples) {
  Peak p;
  for (float s : samples) {
    if (!std::isfinite(s))
      ++p.nonFinite;
    else
      p.value = std::fmax(p.value, std::fabs(static_cast<double>(s)));
  }
  return p;
}

std::string fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int renderFile(const Options& o, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  std::string message;
  Job job;
  if (!readFirstChannel(o.input, &job.sampleRate, &job.input, &message) ||
      !readControl("--amount", o.amount, job.sampleRate, job.input.size(), &job.amount, &message) ||
      !readControl("--level", o.level, job.sampleRate, job.input.size(), &job.level, &message)) {
    err << "ombrelune-render: " << message << "\n";
    return EXIT_FAILED;
  }
  standin::ModuleLibrary library;
  if (!findLibrary(o, &library, &message)) {
    err << "ombrelune-render: " << message << "\n";
    return EXIT_FAILED;
  }
  job.mode = o.mode;
  job.block = o.block;
  // A few progress lines, only for files long enough to wait for.
  if (job.input.size() > size_t{10} * job.sampleRate) {
    job.progress = [&err, quarter = 1](size_t done, size_t total) mutable {
      while (quarter < 4 && done * 4 >= total * static_cast<size_t>(quarter)) {
        err << "ombrelune-render: " << 25 * quarter << "%\n";
        ++quarter;
      }
    };
  }
  Result result;
  if (!run(library, job, &result, &message)) {
    err << "ombrelune-render: " << message << "\n";
    return EXIT_FAILED;
  }
  for (const std::string& v : result.violations)
    err << "ombrelune-render: warning: the module broke a host rule: " << v << "\n";

  OutputFile output(o.output);
  if (wav::writeFloat(output.temporary(), job.sampleRate, {result.left, result.right}, &message) !=
          wav::Error::none ||
      !output.commit(&message)) {
    err << "ombrelune-render: " << message << "\n";
    return EXIT_FAILED;
  }
  const Peak left = peakOf(result.left), right = peakOf(result.right);
  err << o.output << ": " << result.left.size() << " samples (" << job.input.size() << " + "
      << result.tail << " tail) at " << job.sampleRate << " Hz, mode "
      << (o.mode == MODE_0DB ? "0dB" : "-6dB") << ", peak L " << fixed(left.value, 4) << " R "
      << fixed(right.value, 4);
  if (left.nonFinite + right.nonFinite > 0)
    err << ", non-finite samples L " << left.nonFinite << " R " << right.nonFinite;
  err << ", " << fixed(secondsSince(started), 2) << " s\n";
  return 0;
}

int writeCurves(const Options& o, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  std::string message;
  standin::ModuleLibrary library;
  CurveSet curves;
  if (!findLibrary(o, &library, &message) || !computeCurves(library, CURVE_POINTS, &curves, &message)) {
    err << "ombrelune-render: " << message << "\n";
    return EXIT_FAILED;
  }
  const std::string svg = curvesSvg(curves);
  OutputFile output(o.output);
  std::FILE* f = std::fopen(standin::systemPath(output.temporary()).c_str(), "wb");
  bool written = f != nullptr && std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
  if (f != nullptr) written = std::fclose(f) == 0 && written;
  if (!written) {
    err << "ombrelune-render: cannot write " << output.temporary() << "\n";
    return EXIT_FAILED;
  }
  if (!output.commit(&message)) {
    err << "ombrelune-render: " << message << "\n";
    return EXIT_FAILED;
  }
  err << o.output << ": " << curves.curves.size() << " curves of " << curves.input.size()
      << " points, " << fixed(secondsSince(started), 2) << " s\n";
  return 0;
}

int writeSweep(const Options& o, std::ostream& err) {
  constexpr uint32_t rate = 44100;
  const std::vector<float> sweep = decayingSweep(rate, 3.0);
  std::string message;
  OutputFile output(o.output);
  if (wav::writeFloat(output.temporary(), rate, {sweep}, &message) != wav::Error::none ||
      !output.commit(&message)) {
    err << "ombrelune-render: " << message << "\n";
    return EXIT_FAILED;
  }
  err << o.output << ": " << sweep.size() << " samples at " << rate << " Hz\n";
  return 0;
}

int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options;
  std::string message;
  if (!parseOptions(args, &options, &message)) {
    err << "ombrelune-render: " << message << "\n" << USAGE;
    return EXIT_USAGE;
  }
  switch (options.action) {
  case Action::help: out << USAGE; return 0;
  case Action::curves: return writeCurves(options, err);
  case Action::sweep: return writeSweep(options, err);
  case Action::render: break;
  }
  return renderFile(options, err);
}

} // namespace

int commandMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return runCommand(args, out, err);
  } catch (const std::exception& e) {
    // Only memory can run out here; the output's temporary file is gone by now.
    err << "ombrelune-render: " << e.what() << "\n";
    return EXIT_FAILED;
  }
}

} // namespace render
