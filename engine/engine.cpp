#include "engine/engine.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif
#include <initializer_list>

#include "waveshaper/decibels.h"
#include "waveshaper/fp_environment.h"
#include "waveshaper/kernels.h"

namespace engine {
namespace {

// The oversampling control's factors above 1, each with an oversampler.
constexpr int factors[] = {2, 4, 8};

// The nearest entry to the control's value.
int factorOf(float value) { return value < 1.5f ? 1 : value < 3.0f ? 2 : value < 6.0f ? 4 : 8; }

// The controls' ranges, which they are held inside.
constexpr float amountLimit = 0.99f;
constexpr float gainMinimumDb = -40.0f;
constexpr float gainMaximumDb = 20.0f;

float clamped(float v, float low, float high) { return v < low ? low : v > high ? high : v; }

// The curve's domain: the Input is limited to it before the curve.
float inputLimitOf(bool minus6Db) { return minus6Db ? 0.5f : 1.0f; }

kernels::Formula formulaFor(bool minus6Db) { return formulaOf(minus6Db ? MODE_MINUS_6DB : MODE_0DB); }

// Toggles and the Mode as the controls are read: a toggle is on above 0; Mode's nearest entry.
bool isOn(float toggle) { return toggle > 0.0f; }
bool isMinus6Db(float mode) { return modeEntryOf(mode) == MODE_MINUS_6DB; }

// The curve of one mode at one Amount and Level, the Input limited to the mode's domain,
// in pieces of a stack buffer's length.
constexpr int32_t curvePiece = 256;

// The settings a curve is drawn at.
struct CurveSettings {
  float amount, level, mix, autoGain;
};

void shapeCurve(const Passes& passes, bool minus6Db, const CurveSettings& at, const float* inputs, float* left,
                float* right, int32_t count) {
  float limitedInputs[curvePiece], amounts[curvePiece], levels[curvePiece];
  for (int32_t i = 0; i < curvePiece; ++i) {
    amounts[i] = at.amount;
    levels[i] = at.level;
  }
  const bool blending = blends(at.mix, at.autoGain);
  Blend<curvePiece> blend;
  if (blending) blend.fillHeld(at.mix, at.autoGain, amounts, minus6Db, curvePiece);
  for (int32_t done = 0; done < count; done += curvePiece) {
    const int32_t n = count - done < curvePiece ? count - done : curvePiece;
    passes.limit(inputs + done, limitedInputs, n, inputLimitOf(minus6Db));
    kernels::shape(formulaFor(minus6Db),
                   kernels::Stretch{limitedInputs, amounts, levels, left + done, right + done, n});
    if (blending) blend.atBaseRate(left + done, right + done, limitedInputs, levels, n);
  }
}

// Mix as a share: the control's percent held inside 0 to 100.
float mixShareOf(float percent) { return clamped(percent, 0.0f, 100.0f) / 100.0f; }

// A sample that is not a number or infinite passes as it came: no weight can carry it into
// a mix, and the bypassed Input keeps every bit. A select, four at a time on x86 (the
// compiler does not vectorize the plain loop: the outputs may be one buffer).
void passBroken(const float* dry, float* left, float* right, int32_t count) {
  int32_t i = 0;
#if defined(__i386__) || defined(__x86_64__)
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  for (; i + 4 <= count; i += 4) {
    const __m128 d = _mm_loadu_ps(dry + i);
    const __m128 broken =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(d), exponent), exponent));
    const __m128 taken = _mm_and_ps(broken, d);
    _mm_storeu_ps(left + i, _mm_or_ps(taken, _mm_andnot_ps(broken, _mm_loadu_ps(left + i))));
    _mm_storeu_ps(right + i, _mm_or_ps(taken, _mm_andnot_ps(broken, _mm_loadu_ps(right + i))));
  }
#endif
  for (; i < count; ++i) {
    const bool broken = (bitsOf(dry[i]) & 0x7f800000u) == 0x7f800000u;
    left[i] = broken ? dry[i] : left[i];
    right[i] = broken ? dry[i] : right[i];
  }
}

} // namespace

