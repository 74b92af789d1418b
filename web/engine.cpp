// The web page's engine: the project's C++ compiled to WebAssembly, reached through plain
// functions over linear memory. Three things live here, each a thin layer over code the
// other forms run:
// - live_*: the DAW form's engine (engine/engine.h), as the plugins run it, for the
//   AudioWorklet; a fix to the engine reaches the page with the next build;
// - offline_*: what the render tool does with --no-tail, without the Windows binary
//   interface: the kernels at 1x, or the engine's oversampled chain around them;
// - curve_*: the kernels over a few Input values, for the page's picture of the curve.
// JavaScript reads and writes the buffers these functions hand out, through the module's
// memory; every pointer stays valid for the life of its object.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/blend.h"
#include "engine/block.h"
#include "engine/engine.h"
#include "engine/oversampled.h"
#include "waveshaper/decibels.h"
#include "waveshaper/kernels.h"

#define WEB_EXPORT(name) extern "C" __attribute__((used, export_name(#name)))

namespace {

// ---- The DAW form, live ---------------------------------------------------------------------

// Samples one live_run takes at most: Web Audio's render quantum is 128.
constexpr uint32_t liveFrames = 1024;

// The DAW form's controls, in the order of its ports (lv2:index 3 to 8), as the page writes
// them before each run.
struct LiveControls {
  float amount;       // -0.99 to 0.99
  float gainDb;       // -40 to 20
  float invert;       // 0 or 1
  float mode;         // 0: "0dB", 1: "-6dB"
  float enabled;      // 0: bypassed, 1: processing
  float oversampling; // 1, 2, 4 or 8
  float mix;          // 0 to 100 %
  float autoGain;     // 0 or 1
};
static_assert(sizeof(LiveControls) == 32, "eight floats, as the page lays them out");
static_assert(offsetof(LiveControls, amount) == 0 && offsetof(LiveControls, gainDb) == 4 &&
                  offsetof(LiveControls, invert) == 8 && offsetof(LiveControls, mode) == 12 &&
                  offsetof(LiveControls, enabled) == 16 && offsetof(LiveControls, oversampling) == 20 &&
                  offsetof(LiveControls, mix) == 24 && offsetof(LiveControls, autoGain) == 28,
              "the page writes the controls at these offsets");

struct Live {
  explicit Live(double rate) : engine(rate) {}
  engine::Engine engine;
  LiveControls controls{0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 100.0f, 0.0f}; // the defaults
  float input[liveFrames];
  float left[liveFrames];
  float right[liveFrames];
};

// ---- The render tool's chain, offline -------------------------------------------------------

// Base samples per offline_run; the render tool's default block.
constexpr int32_t offlineFrames = 1024;

// What the render tool does, with the kernels in the module's place: at 1x one kernel call,
// above it the engine's oversampled chain, the filters' delay removed.
class Offline {
public:
  Offline(int factor, bool minus6Db, float amount, float level)
      : factor(factor), minus6Db(minus6Db), formula(engine::formulaOf(minus6Db ? MODE_MINUS_6DB : MODE_0DB)),
        chain(factor, offlineFrames, minus6Db), curve(formula, offlineFrames * factor) {
    for (float& a : amounts) a = amount;
    for (float& l : levels) l = level;
    ok = curve.prepared() && (factor == 1 || chain.prepared());
    if (factor == 1 || !chain.prepared()) return;
    for (int32_t i = 0; i < offlineFrames; ++i) {
      chain.amount()[i] = amount;
      chain.level()[i] = level;
    }
  }

  bool ok = true;
  float input[offlineFrames] = {};
  // At 1x, the outputs of the last call.
  float left[offlineFrames];
  float right[offlineFrames];

  // Mix (the shaped signal's share, 0 to 1) and Auto gain (0 or 1), as the render tool's
  // --mix and --auto-gain.
  void blendWith(float mixShare, float autoGainWeight) {
    mix = mixShare;
    autoGain = autoGainWeight;
    chain.blendWith(mixShare, autoGainWeight);
  }

  // count (1 to offlineFrames) samples from input; returns how many are ready.
  int32_t run(int32_t count) {
    if (factor == 1) {
      kernels::shape(formula, kernels::Stretch{input, amounts, levels, left, right, count});
      if (engine::blends(mix, autoGain))
        engine::blendHeldAtBaseRate(left, right, input, levels, amounts, mix, autoGain, minus6Db, count);
      return count;
    }
    std::memcpy(chain.input(), input, static_cast<size_t>(count) * sizeof(float));
    chain.run(count, curve);
    return chain.ready();
  }

  // After the Input's last block: the filters' delay run out on silence.
  int32_t finish() {
    if (factor == 1) return 0;
    std::memset(input, 0, sizeof input);
    chain.finishInput(amounts[0], levels[0], curve);
    return chain.ready();
  }

  const float* outLeft() const { return factor == 1 ? left : chain.left(); }
  const float* outRight() const { return factor == 1 ? right : chain.right(); }

private:
  int factor;
  bool minus6Db;
  float mix = 1.0f;
  float autoGain = 0.0f;
  kernels::Formula formula;
  engine::Oversampled chain; // not prepared at 1x
  engine::KernelCurve curve;
  float amounts[offlineFrames];
  float levels[offlineFrames];
};

// ---- The curve, for the picture -------------------------------------------------------------

constexpr int32_t curvePoints = 1024;
float curveInput[curvePoints];
float curveAmount[curvePoints];
float curveLevel[curvePoints];
float curveLeft[curvePoints];
float curveRight[curvePoints];

template <class T> T* created() { return static_cast<T*>(engine::memoryFor<T>()); }

} // namespace

