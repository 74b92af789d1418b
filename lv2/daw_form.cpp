// The DAW form: the waveshaper with the controls a DAW shows (Amount, Gain in dB, Invert,
// Mode, the host's bypass), smoothed so that automation never steps, and protected so that
// no control value or input reaches the curve's poles. With every control steady and the
// Input inside the curve's domain, the outputs are the module library's, bit for bit, for
// Amount = amount and Level = the gain (negated when inverted): the same kernels on the
// same floats.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "lv2/common.h"
#include "lv2/passes.h"
#include "lv2/smoothing.h"
#include "oversampling/oversampler.h"
#include "waveshaper/decibels.h"
#include "waveshaper/fp_environment.h"
#include "waveshaper/kernels.h"

namespace plugin {
namespace {

constexpr const char* dawFormUri = "https://ombrelune.example.org/plugins/arc2-daw";

// The plugin's ports by lv2:index, as ombrelune-arc2-daw.ttl lists them.
enum Port : uint32_t {
  PORT_INPUT = 0,
  PORT_OUT_LEFT = 1,
  PORT_OUT_RIGHT = 2,
  PORT_AMOUNT = 3,
  PORT_GAIN = 4,
  PORT_INVERT = 5,
  PORT_MODE = 6,
  PORT_ENABLED = 7,
  PORT_OVERSAMPLING = 8,
  PORT_LATENCY = 9,
};

// The oversampling port's entries; 1 takes the plain path, the others an oversampler each.
constexpr int factors[] = {2, 4, 8};
constexpr int maxFactor = 8;

// The nearest entry to the port's value.
int factorOf(float value) { return value < 1.5f ? 1 : value < 3.0f ? 2 : value < 6.0f ? 4 : 8; }

// The Input delayed by a whole number of samples, for what must line up with the
// oversampled outputs: the dry signal of the bypass and the other mode while Mode crossfades.
class Delay {
public:
  static constexpr int32_t capacity = 8;
  // Silence in the line, now length samples long (0 to capacity).
  void reset(int32_t samples) {
    length = samples;
    position = 0;
    for (float& h : history) h = 0.0f;
  }
  // out[i] = the Input length samples before in[i]; out may be in.
  void process(const float* in, float* out, int32_t count) {
    if (length == 0) {
      if (out != in) std::memmove(out, in, static_cast<size_t>(count) * sizeof(float));
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      const float x = in[i];
      out[i] = history[position];
      history[position] = x;
      position = position + 1 == length ? 0 : position + 1;
    }
  }

private:
  float history[capacity] = {};
  int32_t length = 0;
  int32_t position = 0;
};
static_assert(Delay::capacity >= 5, "the latency of every factor fits the line");

// The ports' declared ranges, which the controls are held inside.
constexpr float amountLimit = 0.99f;
constexpr float gainMinimumDb = -40.0f;
constexpr float gainMaximumDb = 20.0f;

// The curve's domain: the Input is limited to it before the curve.
float inputLimitOf(bool minus6Db) { return minus6Db ? 0.5f : 1.0f; }

kernels::Formula formulaFor(bool minus6Db) { return formulaOf(minus6Db ? MODE_MINUS_6DB : MODE_0DB); }

// A control port's value, read once per run. NaN, or a port left unconnected, keeps the
// last good value: the port's default until a good one came since activation.
class Control {
public:
  explicit Control(float fallback) : fallback(fallback), good(fallback) {}
  const float* port = nullptr; // written by connect_port
  float read() {
    if (port != nullptr && *port == *port) good = *port;
    return good;
  }
  void reset() { good = fallback; }

private:
  float fallback; // the port's default
  float good;     // the last value read that was not NaN
};

float clamped(float v, float low, float high) { return v < low ? low : v > high ? high : v; }

class DawForm {
public:
  explicit DawForm(double rate)
      : amount(smoothingLengthAt(rate)), level(smoothingLengthAt(rate)), modeFade(smoothingLengthAt(rate)),
        enabledFade(smoothingLengthAt(rate)) {
    // All of them now, so that a change of factor never allocates; one that cannot be
    // prepared leaves its factor on the plain path.
    for (int i = 0; i < 3; ++i) oversamplers[i].prepare(factors[i], stretchLength);
    for (float& one : highOnes) one = 1.0f;
  }

  void connect(uint32_t port, void* data) {
    float* samples = static_cast<float*>(data);
    switch (static_cast<Port>(port)) {
    case PORT_INPUT: input = samples; break;
    case PORT_OUT_LEFT: outLeft = samples; break;
    case PORT_OUT_RIGHT: outRight = samples; break;
    case PORT_AMOUNT: amountPort.port = samples; break;
    case PORT_GAIN: gainPort.port = samples; break;
    case PORT_INVERT: invertPort.port = samples; break;
    case PORT_MODE: modePort.port = samples; break;
    case PORT_ENABLED: enabledPort.port = samples; break;
    case PORT_OVERSAMPLING: oversamplingPort.port = samples; break;
    case PORT_LATENCY: latencyPort = samples; break;
    }
  }