Engine::Engine(double rate)
    : amount(smoothingLengthAt(rate)), level(smoothingLengthAt(rate)), mix(smoothingLengthAt(rate)),
      autoGain(smoothingLengthAt(rate)), modeFade(smoothingLengthAt(rate)),
      enabledFade(smoothingLengthAt(rate)), factorFade(smoothingLengthAt(rate)), shiftLength(smoothingLengthAt(rate)) {
  // The kernels' path is chosen here, once per process, rather than in the first process.
  kernels::currentPath();
  // All of them now, so that a change of factor never allocates; one that cannot be
  // prepared leaves its factor on the plain path.
  for (int i = 0; i < 3; ++i) oversamplers[i].prepare(factors[i], stretchLength);
  for (int f : {1, 2, 4, 8}) latencies[slotOf(f)] = oversampling::Oversampler::latencyOf(f);
  for (float& one : highOnes) one = 1.0f;
}

void Engine::activate() {
  fresh = true;
  settled = false;
  plain = false;
  for (Control* control :
       {&amountControl, &gainControl, &invertControl, &modeControl, &enabledControl, &oversamplingControl,
        &mixControl, &autoGainControl})
    control->reset();
}

// The controls are read in every process, one of no samples too, and the latency updated,
// so a host that runs an empty block to learn the latency reads the factor just set.
void Engine::process(const Controls& controls, const float* in, float* left, float* right, uint32_t sampleCount,
                     Peaks* peaks) {
  input = in;
  outLeft = left;
  outRight = right;
  // The commonest block, kept out of the flattened whole, whose frame alone costs a short
  // block more than its decisions.
  if (settled && sampleCount != 0 && std::memcmp(&controls, &lastControls, sizeof controls) == 0) {
    if (plain) {
      playPlain(sampleCount, peaks);
      return;
    }
    if (peaks == nullptr && bypassed()) {
      playBypassed(sampleCount);
      return;
    }
  }
  if (peaks != nullptr) processMetered(controls, sampleCount, *peaks);
  else processAll(controls, sampleCount);
}

// Settled and bypassed: the delayed Input copied, nothing computed, so no floating-point
// state to guard (the guard's read of MXCSR is a good part of such a block).
__attribute__((flatten)) void Engine::playBypassed(uint32_t sampleCount) { bypassToTheEnd(0, sampleCount); }

// A block off the plain path, its peaks scanned: an Input that may be an output's buffer
// before the block is processed, else the three at once after it, while they are in cache.
void Engine::processMetered(const Controls& controls, uint32_t sampleCount, Peaks& peaks) {
  const bool inPlace = input == outLeft || input == outRight;
  const uint32_t inputPeak = inPlace && sampleCount != 0 ? scans.one(input, sampleCount) : 0;
  processAll(controls, sampleCount);
  if (sampleCount == 0) return;
  uint32_t largest[3];
  if (inPlace) {
    largest[0] = inputPeak;
    largest[1] = scans.one(outLeft, sampleCount);
    largest[2] = scans.one(outRight, sampleCount);
  } else {
    const float* const buffers[3] = {input, outLeft, outRight};
    scans.three(buffers, sampleCount, largest);
  }
  peaks.include(largest);
}

// Whether the Input is inside the domain, with keep filled as far back as a read of the
// history reaches (the rest of a long stretch is only told, and no later than its first
// sample outside).
inline bool Engine::copyInsideReach(const float* in, float* keep, int32_t count, float limit) const {
  if (count <= History::capacity) return passes.copyInside(in, keep, count, limit);
  const int32_t first = count - History::capacity;
  if (passes.inside(in, first, limit)) return passes.copyInside(in + first, keep + first, History::capacity, limit);
  copySamples(keep + first, in + first, History::capacity);
  return false;
}

void Engine::playPlainLimited(const float* from, float* left, float* right, int32_t count) {
  passes.limit(from, limited, count, plainLimit);
  kernels::shape(plainFormula, kernels::Stretch{limited, plainAmounts, plainLevels, left, right, count});
}

