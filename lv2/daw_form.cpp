// The DAW form: the waveshaper with the controls a DAW shows (Amount, Gain in dB, Invert,
// Mode, the host's bypass), smoothed so that automation never steps, and protected so that
// no control value or input reaches the curve's poles. With every control steady and the
// Input inside the curve's domain, the outputs are the module library's, bit for bit, for
// Amount = amount and Level = the gain (negated when inverted): the same kernels on the
// same floats.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "engine/meters.h"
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
  PORT_PEAK_INPUT = 10, // the meters, for a window
  PORT_PEAK_LEFT = 11,
  PORT_PEAK_RIGHT = 12,
};

// The oversampling port's entries; 1 takes the plain path, the others an oversampler each.
constexpr int factors[] = {2, 4, 8};
constexpr int maxFactor = 8;

// The nearest entry to the port's value.
int factorOf(float value) { return value < 1.5f ? 1 : value < 3.0f ? 2 : value < 6.0f ? 4 : 8; }

// The last samples of a signal, to read it delayed by a few samples across the host's
// blocks, and to warm filters on what came before. Only what a later read needs is kept
// (the caller says how much), so a long block costs a few copies, not one per sample.
class History {
public:
  static constexpr int32_t capacity = 512; // a power of two

  void clear() {
    for (float& h : ring) h = 0.0f;
    end = 0;
  }
  // out[i] = the signal delay samples before in[i] (delay up to capacity); out is not in.
  void read(const float* in, float* out, int32_t count, int32_t delay) const {
    const int32_t early = delay < count ? delay : count;
    for (int32_t i = 0; i < early; ++i) out[i] = ring[(end - delay + i) & mask];
    if (count > delay) std::memcpy(out + delay, in, static_cast<size_t>(count - delay) * sizeof(float));
  }
  // The last keep samples of in[0, count) follow what came before.
  void push(const float* in, int32_t count, int32_t keep) {
    const int32_t n = keep < count ? keep : count;
    const float* from = in + count - n;
    // Up to the ring's end, then from its start: two copies, not a masked store per sample.
    const int32_t first = n < capacity - end ? n : capacity - end;
    std::memcpy(ring + end, from, static_cast<size_t>(first) * sizeof(float));
    if (n > first) std::memcpy(ring, from + first, static_cast<size_t>(n - first) * sizeof(float));
    end = (end + n) & mask;
  }
  // samples[i] = the signal delay samples late, in place, keeping the last keep samples
  // (delay up to 8).
  void delayInPlace(float* samples, int32_t count, int32_t delay, int32_t keep) {
    float early[8];
    const int32_t n = delay < count ? delay : count;
    for (int32_t i = 0; i < n; ++i) early[i] = ring[(end - delay + i) & mask];
    push(samples, count, keep > delay ? keep : delay);
    if (delay == 0) return;
    if (count > delay) std::memmove(samples + delay, samples, static_cast<size_t>(count - delay) * sizeof(float));
    std::memcpy(samples, early, static_cast<size_t>(n) * sizeof(float));
  }
  // samples[i] = the signal delayed by from + (to - from) * (first + i) / n samples (from
  // and to 0 to 8), between two samples on the straight line through them: a delay that
  // moves without a step. In place, through span (count + 9 floats); keeps the last keep.
  void glideInPlace(float* samples, int32_t count, int32_t from, int32_t to, uint32_t first, uint32_t n,
                    int32_t keep, float* span) {
    latest(span, 9);
    std::memcpy(span + 9, samples, static_cast<size_t>(count) * sizeof(float));
    push(samples, count, keep > 9 ? keep : 9);
    for (int32_t i = 0; i < count; ++i) {
      const double delay = from + static_cast<double>(to - from) * static_cast<double>(first + static_cast<uint32_t>(i)) /
                                      static_cast<double>(n);
      const int32_t whole = static_cast<int32_t>(delay);
      const double part = delay - whole;
      const double later = span[9 + i - whole], earlier = span[9 + i - whole - 1];
      samples[i] = static_cast<float>(later + (earlier - later) * part);
    }
  }
  // out[0, count) = the last count samples (count up to capacity), oldest first.
  void latest(float* out, int32_t count) const {
    for (int32_t i = 0; i < count; ++i) out[i] = ring[(end - count + i) & mask];
  }

private:
  static constexpr int32_t mask = capacity - 1;
  float ring[capacity] = {};
  int32_t end = 0; // where the next sample goes
};

