#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tools/common/files.h"
#include "waveshaper/decibels.h"

namespace render {

namespace {

// Only the Windows tool loads the module from a library file; the others have it built in.
#if defined(_WIN32)
#define CURVES_LIBRARY " [--library PATH]"
#define LIBRARY_OPTION                                                          \
  "  --library PATH          the module library (default: beside this program,\n" \
  "                          else dist/)\n"
#else
#define CURVES_LIBRARY ""
#define LIBRARY_OPTION ""
#endif

// Within 79 columns, as a terminal shows it; the man page is made from it.
const char HELP[] =
    "usage: ombrelune-render INPUT.wav -o OUTPUT.wav [options]\n"
    "       ombrelune-render INPUT.wav OUTPUT.wav [options]\n"
    "       ombrelune-render --curves OUTPUT.svg" CURVES_LIBRARY "\n"
    "       ombrelune-render --make-sweep OUTPUT.wav\n"
    "\n"
    "Shapes the first channel of INPUT through Ombrelune-Arc2 into a stereo WAV\n"
    "(OutLeft, OutRight) at the input's rate, followed by the tail the module\n"
    "computes after the input stops. \"-\" is standard input or output.\n"
    "\n"
    "  -o, --output FILE       the WAV to write (.wav, .wave or .rf64), or - for\n"
    "                          a pipe\n"
    "  --amount A|FILE.wav     Amount: a number, or a WAV as long as the input\n"
    "                          (default 0)\n"
    "  --level L|LdB|FILE.wav  Level: a number, in dB (-6dB), or a WAV (default 1)\n"
    "  --mode 0dB|-6dB         Mode (default 0dB)\n"
    "  --bits 16|24|32         write integer PCM, clipped at full scale, NaN as 0\n"
    "                          (default 32-bit float)\n"
    "  --float64               write 64-bit float\n"
    "  --no-tail               end with the input, without the tail\n"
    "  --block N               samples per block, 1 to 1048576 (default 1024)\n"
    "  --oversample N          run the module at N times the rate: 1, 2, 4, 8 or\n"
    "                          16 (default 1)\n"
    "  --mix PERCENT           the shaped signal's share, 0 to 100; the rest is\n"
    "                          the Input, in phase (default 100)\n"
    "  --auto-gain             bring the output Amount makes louder back to the\n"
    "                          Input's loudness\n"
    LIBRARY_OPTION
    "  -q, --quiet             no progress line and no summary\n"
    "  --curves FILE.svg       plot OutLeft and OutRight against Input instead\n"
    "  --make-sweep FILE.wav   write the demonstration's test signal, 3 s at\n"
    "                          44100 Hz\n"
    "  --help, --version\n"
    "Options take their value as --opt VALUE or --opt=VALUE, each at most once;\n"
    "-- ends the options. The output is written beside itself under\n"
    "OUTPUT.XXXXXXXX.partial and renamed when complete; it may be none of the\n"
    "files read.\n"
    "\n"
    "Examples:\n"
    "  ombrelune-render in.wav --amount 0.5 -o out.wav\n"
    "  ombrelune-render in.wav --amount lfo.wav --level -6dB --mode -6dB \\\n"
    "    --bits 24 -o out.wav\n"
    "  sox in.flac -t wav - | ombrelune-render - --amount 0.3 -o - |\n"
    "    sox -t wav - out.flac\n"
    "\n"
    "Exit status: 0 done, 1 a file or the library failed, 2 bad command line,\n"
    "130 interrupted.\n";

// A whole, finite number that fits a float; nothing else.
bool parseNumber(const std::string& text, double* value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v) ||
      std::fabs(v) > std::numeric_limits<float>::max())
    return false;
  *value = v;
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

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool looksLikePath(const std::string& text) {
  return text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
         endsWith(lower(text), ".wav") || files::isRegularFile(text);
}

// A number, a level in dB where allowed, or a WAV file.
bool parseControl(const std::string& option, const std::string& text, bool decibels, ControlSource* source,
                  std::string* message) {
  double v;
  if (parseNumber(text, &v)) {
    *source = ControlSource{"", static_cast<float>(v)};
    return true;
  }
  if (decibels && endsWith(lower(text), "db")) {
    std::string number = text.substr(0, text.size() - 2);
    while (!number.empty() && number.back() == ' ') number.pop_back();
    const double gain = parseNumber(number, &v) ? decibels::linearGain(v) : NAN;
    if (std::isfinite(gain) && gain <= std::numeric_limits<float>::max()) {
      *source = ControlSource{"", static_cast<float>(gain)};
      return true;
    }
    *message = option + " needs a level in dB such as -6dB, not " + text;
    return false;
  }
  if (looksLikePath(text) && text != "-") {
    *source = ControlSource{text, 0.0f};
    return true;
  }
  *message = option + " needs a finite number" + (decibels ? ", a level in dB" : "") + " or a WAV file, not " + text;
  return false;
}

const char* const WAV_ENDINGS[] = {".wav", ".wave", ".rf64", nullptr};
const char* const SVG_ENDINGS[] = {".svg", nullptr};

// The tool writes only WAV (and the curves only SVG): a name that promises another format
// is refused rather than filled with bytes its readers would not expect. Standard output
// and devices have no name to keep.
bool checkOutputName(const std::string& path, const char* const* endings, std::string* message) {
  if (path == "-" || files::isDevice(path)) return true;
  const std::string name = lower(path);
  for (const char* const* e = endings; *e != nullptr; ++e)
    if (endsWith(name, *e) && name.size() > std::strlen(*e) && name[name.size() - std::strlen(*e) - 1] != '/')
      return true;
  if (endings == SVG_ENDINGS) {
    *message = path + ": the curves are drawn as SVG; name the file .svg";
    return false;
  }
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  *message = path + ": the output is always WAV, " +
             (hasEnding ? "not what its ending " + path.substr(dot) + " promises" : std::string("and the name has no ending")) +
             "; name it .wav (or .wave, .rf64), or convert through a pipe: -o - | sox -t wav - " + path;
  return false;
}

// What the options say while they are read; the files of --curves and --make-sweep are
// checked once all are in.
struct Parsed {
  Options* options;
  std::string curves, sweep;
};

// Takes one option's value (empty for a flag); false with the message when it is bad.
typedef bool (*Apply)(const char* name, const std::string& value, Parsed* p, std::string* message);

struct OptionRow {
  const char* name;
  const char* alias; // a short form, or null
  bool takesValue;
  Apply apply;
};

bool applyOutput(const char*, const std::string& value, Parsed* p, std::string*) {
  p->options->output = value;
  return true;
}

bool applyAmount(const char* name, const std::string& value, Parsed* p, std::string* message) {
  return parseControl(name, value, false, &p->options->amount, message);
}

bool applyLevel(const char* name, const std::string& value, Parsed* p, std::string* message) {
  return parseControl(name, value, true, &p->options->level, message);
}

bool applyMode(const char*, const std::string& value, Parsed* p, std::string* message) {
  if (lower(value) == "0db") {
    p->options->mode = MODE_0DB;
  } else if (lower(value) == "-6db") {
    p->options->mode = MODE_MINUS_6DB;
  } else {
    *message = "--mode must be 0dB or -6dB, not " + value;
    return false;
  }
  return true;
}

bool applyBlock(const char*, const std::string& value, Parsed* p, std::string* message) {
  if (parseBlock(value, &p->options->block)) return true;
  *message = "--block needs a whole number from 1 to " + std::to_string(MAX_BLOCK) + ", not " + value;
  return false;
}

bool applyLibrary(const char*, const std::string& value, Parsed* p, std::string* message) {
#if defined(_WIN32)
  (void)message;
  p->options->library = value;
  return true;
#else
  // Offered by the Windows tool alone: a user who reads its guide learns why it is refused.
  (void)value;
  (void)p;
  *message = "--library is the Windows tool's; this one has the module built in and loads no library";
  return false;
#endif
}

bool applyBits(const char*, const std::string& value, Parsed* p, std::string* message) {
  const struct {
    const char* bits;
    wav::Encoding encoding;
  } depths[] = {{"16", wav::Encoding::pcm16}, {"24", wav::Encoding::pcm24}, {"32", wav::Encoding::pcm32}};
  for (const auto& d : depths)
    if (value == d.bits) {
      p->options->encoding = d.encoding;
      return true;
    }
  *message = "--bits must be 16, 24 or 32, not " + value;
  return false;
}

bool applyFloat64(const char*, const std::string&, Parsed* p, std::string*) {
  p->options->encoding = wav::Encoding::float64;
  return true;
}

bool applyNoTail(const char*, const std::string&, Parsed* p, std::string*) {
  p->options->tail = false;
  return true;
}

bool applyQuiet(const char*, const std::string&, Parsed* p, std::string*) {
  p->options->quiet = true;
  return true;
}

bool applyCurves(const char*, const std::string& value, Parsed* p, std::string*) {
  p->curves = value;
  return true;
}

bool applySweep(const char*, const std::string& value, Parsed* p, std::string*) {
  p->sweep = value;
  return true;
}

bool applyHelp(const char*, const std::string&, Parsed* p, std::string*) {
  p->options->action = Action::help;
  return true;
}

bool applyVersion(const char*, const std::string&, Parsed* p, std::string*) {
  p->options->action = Action::version;
  return true;
}

bool applyOversample(const char*, const std::string& value, Parsed* p, std::string* message) {
  if (value == "1" || value == "2" || value == "4" || value == "8" || value == "16") {
    p->options->oversample = std::atoi(value.c_str());
    return true;
  }
  *message = "--oversample must be 1, 2, 4, 8 or 16, not " + value;
  return false;
}

bool applyMix(const char*, const std::string& value, Parsed* p, std::string* message) {
  double v;
  if (parseNumber(value, &v) && v >= 0.0 && v <= 100.0) {
    p->options->mix = static_cast<float>(v);
    return true;
  }
  *message = "--mix must be a percentage from 0 to 100, not " + value;
  return false;
}

bool applyAutoGain(const char*, const std::string&, Parsed* p, std::string*) {
  p->options->autoGain = true;
  return true;
}

const OptionRow OPTIONS[] = {
    {"--output", "-o", true, applyOutput},         {"--amount", nullptr, true, applyAmount},
    {"--level", nullptr, true, applyLevel},        {"--mode", nullptr, true, applyMode},
    {"--block", nullptr, true, applyBlock},        {"--library", nullptr, true, applyLibrary},
    {"--bits", nullptr, true, applyBits},          {"--float64", nullptr, false, applyFloat64},
    {"--no-tail", nullptr, false, applyNoTail},    {"--quiet", "-q", false, applyQuiet},
    {"--curves", nullptr, true, applyCurves},      {"--make-sweep", nullptr, true, applySweep},
    {"--help", "-h", false, applyHelp},            {"--version", nullptr, false, applyVersion},
    {"--oversample", nullptr, true, applyOversample}, {"--mix", nullptr, true, applyMix},
    {"--auto-gain", nullptr, false, applyAutoGain},
};

const OptionRow* findOption(const std::string& name) {
  for (const OptionRow& row : OPTIONS)
    if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
  return nullptr;
}

// What --curves or --make-sweep allow beside themselves, and their file checked.
bool finishDrawing(const std::vector<std::string>& given, const std::vector<std::string>& positional, Parsed* p,
                   std::string* message) {
  auto count = [&](const char* name) { return std::count(given.begin(), given.end(), name); };
  const bool isCurves = count("--curves") > 0;
  if (isCurves && count("--make-sweep") > 0) {
    *message = "--curves and --make-sweep cannot be combined";
    return false;
  }
  const char* action = isCurves ? "--curves" : "--make-sweep";
  for (const std::string& g : given) {
    const bool allowed = g == action || g == "--quiet" || (isCurves && g == "--library");
    if (!allowed) {
      *message = std::string(action) + " writes the file it names and takes no " +
                 (g == "--output" ? std::string("-o") : g);
      return false;
    }
  }
  if (!positional.empty()) {
    *message = "unexpected argument " + positional.front() + " with " + action;
    return false;
  }
  Options* o = p->options;
  o->action = isCurves ? Action::curves : Action::sweep;
  o->output = isCurves ? p->curves : p->sweep;
  return checkOutputName(o->output, isCurves ? SVG_ENDINGS : WAV_ENDINGS, message);
}

// The input and the output of a render, in either order the command takes them.
bool finishRender(std::vector<std::string> positional, Options* o, std::string* message) {
  // sox's order, INPUT OUTPUT, is taken as INPUT -o OUTPUT.
  if (positional.size() == 2 && o->output.empty()) {
    o->output = positional.back();
    positional.pop_back();
  }
  if (positional.size() != 1) {
    *message = positional.empty() ? "no input file given"
                                  : "more than one input file: " + positional[1] + " (the output goes after -o)";
    return false;
  }
  o->input = positional.front();
  if (o->output.empty()) {
    *message = "no output file given (-o OUTPUT.wav, or -o - for standard output)";
    return false;
  }
  if (!checkOutputName(o->output, WAV_ENDINGS, message)) return false;
  if (o->input == "-" && (o->amount.path == "-" || o->level.path == "-")) {
    *message = "standard input can feed only one signal";
    return false;
  }
  return true;
}

} // namespace