// Settled at 1x, playing, no blend: what playSteady does then, in whole stretches, the
// history keeping all of each (more than a warming needs, at no cost), copied by the kernels
// as they read it. The path's last outputs are left out of its history: reading them back
// would wait for the kernels' last divisions at every block's end. They are worked out again
// from the Input's history when something is to read them (refreshPlainPath).
//
// Where the kernels find the Input outside the domain, the outputs are made again from the
// copy, limited. From then on the Input is told first, until it is inside again, so a loud
// signal never pays the kernels twice over. On a path with no kernels that keep the Input,
// it is always told first, by the passes.
void Engine::playPlain(uint32_t sampleCount, Peaks* peaks) {
  FloatingPointGuard guard;
  const uint32_t skipped = static_cast<uint32_t>(plainSkipped) + sampleCount;
  plainSkipped = skipped < static_cast<uint32_t>(alignLimit) ? static_cast<int32_t>(skipped) : alignLimit;
  // A block of one stretch, the commonest, without the loop.
  const auto stretch = [&](uint32_t offset, int32_t count) __attribute__((always_inline)) {
    const float* in = input + offset;
    float* left = outLeft + offset;
    float* right = outRight + offset;
    float* keep = inputHistory.append(count);
    uint32_t largest[3];
    if (!leftDomainLately && plainKeeping != nullptr) {
      if (peaks == nullptr) {
        if (plainKeeping(in, left, right, count, keep, plainAmount, plainLevel, plainLimit)) return;
      } else if (plainMetered(in, left, right, count, keep, plainAmount, plainLevel, plainLimit, largest)) {
        peaks->include(largest);
        return;
      }
      leftDomainLately = true;
      playPlainLimited(keep, left, right, count);
      if (peaks != nullptr) largest[0] = scans.one(keep, static_cast<uint32_t>(count));
    } else {
      // The Input's peak before the outputs may overwrite it.
      if (peaks != nullptr) largest[0] = scans.one(in, static_cast<uint32_t>(count));
      if (copyInsideReach(in, keep, count, plainLimit)) {
        leftDomainLately = false;
        kernels::shape(plainFormula, kernels::Stretch{in, plainAmounts, plainLevels, left, right, count});
      } else {
        playPlainLimited(in, left, right, count);
      }
    }
    if (peaks == nullptr) return;
    largest[1] = scans.one(left, static_cast<uint32_t>(count));
    largest[2] = scans.one(right, static_cast<uint32_t>(count));
    peaks->include(largest);
  };
  if (sampleCount <= static_cast<uint32_t>(stretchLength)) stretch(0, static_cast<int32_t>(sampleCount));
  else inStretches(sampleCount, stretchLength, stretch);
}

// Flattened: everything it calls in this file inlined into it, as in one function, so a short
// block pays no calls between its parts.
__attribute__((flatten)) void Engine::processAll(const Controls& controls, uint32_t sampleCount) {
  FloatingPointGuard guard;
  // Settled, with the controls of the last process (every bit: a NaN keeps what a NaN
  // kept), a block is one path over stretches, and no decision is taken inside it.
  if (settled && std::memcmp(&controls, &lastControls, sizeof controls) == 0) {
    if (bypassed()) bypassToTheEnd(0, sampleCount);
    else playSteady(sampleCount);
    return;
  }
  if (plainSkipped > 0) refreshPlainPath();
  readControls(controls);
  lastControls = controls;
  for (uint32_t done = 0; done < sampleCount;) {
    // Stretches end where what runs changes, and it is decided again there: bypass from
    // the end of a fade into it; a change of factor's next phase, or a factor chosen
    // during the change, from the end of its phase.
    if (bypassed()) {
      done += bypass(done, sampleCount);
      continue;
    }
    startWantedFactor();
    const bool steady = amount.steady() && level.steady() && mix.steady() && autoGain.steady() &&
                        !modeFade.running() && !enabledFade.running() && shift == Shift::none;
    const uint32_t length = static_cast<uint32_t>(steady ? callLength : stretchLength);
    uint32_t count = sampleCount - done < length ? sampleCount - done : length;
    if (enabledFade.running() && !enabledFade.side() && enabledFade.remaining() < count) count = enabledFade.remaining();
    if (shift != Shift::none && phaseRemaining() < count) count = phaseRemaining();
    shapeStretch(done, static_cast<int32_t>(count), sampleCount, steady);
    done += count;
  }
  settled = settledNow();
  plain = settled && !bypassed() && factor == 1 && !blending();
  if (plain) {
    // Steady: the buffers hold their values from here until a control changes.
    const bool minus6Db = modeFade.side();
    plainFormula = formulaFor(minus6Db);
    plainLimit = inputLimitOf(minus6Db);
    plainAmounts = amount.next(stretchLength);
    plainLevels = level.next(stretchLength);
    plainAmount = amount.value();
    plainLevel = level.value();
    plainKeeping = pluginKernels.keeping[kernels::formulaIndex(plainFormula)];
    plainMetered = pluginKernels.metered[kernels::formulaIndex(plainFormula)];
  }
}

