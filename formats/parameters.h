// What the VST3 and CLAP forms share: the DAW form's controls as parameters (ids, names,
// ranges in the values a user sees, texts), the engine's controls they make, the factory
// presets and the state's bytes. Nothing here knows either format.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/controls.h"

namespace formats {

// Stable ids: saved sessions and automation refer to them.
enum ParameterId : uint32_t {
  PARAM_AMOUNT = 0,
  PARAM_GAIN = 1,
  PARAM_INVERT = 2,
  PARAM_MODE = 3,
  PARAM_OVERSAMPLING = 4,
  PARAM_BYPASS = 5,
  PARAM_MIX = 6,
  PARAM_AUTO_GAIN = 7,
};
constexpr uint32_t parameterCount = 8;

enum class Kind { continuous, toggle, list };

struct Parameter {
  ParameterId id;
  const char* name;
  const char* shortName;
  const char* unit;   // "" where there is none
  Kind kind;
  double minimum;     // a list's values are its entries' indices, 0 to entryCount - 1
  double maximum;
  double fallback;    // the default
  // A continuous value that comes as a normalized one is put on a grid of 1 / perUnit:
  // fine enough for automation, coarse enough that a value typed with no more decimals
  // arrives exactly, even through a float.
  double perUnit;
  const char* const* entries; // a toggle's or a list's texts
  uint32_t entryCount;
};

const Parameter& parameter(uint32_t index); // index < parameterCount; index == id
const Parameter* parameterById(uint32_t id); // nullptr for an id of none

// Plain values, one per parameter by id, as both formats store and show them.
struct Values {
  double plain[parameterCount];
  static Values defaults();
  // The engine's controls for these values.
  engine::Controls controls() const;
};

// The value held inside its range, and a list's or a toggle's on its nearest entry; NaN
// gives the default.
double held(const Parameter& p, double plain);

// normalized 0..1 <-> plain, as VST3 carries every value. A list of n entries takes
// [i / n, (i + 1) / n) for entry i; a continuous value is put on its grid.
double plainOf(const Parameter& p, double normalized);
double normalizedOf(const Parameter& p, double plain);

// The value as a host shows it ("−6.0 dB", "4x", "50.0 %", "On"), into out (size bytes, UTF-8, always
// terminated); false when it does not fit.
bool textOf(const Parameter& p, double plain, char* out, size_t size);
// The value a user typed: numbers with '-' or '−', with or without the unit, or an entry's
// text; false when it is none of them.
bool valueOfText(const Parameter& p, const char* text, double* plain);

// The oversampling factor of a list value (0..3: 1x, 2x, 4x, 8x), and the outputs' latency at
// it once a change of factor has ended.
int factorOf(double oversamplingEntry);
int32_t latencyOf(const Values& values);

// The DAW form's four factory presets: Amount, Gain, Invert and Mode; Oversampling and bypass
// stay as they are.
struct Preset {
  const char* name;
  double amount, gainDb, invert, mode;
};
constexpr uint32_t presetCount = 4;
const Preset& preset(uint32_t index);
void apply(const Preset& p, Values& values);

// The state: every parameter's value, versioned. Refused (false, values untouched) when it
// is not this form's, comes from another version, is cut short or holds a value not a number.
constexpr size_t stateSize = 4 + 4 + 4 + 8 * parameterCount;
void writeState(const Values& values, uint8_t (&bytes)[stateSize]);
bool readState(const uint8_t* bytes, size_t size, Values& values);

} // namespace formats