  // The next run starts at the ports' values, with no ramp from what came before.
  void activate() {
    fresh = true;
    for (Control* control : {&amountPort, &gainPort, &invertPort, &modePort, &enabledPort}) control->reset();
  }

  void run(uint32_t sampleCount) {
    if (sampleCount == 0) return;
    FloatingPointGuard guard;
    readControls();
    if (latencyPort != nullptr) *latencyPort = static_cast<float>(oversampling::Oversampler::latencyOf(factor));
    if (!enabledFade.side() && !enabledFade.running()) {
      bypass(sampleCount);
      return;
    }
    const bool steady = amount.steady() && level.steady() && !modeFade.running() && !enabledFade.running();
    const int32_t length = steady ? callLength : stretchLength;
    inStretches(sampleCount, length, [this](uint32_t done, int32_t count) { shapeStretch(done, count); });
  }

private:
  // The controls' targets, held inside their ranges; ramps and crossfades start here, or
  // everything jumps there after activation.
  void readControls() {
    const float amountTarget = clamped(amountPort.read(), -amountLimit, amountLimit);
    const float db = clamped(gainPort.read(), gainMinimumDb, gainMaximumDb);
    if (bitsOf(db) != gainDbBits || fresh) {
      gain = decibels::gainOf(db);
      gainDbBits = bitsOf(db);
    }
    // Toggles and the Mode as LV2 reads them: a toggle is on above 0; Mode's nearest entry.
    const float levelTarget = invertPort.read() > 0.0f ? -gain : gain;
    const bool minus6Db = modeEntryOf(modePort.read()) == MODE_MINUS_6DB;
    const bool enabled = enabledPort.read() > 0.0f;
    chooseFactor(factorOf(oversamplingPort.read()));
    if (fresh) {
      amount.jump(amountTarget);
      level.jump(levelTarget);
      modeFade.jump(minus6Db);
      enabledFade.jump(enabled);
      fresh = false;
      return;
    }
    amount.moveTo(amountTarget);
    level.moveTo(levelTarget);
    modeFade.choose(minus6Db);
    enabledFade.choose(enabled);
  }

  // A new factor starts from silence in its filters and in the dry signal's delay; so does
  // every factor after activation.
  void chooseFactor(int wanted) {
    if (wanted != 1 && !oversamplers[indexOf(wanted)].prepared()) wanted = 1;
    if (wanted == factor && !fresh) return;
    factor = wanted;
    if (factor != 1) oversamplers[indexOf(factor)].clear();
    highAmountsHeld = false;
    delay.reset(oversampling::Oversampler::latencyOf(factor));
  }
  static int indexOf(int f) { return f == 2 ? 0 : f == 4 ? 1 : 2; }

  // Fully bypassed: the Input on both outputs, and every control where its port is, so
  // that enabling again fades in the settings as they are. Oversampling, the Input comes
  // delayed by the latency the plugin reports, so that it lines up as the outputs did.
  void bypass(uint32_t sampleCount) {
    const size_t bytes = sampleCount * sizeof(float);
    if (factor != 1) {
      inStretches(sampleCount, stretchLength, [this](uint32_t done, int32_t count) {
        delay.process(input + done, dry, count);
        std::memcpy(outLeft + done, dry, static_cast<size_t>(count) * sizeof(float));
        std::memcpy(outRight + done, dry, static_cast<size_t>(count) * sizeof(float));
      });
    } else {
      if (outLeft != input) std::memmove(outLeft, input, bytes);
      if (outRight != input) std::memmove(outRight, input, bytes);
    }
    amount.settle();
    level.settle();
    modeFade.settle();
  }

  // Samples [offset, offset + count) of the block. Everything read from the Input is read
  // before any output is written, since the host may pass one buffer for both.
  void shapeStretch(uint32_t offset, int32_t count) {
    if (factor != 1) {
      shapeOversampled(offset, count);
      return;
    }
    const bool minus6Db = modeFade.side();
    const bool modeFading = modeFade.running();
    const bool enabledFading = enabledFade.running();
    const float* in = input + offset;
    passes.limit(in, limited, count, inputLimitOf(minus6Db));
    if (modeFading) passes.limit(in, limitedOther, count, inputLimitOf(!minus6Db));
    if (enabledFading) std::memcpy(dry, in, static_cast<size_t>(count) * sizeof(float));

    const float* amounts = amount.next(count);
    const float* levels = level.next(count);
    float* left = outLeft + offset;
    float* right = outRight + offset;
    kernels::shape(formulaFor(minus6Db),
                   kernels::Stretch{limited, amounts, levels, left, right, count});
    mixFades(minus6Db, modeFading, enabledFading, amounts, levels, left, right, count);
  }