bool Engine::settledNow() const {
  return !fresh && shift == Shift::none && wantedFactor == factor && amount.steady() && level.steady() &&
         mix.steady() && autoGain.steady() &&
         !modeFade.running() && !enabledFade.running() && (wantedEnabled == enabledFade.side());
}

// Every control steady and the factor standing: what shapeStretch does then, stretch by
// stretch, without its decisions.
void Engine::playSteady(uint32_t sampleCount) {
  const bool minus6Db = modeFade.side();
  const float limit = inputLimitOf(minus6Db);
  const kernels::Formula formula = formulaFor(minus6Db);
  const float* amounts = amount.next(stretchLength);
  const float* levels = level.next(stretchLength);
  // Mix and Auto gain steady too: one set of weights serves every stretch.
  const bool blend = blending();
  if (blend) weights.fillHeld(mix.value(), autoGain.value(), amounts, minus6Db, stretchLength);
  inStretches(sampleCount, callLength, [&](uint32_t offset, int32_t count) {
    const float* in = input + offset;
    // Inside the domain the limit changes nothing: the kernels take the Input as it is.
    // Where the history keeps the whole stretch, one pass copies it and tells.
    const uint32_t after = sampleCount - offset - static_cast<uint32_t>(count);
    const int32_t kept = after < static_cast<uint32_t>(warmLength) ? keptOf(offset, count, sampleCount) : 0;
    float* left = outLeft + offset;
    float* right = outRight + offset;
    const bool last = after < static_cast<uint32_t>(alignLimit);
    bool inside;
    if (kept >= count) {
      inside = passes.copyInside(in, inputHistory.append(count), count, limit);
    } else {
      inside = passes.inside(in, count, limit);
      if (kept > 0) inputHistory.push(in, count, kept);
    }
    // A blend reads the Input again after the kernels wrote the outputs, which may be its
    // buffer: it takes the copy.
    if (!inside || blend) passes.limit(in, limited, count, limit);
    const float* source = inside && !blend ? in : limited;
    if (factor == 1) {
      // At 1x the path's last outputs are left out of its history, as in playPlain.
      if (last) {
        const int32_t skipped = plainSkipped + count;
        plainSkipped = skipped < alignLimit ? skipped : alignLimit;
      }
      kernels::shape(formula, kernels::Stretch{source, amounts, levels, left, right, count});
      if (blend) weights.atBaseRate(left, right, source, levels, count);
      return;
    }
    shapePath(factor, minus6Db, source, amounts, levels, blend ? &weights : nullptr, left, right, count);
    if (!last) return;
    pathLeft[slotOf(factor)].push(left, count, alignLimit);
    pathRight[slotOf(factor)].push(right, count, alignLimit);
  });
}

// The plain path's last outputs that settled blocks left out, from the Input's last samples
// at the settings they were played at (which still stand): the same kernels on the same
// floats, the same bits.
void Engine::refreshPlainPath() {
  const int32_t n = plainSkipped;
  const bool minus6Db = modeFade.side();
  // Sixteen each: what a short copy may touch.
  float in[16], amounts[16], levels[16], left[16], right[16];
  inputHistory.latest(in, n);
  passes.limit(in, in, n, inputLimitOf(minus6Db));
  for (int32_t i = 0; i < n; ++i) {
    amounts[i] = amount.value();
    levels[i] = level.value();
  }
  kernels::shape(formulaFor(minus6Db), kernels::Stretch{in, amounts, levels, left, right, n});
  if (blending()) {
    weights.fillHeld(mix.value(), autoGain.value(), amounts, minus6Db, n);
    weights.atBaseRate(left, right, in, levels, n);
  }
  pathLeft[slotOf(1)].push(left, n, alignLimit);
  pathRight[slotOf(1)].push(right, n, alignLimit);
  plainSkipped = 0;
}