// Base samples a new oversampler is run on before it is heard: the Input's last ones, so
// that it starts where a running one would be (its impulse response is below 1e-7 after
// about 300 samples at every factor). A multiple of the filters' flush period.
constexpr int32_t warmLength = 320;
static_assert(warmLength % 16 == 0 && warmLength <= History::capacity && warmLength <= stretchLength);
// The most a path's output is delayed to line up with another: the largest latency.
constexpr int32_t alignLimit = 8;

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
      : meters(rate), amount(smoothingLengthAt(rate)), level(smoothingLengthAt(rate)), modeFade(smoothingLengthAt(rate)),
        enabledFade(smoothingLengthAt(rate)), factorFade(smoothingLengthAt(rate)), shiftLength(smoothingLengthAt(rate)) {
    // All of them now, so that a change of factor never allocates; one that cannot be
    // prepared leaves its factor on the plain path.
    for (int i = 0; i < 3; ++i) oversamplers[i].prepare(factors[i], stretchLength);
    for (int f : {1, 2, 4, 8}) latencies[slotOf(f)] = oversampling::Oversampler::latencyOf(f);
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
    case PORT_PEAK_INPUT: peakPorts[0] = samples; break;
    case PORT_PEAK_LEFT: peakPorts[1] = samples; break;
    case PORT_PEAK_RIGHT: peakPorts[2] = samples; break;
    }
  }

  // The next run starts at the ports' values, with no ramp from what came before.
  void activate() {
    fresh = true;
    meters.reset();
    for (Control* control : {&amountPort, &gainPort, &invertPort, &modePort, &enabledPort}) control->reset();
  }

  // The controls are read in every run, one of no samples too, and the latency written, so
  // a host that runs an empty block to learn the latency reads the factor just set.
  void run(uint32_t sampleCount) {
    FloatingPointGuard guard;
    readControls();
    // Before the outputs are written: the host may process in place.
    meters.takeInput(input, sampleCount);
    for (uint32_t done = 0; done < sampleCount;) {
      // Stretches end where what runs changes, and it is decided again there: bypass from
      // the end of a fade into it; a change of factor's next phase, or a factor chosen
      // during the change, from the end of its phase.
      if (bypassed()) {
        bypass(done, sampleCount);
        break;
      }
      startWantedFactor();
      const bool steady = amount.steady() && level.steady() && !modeFade.running() && !enabledFade.running() &&
                          shift == Shift::none;
      const uint32_t length = static_cast<uint32_t>(steady ? callLength : stretchLength);
      uint32_t count = sampleCount - done < length ? sampleCount - done : length;
      if (enabledFade.running() && !enabledFade.side() && enabledFade.remaining() < count) count = enabledFade.remaining();
      if (shift != Shift::none && phaseRemaining() < count) count = phaseRemaining();
      shapeStretch(done, static_cast<int32_t>(count), sampleCount, steady);
      done += count;
    }
    if (latencyPort != nullptr) *latencyPort = static_cast<float>(latency());
    meters.takeOutputs(outLeft, outRight, sampleCount);
    const engine::PeakMeter* peaks[] = {&meters.input, &meters.left, &meters.right};
    for (int i = 0; i < 3; ++i)
      if (peakPorts[i] != nullptr) *peakPorts[i] = peaks[i]->level();
  }

