// The render command's options: what the command line asks for, parsed from a table with
// one row per option, and the --help text that describes them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/wav.h"
#include "waveshaper/module_pins.h"

namespace render {

// The longest block --block takes.
constexpr int32_t MAX_BLOCK = 1 << 20;

enum class Action { render, curves, sweep, help, version };

// What --amount or --level gave: a constant or a WAV file.
struct ControlSource {
  std::string path; // a WAV file when not empty
  float value = 0.0f;
};

struct Options {
  Action action = Action::render;
  std::string input;
  std::string output;
  std::string library; // given only to the Windows tool, which loads the module from a file
  ControlSource amount{"", 0.0f};
  ControlSource level{"", 1.0f};
  int16_t mode = MODE_0DB;
  int32_t block = 1024;
  int oversample = 1;
  float mix = 100.0f;    // --mix: percent of the shaped signal
  bool autoGain = false; // --auto-gain
  wav::Encoding encoding = wav::Encoding::float32;
  bool tail = true;
  bool quiet = false;
};

// The text --help prints: the options this build takes.
const char* helpText();

// Parses args into options; false with a one-line message on a bad command line.
bool parseOptions(const std::vector<std::string>& args, Options* o, std::string* message);

} // namespace render