void Engine::curve(const float* inputs, float* left, float* right, int32_t count) const {
  FloatingPointGuard guard;
  const bool minus6Db = modeFade.side();
  const CurveSettings at{amount.value(), level.value(), mix.value(), autoGain.value()};
  shapeCurve(passes, minus6Db, at, inputs, left, right, count);
  if (!modeFade.running()) return;
  // The mode left, mixed in at the crossfade's weight, as the last sample had it.
  const double w = modeFade.weight();
  float otherL[curvePiece], otherR[curvePiece];
  for (int32_t done = 0; done < count; done += curvePiece) {
    const int32_t n = count - done < curvePiece ? count - done : curvePiece;
    shapeCurve(passes, !minus6Db, at, inputs + done, otherL, otherR, n);
    for (int32_t i = 0; i < n; ++i) {
      left[done + i] = static_cast<float>(otherL[i] + (static_cast<double>(left[done + i]) - otherL[i]) * w);
      right[done + i] = static_cast<float>(otherR[i] + (static_cast<double>(right[done + i]) - otherR[i]) * w);
    }
  }
}

void curveOf(const Controls& controls, const float* inputs, float* left, float* right, int32_t count) {
  FloatingPointGuard guard;
  const Controls defaults;
  const auto good = [](float value, float fallback) { return value == value ? value : fallback; };
  const float amount = clamped(good(controls.amount, defaults.amount), -amountLimit, amountLimit);
  const float db = clamped(good(controls.gainDb, defaults.gainDb), gainMinimumDb, gainMaximumDb);
  const float gain = decibels::gainOf(db);
  const float level = isOn(good(controls.invert, defaults.invert)) ? -gain : gain;
  const bool minus6Db = isMinus6Db(good(controls.mode, defaults.mode));
  const float share = mixShareOf(good(controls.mix, defaults.mix));
  const float autoGain = isOn(good(controls.autoGain, defaults.autoGain)) ? 1.0f : 0.0f;
  shapeCurve(passesForThisCpu(), minus6Db, CurveSettings{amount, level, share, autoGain}, inputs, left, right, count);
}

// The controls' targets, held inside their ranges; ramps and crossfades start here, or
// everything jumps there after activation.
void Engine::readControls(const Controls& controls) {
  const float amountTarget = clamped(amountControl.read(controls.amount), -amountLimit, amountLimit);
  const float db = clamped(gainControl.read(controls.gainDb), gainMinimumDb, gainMaximumDb);
  if (bitsOf(db) != gainDbBits || fresh) {
    gain = decibels::gainOf(db);
    gainDbBits = bitsOf(db);
  }
  const float levelTarget = isOn(invertControl.read(controls.invert)) ? -gain : gain;
  const bool minus6Db = isMinus6Db(modeControl.read(controls.mode));
  const bool enabled = isOn(enabledControl.read(controls.enabled));
  const float mixTarget = mixShareOf(mixControl.read(controls.mix));
  const float autoGainTarget = isOn(autoGainControl.read(controls.autoGain)) ? 1.0f : 0.0f;
  wantedFactor = factorOf(oversamplingControl.read(controls.oversampling));
  if (wantedFactor != 1 && !oversamplers[indexOf(wantedFactor)].prepared()) wantedFactor = 1;
  wantedEnabled = enabled;
  if (fresh) {
    amount.jump(amountTarget);
    level.jump(levelTarget);
    mix.jump(mixTarget);
    autoGain.jump(autoGainTarget);
    modeFade.jump(minus6Db);
    enabledFade.jump(enabled);
    shift = Shift::none;
    startFromSilence(wantedFactor);
    fresh = false;
    return;
  }
  amount.moveTo(amountTarget);
  level.moveTo(levelTarget);
  mix.moveTo(mixTarget);
  autoGain.moveTo(autoGainTarget);
  modeFade.choose(minus6Db);
  // Bypassed, a change of factor glides the delayed Input; enabling waits for its end.
  // Enabling otherwise fades in the factor in force, its filters warmed, and a factor
  // chosen with it changes as while playing.
  if (shift == Shift::glideBypassed) return;
  const bool wasBypassed = bypassed();
  if (wasBypassed && enabled) enable();
  else enabledFade.choose(enabled);
  startWantedFactor();
}

