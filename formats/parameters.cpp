/*
 * Turns parameter values between the forms they travel in: plain numbers, normalized 0 to 1, text,
 * the engine's controls and saved bytes. One constant table drives the conversions, and its rows
 * stand in id order because an id is used directly as an index. Values from outside, whether
 * normalized, typed or loaded, pass through held or are clamped the same way before they are
 * handed back. The functions share only constant data, so they need no order of calls.
 */
#include "formats/parameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oversampling/oversampler.h"

namespace formats {
namespace {

constexpr const char* offOn[] = {"Off", "On"};
constexpr const char* modes[] = {"0dB", "-6dB"};
// Entry i names the factor 1 << i, which factorOf and valueOfText compute without reading these
// texts, so the order here is tied to both.
constexpr const char* factors[] = {"1x", "2x", "4x", "8x"};

// The LV2 DAW form's ports, ranges and defaults, in its order; Oversampling as its four
// entries, and the Enabled port as the host's bypass, the other way round.
constexpr Parameter table[parameterCount] = {
    {PARAM_AMOUNT, "Amount", "Amount", "", Kind::continuous, -0.99, 0.99, 0.0, 1e6, nullptr, 0},
    {PARAM_GAIN, "Gain", "Gain", "dB", Kind::continuous, -40.0, 20.0, 0.0, 1e4, nullptr, 0},
    {PARAM_INVERT, "Invert", "Invert", "", Kind::toggle, 0.0, 1.0, 0.0, 1.0, offOn, 2},
    {PARAM_MODE, "Mode", "Mode", "", Kind::list, 0.0, 1.0, 0.0, 1.0, modes, 2},
    {PARAM_OVERSAMPLING, "Oversampling", "Oversmp", "", Kind::list, 0.0, 3.0, 0.0, 1.0, factors, 4},
    {PARAM_BYPASS, "Bypass", "Bypass", "", Kind::toggle, 0.0, 1.0, 0.0, 1.0, offOn, 2},
    {PARAM_MIX, "Mix", "Mix", "%", Kind::continuous, 0.0, 100.0, 100.0, 1e4, nullptr, 0},
    {PARAM_AUTO_GAIN, "Auto gain", "Auto gn", "", Kind::toggle, 0.0, 1.0, 0.0, 1.0, offOn, 2},
};

// apply copies these numbers without calling held, so each must already lie inside its parameter's
// range in the table.
constexpr Preset presets[presetCount] = {
    {"Gentle warmth", 0.3, -1.0, 0.0, 0.0},
    {"Hard drive", 0.9, -4.0, 0.0, 0.0},
    {"Thin and bright", -0.6, 2.0, 0.0, 0.0},
    {"Warmth for quiet tracks", 0.5, 6.0, 0.0, 1.0},
};

constexpr char stateMagic[4] = {'O', 'A', '2', 'D'};
// readState accepts this number alone, so raising it makes every state saved before unreadable
// unless readState learns the earlier layout.
constexpr uint32_t stateVersion = 1;

constexpr const char* minusSign = "\xE2\x88\x92"; // U+2212, as hosts show a negative value

// Low byte first by shifts, so the saved bytes are the same whatever the machine's byte order.
void putU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU32(const uint8_t* at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return v;
}

// Ignores case for ASCII letters only. The loop stops at the shorter text's end, and the last
// comparison is true only when both end there, so "O" does not match "On".
bool sameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

} // namespace

const Parameter& parameter(uint32_t index) { return table[index]; }

const Parameter* parameterById(uint32_t id) { return id < parameterCount ? &table[id] : nullptr; }

Values Values::defaults() {
  Values v{};
  for (uint32_t i = 0; i < parameterCount; ++i) v.plain[i] = table[i].fallback;
  return v;
}

// A toggle or Mode counts as on from 0.5, and a NaN there reads as off because the comparison
// fails. Amount, Gain and Mix are only narrowed to float, not held to their ranges.
engine::Controls Values::controls() const {
  engine::Controls c;
  c.amount = static_cast<float>(plain[PARAM_AMOUNT]);
  c.gainDb = static_cast<float>(plain[PARAM_GAIN]);
  c.invert = plain[PARAM_INVERT] >= 0.5 ? 1.0f : 0.0f;
  c.mode = plain[PARAM_MODE] >= 0.5 ? 1.0f : 0.0f;
  c.enabled = plain[PARAM_BYPASS] >= 0.5 ? 0.0f : 1.0f;
  c.oversampling = static_cast<float>(factorOf(plain[PARAM_OVERSAMPLING]));
  c.mix = static_cast<float>(plain[PARAM_MIX]);
  c.autoGain = plain[PARAM_AUTO_GAIN] >= 0.5 ? 1.0f : 0.0f;
  return c;
}

double held(const Parameter& p, double plain) {
  // NaN has to go first: both range comparisons are false for it, so it would pass through
  // unchanged.
  if (std::isnan(plain)) return p.fallback;
  const double inside = plain < p.minimum ? p.minimum : plain > p.maximum ? p.maximum : plain;
  return p.kind == Kind::continuous ? inside : std::nearbyint(inside);
}

double plainOf(const Parameter& p, double normalized) {
  if (std::isnan(normalized)) return p.fallback;
  const double n = normalized < 0.0 ? 0.0 : normalized > 1.0 ? 1.0 : normalized;
  if (p.kind != Kind::continuous) {
    // Equal shares of the range: with four entries 0.25 gives 1 and 0.99 gives 3. Exactly 1.0
    // gives 4, one past the end, hence the cap at maximum.
    const double entry = std::floor(n * p.entryCount);
    return entry > p.maximum ? p.maximum : entry;
  }
  const double plain = p.minimum + (p.maximum - p.minimum) * n;
  // For Gain, -6 dB is 34/60 normalized; a float's rounding moves it by about 0.000002 dB, far
  // less than half a grid step of 0.0001, so it comes back as -6.
  return held(p, std::nearbyint(plain * p.perUnit) / p.perUnit);
}

double normalizedOf(const Parameter& p, double plain) {
  const double v = held(p, plain);
  // Entry i becomes i / maximum, which lies inside the share plainOf gives that entry: entry 1 of
  // four is 1/3, and floor(4/3) is 1 again.
  if (p.kind != Kind::continuous) return p.maximum > 0.0 ? v / p.maximum : 0.0;
  return (v - p.minimum) / (p.maximum - p.minimum);
}

bool textOf(const Parameter& p, double plain, char* out, size_t size) {
  if (size == 0) return false;
  const double v = held(p, plain);
  int written;
  if (p.kind != Kind::continuous) {
    // held has made v a whole number from 0 to maximum, so it is a valid index into entries.
    written = std::snprintf(out, size, "%s", p.entries[static_cast<uint32_t>(v)]);
  } else {
    char digits[32];
    // Only the magnitude is printed, so that the sign can be put in front separately. A Gain of
    // -0.04 prints as "0.0", all zeros and point, and gets no sign.
    std::snprintf(digits, sizeof digits, p.id == PARAM_AMOUNT ? "%.2f" : "%.1f", std::fabs(v));
    // No sign on a value that shows as zero.
    const bool negative = v < 0.0 && std::strspn(digits, "0.") != std::strlen(digits);
    written = std::snprintf(out, size, "%s%s%s%s", negative ? minusSign : "", digits, p.unit[0] ? " " : "", p.unit);
  }
  // snprintf returns the length the whole text needs without its terminator, so a result equal to
  // size already means a cut.
  return written >= 0 && static_cast<size_t>(written) < size;
}

bool valueOfText(const Parameter& p, const char* text, double* plain) {
  while (*text == ' ') ++text;
  char buffer[64];
  size_t length = 0;
  // strtod and the entries' texts know only the ASCII '-', so the three-byte sign is replaced
  // before either sees it.
  if (std::strncmp(text, minusSign, 3) == 0) {
    buffer[length++] = '-';
    text += 3;
  }
  for (; *text != '\0' && length + 1 < sizeof buffer; ++text) buffer[length++] = *text;
  // Text left over means the buffer is full; it is refused rather than read as a shortened number.
  if (*text != '\0') return false;
  while (length > 0 && buffer[length - 1] == ' ') --length;
  buffer[length] = '\0';
  // Entries are tried before numbers, so "-6dB" for Mode selects entry 1 instead of being parsed
  // as -6. Continuous parameters have no entries and skip this.
  for (uint32_t i = 0; i < p.entryCount; ++i) {
    if (sameText(buffer, p.entries[i])) {
      *plain = i;
      return true;
    }
  }
  char* end = nullptr;
  const double number = std::strtod(buffer, &end);
  // An infinity is let through, and held turns it into the end of the range.
  if (end == buffer || std::isnan(number)) return false;
  while (*end == ' ') ++end;
  if (p.id == PARAM_OVERSAMPLING) {
    // "4" or "4x": the factor, not the entry's index.
    if (*end != '\0' && !sameText(end, "x")) return false;
    // "4" matches 1 << 2 and gives entry 2, while "3" matches no factor and is refused.
    for (uint32_t i = 0; i < p.entryCount; ++i) {
      if (number == static_cast<double>(1 << i)) {
        *plain = i;
        return true;
      }
    }
    return false;
  }
  if (*end != '\0' && !(p.unit[0] != '\0' && sameText(end, p.unit))) return false;
  *plain = held(p, number);
  return true;
}

int factorOf(double oversamplingEntry) {
  const double entry = held(table[PARAM_OVERSAMPLING], oversamplingEntry);
  // held keeps the entry within 0 to 3, so the shift gives 1, 2, 4 or 8 for any input.
  return 1 << static_cast<int>(entry);
}

int32_t latencyOf(const Values& values) {
  return oversampling::Oversampler::latencyOf(factorOf(values.plain[PARAM_OVERSAMPLING]));
}

const Preset& preset(uint32_t index) { return presets[index]; }

void apply(const Preset& p, Values& values) {
  values.plain[PARAM_AMOUNT] = p.amount;
  values.plain[PARAM_GAIN] = p.gainDb;
  values.plain[PARAM_INVERT] = p.invert;
  values.plain[PARAM_MODE] = p.mode;
}

// A 12-byte header, then each double's bits in id order, low half before high: parameter 1 starts
// at byte 20, and the whole is 76 bytes.
void writeState(const Values& values, uint8_t (&bytes)[stateSize]) {
  std::memcpy(bytes, stateMagic, 4);
  putU32(bytes + 4, stateVersion);
  putU32(bytes + 8, parameterCount);
  for (uint32_t i = 0; i < parameterCount; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &values.plain[i], 8);
    putU32(bytes + 12 + 8 * i, static_cast<uint32_t>(bits));
    putU32(bytes + 16 + 8 * i, static_cast<uint32_t>(bits >> 32));
  }
}

bool readState(const uint8_t* bytes, size_t size, Values& values) {
  if (size != stateSize || std::memcmp(bytes, stateMagic, 4) != 0) return false;
  if (getU32(bytes + 4) != stateVersion || getU32(bytes + 8) != parameterCount) return false;
  Values read{};
  for (uint32_t i = 0; i < parameterCount; ++i) {
    // The cast to 64 bits comes before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    const uint64_t bits = getU32(bytes + 12 + 8 * i) | static_cast<uint64_t>(getU32(bytes + 16 + 8 * i)) << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    // Checked before held, which would otherwise turn a NaN into the default and an infinity into
    // a limit. A finite value out of range is pulled inside, not refused.
    if (!std::isfinite(v)) return false;
    read.plain[i] = held(table[i], v);
  }
  // Assigned only after every value has passed, so a refusal halfway leaves the caller's values as
  // they were.
  values = read;
  return true;
}

} // namespace formats