// A DAW form engine at the context's rate, its controls at their defaults; nullptr if it
// cannot be made. Write the controls, then live_activate.
WEB_EXPORT(live_create) Live* liveCreate(double rate) {
  Live* live = created<Live>();
  if (live == nullptr) return nullptr;
  return new (live) Live(rate);
}

WEB_EXPORT(live_controls) LiveControls* liveControls(Live* live) { return &live->controls; }
WEB_EXPORT(live_input) float* liveInput(Live* live) { return live->input; }
WEB_EXPORT(live_left) float* liveLeft(Live* live) { return live->left; }
WEB_EXPORT(live_right) float* liveRight(Live* live) { return live->right; }
WEB_EXPORT(live_frames) uint32_t liveFramesMost() { return liveFrames; }
WEB_EXPORT(live_activate) void liveActivate(Live* live) { live->engine.activate(); }

// count (up to live_frames()) samples from live_input to live_left and live_right; returns
// the latency the engine reports, in samples.
WEB_EXPORT(live_run) float liveRun(Live* live, uint32_t count) {
  const LiveControls& c = live->controls;
  engine::Controls controls;
  controls.amount = c.amount;
  controls.gainDb = c.gainDb;
  controls.invert = c.invert;
  controls.mode = c.mode;
  controls.enabled = c.enabled;
  controls.oversampling = c.oversampling;
  controls.mix = c.mix;
  controls.autoGain = c.autoGain;
  live->engine.process(controls, live->input, live->left, live->right, count < liveFrames ? count : liveFrames);
  return static_cast<float>(live->engine.latency());
}

WEB_EXPORT(live_destroy) void liveDestroy(Live* live) {
  live->~Live();
  std::free(live);
}

// The render tool's chain at factor 1, 2, 4 or 8 with Amount and the gain in dB (the
// render tool's --level XdB), negated when inverted; nullptr for another factor.
WEB_EXPORT(offline_create) Offline* offlineCreate(int factor, int minus6Db, float amount, double gainDb, int invert) {
  if (factor != 1 && factor != 2 && factor != 4 && factor != 8) return nullptr;
  const float gain = decibels::gainOf(gainDb);
  Offline* o = created<Offline>();
  if (o == nullptr) return nullptr;
  new (o) Offline(factor, minus6Db != 0, amount, invert != 0 ? -gain : gain);
  if (!o->ok) {
    o->~Offline();
    std::free(o);
    return nullptr;
  }
  return o;
}

// Mix in percent (0 to 100) and Auto gain (0 or 1) for the whole render, before the first
// offline_run; by default 100 and off.
WEB_EXPORT(offline_blend) void offlineBlend(Offline* o, float mixPercent, int autoGain) {
  const float percent = mixPercent >= 0.0f ? (mixPercent <= 100.0f ? mixPercent : 100.0f) : 0.0f;
  o->blendWith(percent / 100.0f, autoGain != 0 ? 1.0f : 0.0f);
}

WEB_EXPORT(offline_frames) int32_t offlineFramesMost() { return offlineFrames; }
WEB_EXPORT(offline_input) float* offlineInput(Offline* o) { return o->input; }
WEB_EXPORT(offline_left) const float* offlineLeft(Offline* o) { return o->outLeft(); }
WEB_EXPORT(offline_right) const float* offlineRight(Offline* o) { return o->outRight(); }
WEB_EXPORT(offline_run) int32_t offlineRun(Offline* o, int32_t count) {
  return o->run(count < 1 ? 1 : count > offlineFrames ? offlineFrames : count);
}
WEB_EXPORT(offline_finish) int32_t offlineFinish(Offline* o) { return o->finish(); }
WEB_EXPORT(offline_destroy) void offlineDestroy(Offline* o) {
  o->~Offline();
  std::free(o);
}

// Both outputs at Level 1 for the Input values at curve_input, for the picture.
WEB_EXPORT(curve_points) int32_t curvePointsMost() { return curvePoints; }
WEB_EXPORT(curve_input) float* curveInputs() { return curveInput; }
WEB_EXPORT(curve_left) const float* curveLefts() { return curveLeft; }
WEB_EXPORT(curve_right) const float* curveRights() { return curveRight; }
WEB_EXPORT(curve_shape) void curveShape(int minus6Db, float amount, int32_t count) {
  if (count > curvePoints) count = curvePoints;
  for (int32_t i = 0; i < count; ++i) {
    curveAmount[i] = amount;
    curveLevel[i] = 1.0f;
  }
  kernels::shape(engine::formulaOf(minus6Db != 0 ? MODE_MINUS_6DB : MODE_0DB),
                 kernels::Stretch{curveInput, curveAmount, curveLevel, curveLeft, curveRight, count});
}

// ---- The engine's own curve -----------------------------------------------------------------

// Both outputs for the Input values at curve_input, at the state the live engine's last run
// ended on (Amount and Mode as heard, the gain applied, the Input limited as the engine
// limits it), to curve_left and curve_right: a picture of what plays.
WEB_EXPORT(live_curve) void liveCurve(Live* live, int32_t count) {
  live->engine.curve(curveInput, curveLeft, curveRight, count < curvePoints ? count : curvePoints);
}