void Engine::enable() {
  enabledFade.choose(true);
  warm(factor);
}

// After activation: silence in every filter, in the Input's history and in each path's.
void Engine::startFromSilence(int wanted) {
  factor = wanted;
  for (oversampling::Oversampler& o : oversamplers)
    if (o.prepared()) o.clear();
  inputHistory.clear();
  for (int i = 0; i < 4; ++i) {
    pathLeft[i].clear();
    pathRight[i].clear();
  }
  plainSkipped = 0;
  highAmountsFactor = 0;
}

// While playing, a change of factor moves over two lengths of the smoothing: the new
// factor's output, its filters warmed, crossfades with the old one's, both brought to the
// larger latency, and the latency glides between the old one and the new one (first, when
// it grows; last, when it falls). A factor chosen meanwhile waits for the end: it starts
// at a stretch's start, where the Input's history holds a warming's worth.
void Engine::startWantedFactor() {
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
uint32_t Engine::phaseRemaining() const {
  if (shift == Shift::glideBypassed) return 2 * shiftLength - shiftDone;
  return shift == Shift::fadeUp || shift == Shift::fadeDown ? factorFade.remaining() : shiftLength - shiftDone;
}

void Engine::advanceShift(int32_t count) {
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
  case Shift::glideBypassed:
    shiftDone += static_cast<uint32_t>(count);
    if (shiftDone == 2 * shiftLength) shift = Shift::none;
    break;
  }
}

// Runs factor f's path on the Input's last samples at the settings as they stand, and
// keeps its last outputs, as if it had been running all along; the Input's history is
// the same whatever the block split, so is the result.
void Engine::warm(int f) {
  const int32_t n = f == 1 ? alignLimit : warmLength;
  const bool minus6Db = modeFade.side();
  inputHistory.latest(dry, n);
  passes.limit(dry, limited, n, inputLimitOf(minus6Db));
  for (int32_t i = 0; i < n; ++i) {
    warmAmounts[i] = amount.value();
    warmLevels[i] = level.value();
  }
  if (f != 1) oversamplers[indexOf(f)].clear();
  const bool blend = blending();
  if (blend) weights.fillHeld(mix.value(), autoGain.value(), warmAmounts, minus6Db, n);
  shapePath(f, minus6Db, limited, warmAmounts, warmLevels, blend ? &weights : nullptr, oldLeft, oldRight, n);
  pathLeft[slotOf(f)].push(oldLeft, n, alignLimit);
  pathRight[slotOf(f)].push(oldRight, n, alignLimit);
}

// Input samples of a stretch [offset, offset + count) the history keeps: enough for the
// delays, and the block's last warmLength for a warming at the next block's start; all
// of them while the factor changes, for a warming where the change ends.
int32_t Engine::keptOf(uint32_t offset, int32_t count, uint32_t sampleCount) const {
  if (shift != Shift::none) return warmLength;
  const uint32_t after = sampleCount - offset - static_cast<uint32_t>(count);
  const int32_t forWarming = after < static_cast<uint32_t>(warmLength) ? warmLength - static_cast<int32_t>(after) : 0;
  return forWarming > alignLimit ? forWarming : alignLimit;
}

// Bypassed, from offset: the Input on both outputs, and every control where it is set, so
// that enabling again fades in the settings as they are. Oversampling, the Input comes
// delayed by the latency reported, so that it lines up as the outputs did. To the block's
// end, or to the end of a change of factor's glide, where what runs is decided again;
// returns the samples done.
uint32_t Engine::bypass(uint32_t offset, uint32_t sampleCount) {
  amount.settle();
  level.settle();
  mix.settle();
  autoGain.settle();
  modeFade.settle();
  startBypassedFactor();
  if (shift == Shift::glideBypassed) {
    const uint32_t left = sampleCount - offset;
    uint32_t count = phaseRemaining() < left ? phaseRemaining() : left;
    if (count > static_cast<uint32_t>(stretchLength)) count = static_cast<uint32_t>(stretchLength);
    const int32_t n = static_cast<int32_t>(count);
    const float* in = input + offset;
    std::memcpy(dry, in, count * sizeof(float));
    // A broken sample passes as it came, as in the rest of bypass.
    inputHistory.glideInPlace(dry, n, latencyOf(fadingFrom), latencyOf(factor), shiftDone + 1, 2 * shiftLength,
                              warmLength, glideSpan, true);
    std::memcpy(outLeft + offset, dry, count * sizeof(float));
    std::memcpy(outRight + offset, dry, count * sizeof(float));
    advanceShift(n);
    if (shift == Shift::none && wantedEnabled) enable();
    return count;
  }
  bypassToTheEnd(offset, sampleCount);
  return sampleCount - offset;
}