  // The same at the high rate: the Input limited, brought up, limited again (the filters
  // overshoot a little), shaped with Amount held over each base sample's sub-samples and
  // Level 1, and brought down, times Level. What must line up with it comes through the
  // delay: the dry signal, and the other mode while Mode crossfades, shaped at the base rate.
  void shapeOversampled(uint32_t offset, int32_t count) {
    oversampling::Oversampler& o = oversamplers[indexOf(factor)];
    const bool minus6Db = modeFade.side();
    const bool modeFading = modeFade.running();
    const bool enabledFading = enabledFade.running();
    const float* in = input + offset;
    const float limit = inputLimitOf(minus6Db);
    passes.limit(in, limited, count, limit);
    delay.process(in, dry, count);
    if (modeFading) passes.limit(dry, limitedOther, count, inputLimitOf(!minus6Db));

    const float* amounts = amount.next(count);
    const float* levels = level.next(count);
    const int32_t high = count * factor;
    o.up(limited, count);
    oversampling::limit(o.upsampled(), highInput, static_cast<size_t>(high), limit);
    // A steady Amount fills the buffer once, not on every stretch.
    const bool held = amount.steady() && highAmountsHeld && bitsOf(amounts[0]) == highAmountBits;
    if (!held) {
      const int32_t filled = amount.steady() ? stretchLength : count;
      for (int32_t i = 0; i < filled; ++i)
        for (int32_t j = 0; j < factor; ++j) highAmounts[i * factor + j] = amounts[i < count ? i : 0];
      highAmountsHeld = amount.steady();
      highAmountBits = bitsOf(amounts[0]);
    }
    kernels::shape(formulaFor(minus6Db),
                   kernels::Stretch{highInput, highAmounts, highOnes, o.shapedLeft(), o.shapedRight(), high});
    float* left = outLeft + offset;
    float* right = outRight + offset;
    o.down(count, levels, left, right);
    mixFades(minus6Db, modeFading, enabledFading, amounts, levels, left, right, count);
  }

  // What both rates share once the chosen mode is at left and right: while Mode crossfades,
  // the other mode on the same Amount and Level (from limitedOther) faded out as the chosen
  // one comes in; while bypass crossfades, the dry signal faded the other way.
  void mixFades(bool minus6Db, bool modeFading, bool enabledFading, const float* amounts, const float* levels,
                float* left, float* right, int32_t count) {
    if (modeFading) {
      kernels::shape(formulaFor(!minus6Db),
                     kernels::Stretch{limitedOther, amounts, levels, otherLeft, otherRight, count});
      modeFade.mix({otherLeft, left, left}, {otherRight, right, right}, count);
    }
    if (enabledFading) {
      if (enabledFade.side()) enabledFade.mix({dry, left, left}, {dry, right, right}, count);
      else enabledFade.mix({left, dry, left}, {right, dry, right}, count);
    }
  }

  // Port buffers, written by connect_port, read by run.
  const float* input = nullptr;
  float* outLeft = nullptr;
  float* outRight = nullptr;
  Control amountPort{0.0f};
  Control gainPort{0.0f};
  Control invertPort{0.0f};
  Control modePort{0.0f};
  Control enabledPort{1.0f};
  Control oversamplingPort{1.0f};
  float* latencyPort = nullptr;

  const Passes& passes = passesForThisCpu(); // the widest passes this CPU runs
  bool fresh = true;        // the next run jumps to the ports' values
  float gain = 1.0f;        // the gain port's linear gain, computed when its dB change
  uint32_t gainDbBits = 0;  // the dB that gain was computed from
  Ramp amount;              // the Amount the kernels get
  Ramp level;               // the Level the kernels get: gain, negated when inverted
  Crossfade modeFade;       // side true: "-6dB"
  Crossfade enabledFade;    // side true: processing, false: bypassed
  int factor = 1;           // the oversampling in force; 1 is the plain path
  oversampling::Oversampler oversamplers[3]; // for 2x, 4x and 8x, prepared at instantiation
  Delay delay;              // the Input delayed by the factor's latency
  bool highAmountsHeld = false; // highAmounts holds highAmountBits throughout, for factor
  uint32_t highAmountBits = 0;

  // The stretch's working buffers.
  float limited[stretchLength];      // the Input limited for the chosen mode
  float limitedOther[stretchLength]; // and for the other mode, while they crossfade
  float dry[stretchLength];          // the Input as it came, while bypass crossfades
  float otherLeft[stretchLength];    // the other mode's outputs, while they crossfade
  float otherRight[stretchLength];
  // Oversampling: the Input at the high rate, limited; Amount held over each base sample;
  // Level 1 for the kernels, as Level comes after decimation.
  float highInput[stretchLength * maxFactor];
  float highAmounts[stretchLength * maxFactor];
  float highOnes[stretchLength * maxFactor];
};

const LV2_Descriptor descriptor = Entries<DawForm>::descriptor(dawFormUri);

} // namespace

const LV2_Descriptor* dawFormDescriptor() { return &descriptor; }

} // namespace plugin