const char* helpText() { return HELP; }

bool parseOptions(const std::vector<std::string>& args, Options* o, std::string* message) {
  Parsed parsed{o, {}, {}};
  std::vector<std::string> positional;
  std::vector<std::string> given; // long names, in order
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = a, value;
    bool inlineValue = false;
    const size_t equals = a.find('=');
    if (a.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = a.substr(0, equals);
      value = a.substr(equals + 1);
      inlineValue = true;
    }
    const OptionRow* row = findOption(name);
    if (row == nullptr) {
      *message = "unknown option " + name;
      return false;
    }
    if (!row->takesValue && inlineValue) {
      *message = std::string(row->name) + " takes no value";
      return false;
    }
    if (row->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        *message = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    const std::string n = row->name;
    if (std::find(given.begin(), given.end(), n) != given.end()) {
      *message = (name == n || row->alias == nullptr ? n : name + " (" + n + ")") +
                 " given twice; every option is taken once";
      return false;
    }
    given.push_back(n);
    if (!row->apply(row->name, value, &parsed, message)) return false;
    // --help answers whatever follows it.
    if (o->action == Action::help) return true;
  }
  if (o->action == Action::version) return true;
  auto count = [&](const char* name) { return std::count(given.begin(), given.end(), name); };
  if (count("--bits") + count("--float64") > 1) {
    *message = "give one output format: --bits or --float64, once";
    return false;
  }
  if (count("--curves") + count("--make-sweep") > 0) return finishDrawing(given, positional, &parsed, message);
  return finishRender(std::move(positional), o, message);
}

} // namespace render