private:
  bool bypassed() const { return !enabledFade.side() && !enabledFade.running(); }

  // The latency the outputs have: while the factor changes, the larger of the two
  // factors', which both are brought to.
  int32_t latency() const {
    const int32_t now = latencyOf(factor);
    if (shift == Shift::none) return now;
    const int32_t before = latencyOf(fadingFrom);
    return before > now ? before : now;
  }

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
    wantedFactor = factorOf(oversamplingPort.read());
    if (wantedFactor != 1 && !oversamplers[indexOf(wantedFactor)].prepared()) wantedFactor = 1;
    if (fresh) {
      amount.jump(amountTarget);
      level.jump(levelTarget);
      modeFade.jump(minus6Db);
      enabledFade.jump(enabled);
      shift = Shift::none;
      startFromSilence(wantedFactor);
      fresh = false;
      return;
    }
    amount.moveTo(amountTarget);
    level.moveTo(levelTarget);
    modeFade.choose(minus6Db);
    // Bypassed, nothing is shaped: the factor changes at once, and its filters are warmed
    // when enabling fades the shaped signal in again.
    const bool wasBypassed = bypassed();
    if (wasBypassed) factor = wantedFactor;
    enabledFade.choose(enabled);
    if (wasBypassed && enabled) warm(factor);
    startWantedFactor();
  }

  // After activation: silence in every filter, in the Input's history and in each path's.
  void startFromSilence(int wanted) {
    factor = wanted;
    for (oversampling::Oversampler& o : oversamplers)
      if (o.prepared()) o.clear();
    inputHistory.clear();
    for (int i = 0; i < 4; ++i) {
      pathLeft[i].clear();
      pathRight[i].clear();
    }
    highAmountsFactor = 0;
  }

  // While playing, a change of factor moves over two lengths of the smoothing: the new
  // factor's output, its filters warmed, crossfades with the old one's, both brought to the
  // larger latency, and the latency glides between the old one and the new one (first, when
  // it grows; last, when it falls). A factor chosen meanwhile waits for the end: it starts
  // at a stretch's start, where the Input's history holds a warming's worth.
  void startWantedFactor() {
    if (shift != Shift::none || wantedFactor == factor || bypassed()) return;
    fadingFrom = factor;
    factor = wantedFactor;
    warm(factor);
    shiftDone = 0;
    if (latencyOf(factor) > latencyOf(fadingFrom)) {
      shift = Shift::glideOld;
    } else {
      shift = Shift::fadeDown;
      factorFade.restart();
    }
  }

  // Samples until the change of factor's present phase ends.
  uint32_t phaseRemaining() const {
    return shift == Shift::fadeUp || shift == Shift::fadeDown ? factorFade.remaining() : shiftLength - shiftDone;
  }

  void advanceShift(int32_t count) {
    switch (shift) {
    case Shift::none: break;
    case Shift::glideOld:
      shiftDone += static_cast<uint32_t>(count);
      if (shiftDone == shiftLength) {
        shift = Shift::fadeUp;
        factorFade.restart();
      }
      break;
    case Shift::fadeUp:
      factorFade.advance(count);
      if (!factorFade.running()) shift = Shift::none;
      break;
    case Shift::fadeDown:
      factorFade.advance(count);
      if (!factorFade.running()) {
        shift = Shift::glideNew;
        shiftDone = 0;
      }
      break;
    case Shift::glideNew:
      shiftDone += static_cast<uint32_t>(count);
      if (shiftDone == shiftLength) shift = Shift::none;
      break;
    }
  }

  static int indexOf(int f) { return f == 2 ? 0 : f == 4 ? 1 : 2; }
  // Each factor's latency, worked out once: its rounding is a library call.
  int32_t latencyOf(int f) const { return latencies[slotOf(f)]; }
  static int slotOf(int f) { return f == 1 ? 0 : f == 2 ? 1 : f == 4 ? 2 : 3; }

  // Runs factor f's path on the Input's last samples at the settings as they stand, and
  // keeps its last outputs, as if it had been running all along; the Input's history is
  // the same whatever the block split, so is the result.
  void warm(int f) {
    const int32_t n = f == 1 ? alignLimit : warmLength;
    const bool minus6Db = modeFade.side();
    inputHistory.latest(dry, n);
    passes.limit(dry, limited, n, inputLimitOf(minus6Db));
    for (int32_t i = 0; i < n; ++i) {
      warmAmounts[i] = amount.value();
      warmLevels[i] = level.value();
    }
    if (f != 1) oversamplers[indexOf(f)].clear();
    shapePath(f, minus6Db, limited, warmAmounts, warmLevels, oldLeft, oldRight, n);
    pathLeft[slotOf(f)].push(oldLeft, n, alignLimit);
    pathRight[slotOf(f)].push(oldRight, n, alignLimit);
  }

  // Input samples of a stretch [offset, offset + count) the history keeps: enough for the
  // delays, and the block's last warmLength for a warming at the next block's start; all
  // of them while the factor changes, for a warming where the change ends.
  int32_t keptOf(uint32_t offset, int32_t count, uint32_t sampleCount) const {
    if (shift != Shift::none) return warmLength;
    const uint32_t after = sampleCount - offset - static_cast<uint32_t>(count);
    const int32_t forWarming = after < static_cast<uint32_t>(warmLength) ? warmLength - static_cast<int32_t>(after) : 0;
    return forWarming > alignLimit ? forWarming : alignLimit;
  }

  // Fully bypassed, from offset to the block's end: the Input on both outputs, and every
  // control where its port is, so that enabling again fades in the settings as they are.
  // Oversampling, the Input comes delayed by the latency the plugin reports, so that it
  // lines up as the outputs did.
  void bypass(uint32_t offset, uint32_t sampleCount) {
    amount.settle();
    level.settle();
    modeFade.settle();
    shift = Shift::none;
    factor = wantedFactor;
    const int32_t delay = latencyOf(factor);
    inStretches(sampleCount - offset, stretchLength, [&](uint32_t done, int32_t count) {
      const uint32_t at = offset + done;
      const float* in = input + at;
      const int32_t kept = keptOf(at, count, sampleCount);
      const size_t bytes = static_cast<size_t>(count) * sizeof(float);
      if (delay == 0) {
        inputHistory.push(in, count, kept);
        if (outLeft + at != in) std::memmove(outLeft + at, in, bytes);
        if (outRight + at != in) std::memmove(outRight + at, in, bytes);
        return;
      }
      inputHistory.read(in, dry, count, delay);
      inputHistory.push(in, count, kept);
      std::memcpy(outLeft + at, dry, bytes);
      std::memcpy(outRight + at, dry, bytes);
    });
  }

  // Samples [offset, offset + count) of the block. Everything read from the Input is read
  // before any output is written, since the host may pass one buffer for both.
  void shapeStretch(uint32_t offset, int32_t count, uint32_t sampleCount, bool steady) {
    const bool minus6Db = modeFade.side();
    const bool modeFading = modeFade.running();
    const bool enabledFading = enabledFade.running();
    const bool oldHeard = shift == Shift::glideOld || shift == Shift::fadeUp || shift == Shift::fadeDown;
    const float* in = input + offset;
    passes.limit(in, limited, count, inputLimitOf(minus6Db));
    // The other mode, while Mode crossfades, from the Input delayed as each path's output.
    if (modeFading) {
      otherSourceOf(factor, in, limitedOther, count, minus6Db);
      if (oldHeard) otherSourceOf(fadingFrom, in, limitedOtherOld, count, minus6Db);
    }
    if (enabledFading) inputHistory.read(in, dry, count, latency());
    // Steady, nothing can read a stretch's samples but a later block: only the block's last
    // ones are kept.
    const uint32_t after = sampleCount - offset - static_cast<uint32_t>(count);
    if (!steady || after < static_cast<uint32_t>(warmLength)) inputHistory.push(in, count, keptOf(offset, count, sampleCount));

    const float* amounts = amount.next(count);
    const float* levels = level.next(count);
    float* left = outLeft + offset;
    float* right = outRight + offset;
    // While the factor changes, how late each path's output is made, beyond its latency.
    const int32_t apart = latency() - latencyOf(shift == Shift::none ? factor : fadingFrom);
    const int32_t newApart = latency() - latencyOf(factor);
    const PathDelay newDelay = shift == Shift::glideNew ? PathDelay{newApart, 0} : PathDelay{newApart, newApart};
    runPath(factor, minus6Db, modeFading, limitedOther, amounts, levels, left, right, count, newDelay,
            !steady || after < static_cast<uint32_t>(alignLimit));
    if (oldHeard) {
      const PathDelay oldDelay = shift == Shift::glideOld ? PathDelay{0, apart} : PathDelay{apart, apart};
      runPath(fadingFrom, minus6Db, modeFading, limitedOtherOld, amounts, levels, oldLeft, oldRight, count, oldDelay,
              true);
      if (shift == Shift::glideOld) {
        std::memcpy(left, oldLeft, static_cast<size_t>(count) * sizeof(float));
        std::memcpy(right, oldRight, static_cast<size_t>(count) * sizeof(float));
      } else {
        factorFade.mix({oldLeft, left, left}, {oldRight, right, right}, count);
      }
    }
    advanceShift(count);
    modeFade.advance(count);
    if (enabledFading) {
      const int32_t mixed = enabledFade.mixedOf(count);
      if (enabledFade.side()) enabledFade.mix({dry, left, left}, {dry, right, right}, count);
      else enabledFade.mix({left, dry, left}, {right, dry, right}, count);
      // A sample that is not a number or infinite passes as it came: no weight can carry
      // it into a mix, and the bypassed Input keeps every bit.
      for (int32_t i = 0; i < mixed; ++i) {
        // A select, not a branch, so that the loop vectorizes.
        const bool broken = (bitsOf(dry[i]) & 0x7f800000u) == 0x7f800000u;
        left[i] = broken ? dry[i] : left[i];
        right[i] = broken ? dry[i] : right[i];
      }
      enabledFade.advance(count);
    }
  }

  void otherSourceOf(int f, const float* in, float* out, int32_t count, bool minus6Db) {
    inputHistory.read(in, out, count, latencyOf(f));
    passes.limit(out, out, count, inputLimitOf(!minus6Db));
  }

  // Samples a path's output is delayed by, from the stretch's first to the phase's last.
  struct PathDelay {
    int32_t from, to;
  };

  // Factor f's path on the stretch, the other mode mixed in while Mode crossfades, then
  // delayed (gliding over the phase of a change of factor where from and to differ); its
  // last outputs kept for a later delay, unless record is false: undelayed, and a later
  // stretch of the block keeps them.
  void runPath(int f, bool minus6Db, bool modeFading, const float* other, const float* amounts, const float* levels,
               float* left, float* right, int32_t count, PathDelay delay, bool record) {
    shapePath(f, minus6Db, limited, amounts, levels, left, right, count);
    if (modeFading) {
      kernels::shape(formulaFor(!minus6Db), kernels::Stretch{other, amounts, levels, otherLeft, otherRight, count});
      modeFade.mix({otherLeft, left, left}, {otherRight, right, right}, count);
    }
    if (delay.from == 0 && delay.to == 0 && !record) return;
    History& l = pathLeft[slotOf(f)];
    History& r = pathRight[slotOf(f)];
    if (delay.from == delay.to) {
      l.delayInPlace(left, count, delay.from, alignLimit);
      r.delayInPlace(right, count, delay.from, alignLimit);
      return;
    }
    l.glideInPlace(left, count, delay.from, delay.to, shiftDone + 1, shiftLength, alignLimit, glideSpan);
    r.glideInPlace(right, count, delay.from, delay.to, shiftDone + 1, shiftLength, alignLimit, glideSpan);
  }

  // One mode of factor f's path. At the high rate: the Input (limited) brought up, limited
  // again (the filters overshoot a little), shaped with Amount held over each base sample's
  // sub-samples and Level 1, and brought down, times Level.
  void shapePath(int f, bool minus6Db, const float* in, const float* amounts, const float* levels, float* left,
                 float* right, int32_t count) {
    if (f == 1) {
      kernels::shape(formulaFor(minus6Db), kernels::Stretch{in, amounts, levels, left, right, count});
      return;
    }
    oversampling::Oversampler& o = oversamplers[indexOf(f)];
    const int32_t high = count * f;
    o.up(in, count);
    oversampling::limit(o.upsampled(), highInput, static_cast<size_t>(high), inputLimitOf(minus6Db));
    // A steady Amount fills the buffer once, not on every stretch.
    const bool held = amount.steady() && highAmountsFactor == f && bitsOf(amounts[0]) == highAmountBits;
    if (!held) {
      const int32_t filled = amount.steady() ? stretchLength : count;
      for (int32_t i = 0; i < filled; ++i)
        for (int32_t j = 0; j < f; ++j) highAmounts[i * f + j] = amounts[i < count ? i : 0];
      highAmountsFactor = amount.steady() ? f : 0;
      highAmountBits = bitsOf(amounts[0]);
    }
    kernels::shape(formulaFor(minus6Db),
                   kernels::Stretch{highInput, highAmounts, highOnes, o.shapedLeft(), o.shapedRight(), high});
    o.down(count, levels, left, right);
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
  float* peakPorts[3] = {}; // Input, Out Left, Out Right; optional

  engine::Meters meters;

  const Passes& passes = passesForThisCpu(); // the widest passes this CPU runs
  bool fresh = true;        // the next run jumps to the ports' values
  float gain = 1.0f;        // the gain port's linear gain, computed when its dB change
  uint32_t gainDbBits = 0;  // the dB that gain was computed from
  Ramp amount;              // the Amount the kernels get
  Ramp level;               // the Level the kernels get: gain, negated when inverted
  Crossfade modeFade;       // side true: "-6dB"
  Crossfade enabledFade;    // side true: processing, false: bypassed
  // A change of factor while playing, in two phases of shiftLength samples: to a factor
  // of more latency, the old output glides to it, then the two crossfade; to one of less,
  // they crossfade at the old latency, then the new output glides to its own.
  enum class Shift { none, glideOld, fadeUp, fadeDown, glideNew };
  Shift shift = Shift::none;
  Crossfade factorFade;     // the weights while they crossfade
  uint32_t shiftLength;     // samples of each phase
  uint32_t shiftDone = 0;   // samples of a glide done
  int32_t latencies[4];    // 1x, 2x, 4x, 8x
  int factor = 1;           // the oversampling in force; 1 is the plain path
  int fadingFrom = 1;       // the factor left, while the change runs
  int wantedFactor = 1;     // the port's factor, taken up when no change runs
  oversampling::Oversampler oversamplers[3]; // for 2x, 4x and 8x, prepared at instantiation
  History inputHistory;     // the Input: the delayed dry signal, and what warms a new factor
  History pathLeft[4];      // each factor's last outputs (1x, 2x, 4x, 8x), to delay them
  History pathRight[4];
  int highAmountsFactor = 0; // highAmounts holds highAmountBits throughout, laid out for
  uint32_t highAmountBits = 0; // this factor; 0: not held

  // The stretch's working buffers.
  float limited[stretchLength];         // the Input limited for the chosen mode
  float limitedOther[stretchLength];    // the other mode's, delayed as the path, while they crossfade
  float limitedOtherOld[stretchLength]; // the same for the factor fading out
  float dry[stretchLength];             // the Input delayed by the latency, while bypass crossfades
  float otherLeft[stretchLength];       // the other mode's outputs, while they crossfade
  float otherRight[stretchLength];
  float oldLeft[stretchLength];         // the outputs of the factor fading out
  float oldRight[stretchLength];
  float glideSpan[stretchLength + 9];   // a path's output and the samples before, while it glides
  float warmAmounts[warmLength];        // the settings a warming runs at
  float warmLevels[warmLength];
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