// Bypassed and no factor gliding, from offset to the block's end.
void Engine::bypassToTheEnd(uint32_t offset, uint32_t sampleCount) {
  const int32_t delay = latencyOf(factor);
  inStretches(sampleCount - offset, stretchLength, [&](uint32_t done, int32_t count) {
    const uint32_t at = offset + done;
    const float* in = input + at;
    const int32_t kept = keptOf(at, count, sampleCount);
    const size_t bytes = static_cast<size_t>(count) * sizeof(float);
    if (delay == 0) {
      inputHistory.push(in, count, kept);
      const bool apart = outLeft + at != in && outRight + at != in;
      if (apart) {
        copyTwice(outLeft + at, outRight + at, in, count);
        return;
      }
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

// Bypassed, the factor chosen is taken up by a glide of the delayed Input from the latency
// reported to the factor's own. Bypass reached during a change of factor while playing
// glides on from the larger latency, which the Input was delayed by, to the new factor's.
void Engine::startBypassedFactor() {
  if (shift == Shift::glideBypassed) return;
  if (shift != Shift::none) {
    if (latencyOf(fadingFrom) < latencyOf(factor)) fadingFrom = factor;
  } else {
    if (wantedFactor == factor) return;
    fadingFrom = factor;
    factor = wantedFactor;
  }
  shiftDone = 0;
  shift = latencyOf(fadingFrom) == latencyOf(factor) ? Shift::none : Shift::glideBypassed;
}

// Samples [offset, offset + count) of the block. Everything read from the Input is read
// before any output is written, since the caller may pass one buffer for both.
void Engine::shapeStretch(uint32_t offset, int32_t count, uint32_t sampleCount, bool steady) {
  const bool minus6Db = modeFade.side();
  const bool modeFading = modeFade.running();
  const bool enabledFading = enabledFade.running();
  const bool oldHeard = shift == Shift::glideOld || shift == Shift::fadeUp || shift == Shift::fadeDown;
  const float* in = input + offset;
  const float limit = inputLimitOf(minus6Db);
  // Steady, nothing can read a stretch's samples but a later block: only the block's last
  // ones are kept. Where nothing reads the history first and it keeps the whole stretch,
  // one pass copies it and tells whether the Input is inside the domain, where the limit
  // changes nothing and the paths take the Input as it is; the paths read it once each,
  // so a second path (the factor fading out) takes a copy if the outputs overwrite it.
  const uint32_t after = sampleCount - offset - static_cast<uint32_t>(count);
  const int32_t kept = !steady || after < static_cast<uint32_t>(warmLength) ? keptOf(offset, count, sampleCount) : 0;
  const bool readsFirst = modeFading || enabledFading;
  const bool pushed = kept >= count && !readsFirst;
  const bool inside = pushed ? passes.copyInside(in, inputHistory.append(count), count, limit)
                             : passes.inside(in, count, limit);
  // A second path (the factor fading out) or a blend reads the Input after the outputs are
  // written: a copy, if they are its buffer.
  const bool blend = blending();
  const bool overwritten = (oldHeard || blend) && (in == outLeft + offset || in == outRight + offset);
  if (!inside || overwritten) passes.limit(in, limited, count, limit);
  const float* source = inside && !overwritten ? in : limited;
  // The other mode, while Mode crossfades, from the Input delayed as each path's output.
  if (modeFading) {
    otherSourceOf(factor, in, limitedOther, count, minus6Db);
    if (oldHeard) otherSourceOf(fadingFrom, in, limitedOtherOld, count, minus6Db);
  }
  if (enabledFading) inputHistory.read(in, dry, count, latency());
  if (kept > 0 && !pushed) inputHistory.push(in, count, kept);

  const float* amounts = amount.next(count);
  const float* levels = level.next(count);
  if (blend) {
    const float* mixes = mix.next(count);
    const float* autoGains = autoGain.next(count);
    weights.fill(mixes, autoGains, amounts, minus6Db, count);
    if (modeFading) otherWeights.fill(mixes, autoGains, amounts, !minus6Db, count);
  }
  float* left = outLeft + offset;
  float* right = outRight + offset;
  // While the factor changes, how late each path's output is made, beyond its latency.
  const int32_t apart = latency() - latencyOf(shift == Shift::none ? factor : fadingFrom);
  const int32_t newApart = latency() - latencyOf(factor);
  const PathDelay newDelay = shift == Shift::glideNew ? PathDelay{newApart, 0} : PathDelay{newApart, newApart};
  runPath(factor, minus6Db, source, modeFading, limitedOther, amounts, levels, blend, left, right, count, newDelay,
          !steady || after < static_cast<uint32_t>(alignLimit));
  if (oldHeard) {
    const PathDelay oldDelay = shift == Shift::glideOld ? PathDelay{0, apart} : PathDelay{apart, apart};
    runPath(fadingFrom, minus6Db, source, modeFading, limitedOtherOld, amounts, levels, blend, oldLeft, oldRight, count,
            oldDelay,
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
  if (enabledFading) mixEnabled(left, right, count);
}

// The bypass crossfade over a stretch, the dry Input against the outputs. Kept out of the
// flattened process: inlined there, its loops vectorize less well.
void Engine::mixEnabled(float* left, float* right, int32_t count) {
  const int32_t mixed = enabledFade.mixedOf(count);
  if (enabledFade.side()) enabledFade.mix({dry, left, left}, {dry, right, right}, count);
  else enabledFade.mix({left, dry, left}, {right, dry, right}, count);
  passBroken(dry, left, right, mixed);
  enabledFade.advance(count);
}

void Engine::otherSourceOf(int f, const float* in, float* out, int32_t count, bool minus6Db) {
  inputHistory.read(in, out, count, latencyOf(f));
  passes.limit(out, out, count, inputLimitOf(!minus6Db));
}

// Factor f's path on the stretch, the other mode mixed in while Mode crossfades, then
// delayed (gliding over the phase of a change of factor where from and to differ); its
// last outputs kept for a later delay, unless record is false: undelayed, and a later
// stretch of the block keeps them.
void Engine::runPath(int f, bool minus6Db, const float* source, bool modeFading, const float* other,
                     const float* amounts, const float* levels, bool blend, float* left, float* right, int32_t count,
                     PathDelay delay, bool record) {
  shapePath(f, minus6Db, source, amounts, levels, blend ? &weights : nullptr, left, right, count);
  if (modeFading) {
    kernels::shape(formulaFor(!minus6Db), kernels::Stretch{other, amounts, levels, otherLeft, otherRight, count});
    if (blend) otherWeights.atBaseRate(otherLeft, otherRight, other, levels, count);
    modeFade.mix({otherLeft, left, left}, {otherRight, right, right}, count);
  }
  if (delay.from == 0 && delay.to == 0 && !record) return;
  PathHistory& l = pathLeft[slotOf(f)];
  PathHistory& r = pathRight[slotOf(f)];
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
void Engine::shapePath(int f, bool minus6Db, const float* in, const float* amounts, const float* levels,
                       const Weights* blend, float* left, float* right, int32_t count) {
  if (f == 1) {
    kernels::shape(formulaFor(minus6Db), kernels::Stretch{in, amounts, levels, left, right, count});
    if (blend != nullptr) blend->atBaseRate(left, right, in, levels, count);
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
  // The dry signal is the high-rate Input as the curve took it, so it leaves through the
  // same filters.
  if (blend != nullptr) blend->atHighRate(o.shapedLeft(), o.shapedRight(), highInput, f, count);
  o.down(count, levels, left, right);
}

bool Engine::blending() const {
  return !(mix.steady() && autoGain.steady()) || blends(mix.value(), autoGain.value());
}

} // namespace engine
