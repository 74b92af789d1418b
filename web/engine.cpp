// The web page's engine: the project's C++ compiled to WebAssembly, reached through plain
// functions over linear memory. Three things live here, each a thin layer over code the
// other forms run:
// - live_*: the LV2 DAW form itself, driven through its descriptor as a host drives it, for
//   the AudioWorklet; a fix to the DAW form reaches the page with the next build;
// - offline_*: what the render tool does with --no-tail, without the Windows binary
//   interface: the kernels at 1x, or the oversampler around them, the filters' delay removed;
// - curve_*: the kernels over a few Input values, for the page's picture of the curve.
// JavaScript reads and writes the buffers these functions hand out, through the module's
// memory; every pointer stays valid for the life of its object.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lv2/common.h"
#include "oversampling/oversampler.h"
#include "waveshaper/decibels.h"
#include "waveshaper/kernels.h"

#define WEB_EXPORT(name) extern "C" __attribute__((used, export_name(#name)))

namespace {

// ---- The DAW form, live ---------------------------------------------------------------------

// Samples one live_run takes at most: Web Audio's render quantum is 128.
constexpr uint32_t liveFrames = 1024;

// The DAW form's control ports, in the order of its description (lv2:index 3 to 8), as the
// page writes them before each run.
struct LiveControls {
  float amount;       // -0.99 to 0.99
  float gainDb;       // -40 to 20
  float invert;       // 0 or 1
  float mode;         // 0: "0dB", 1: "-6dB"
  float enabled;      // 0: bypassed, 1: processing
  float oversampling; // 1, 2, 4 or 8
};
static_assert(sizeof(LiveControls) == 24, "six floats, as the page lays them out");
static_assert(offsetof(LiveControls, amount) == 0 && offsetof(LiveControls, gainDb) == 4 &&
                  offsetof(LiveControls, invert) == 8 && offsetof(LiveControls, mode) == 12 &&
                  offsetof(LiveControls, enabled) == 16 && offsetof(LiveControls, oversampling) == 20,
              "the page writes the controls at these offsets");

constexpr uint32_t firstControlPort = 3;
constexpr uint32_t latencyPort = 9;

struct Live {
  explicit Live(const LV2_Descriptor* descriptor) : descriptor(descriptor) {}
  const LV2_Descriptor* descriptor;
  LV2_Handle handle = nullptr;
  LiveControls controls{0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}; // the ports' defaults
  float latency = 0.0f; // the latency port: written by each run
  float input[liveFrames];
  float left[liveFrames];
  float right[liveFrames];
};

// ---- The render tool's chain, offline -------------------------------------------------------

// Base samples per offline_run; the render tool's default block.
constexpr int32_t offlineFrames = 1024;
constexpr int32_t maxFactor = 8;

// The chain of tools/render/oversampled.cpp (and, at 1x, the module's one kernel call):
// the Input brought up, held inside the Mode's range, shaped with Amount held over each
// base sample's sub-samples and Level 1, brought down times Level; the first latency()
// outputs dropped and, at the end, latency() samples of silence run to give the last ones.
class Offline {
public:
  Offline(int factor, bool minus6Db, float amount, float level)
      : factor(factor), formula(plugin::formulaOf(minus6Db ? MODE_MINUS_6DB : MODE_0DB)),
        highLimit(minus6Db ? 0.5f : 1.0f) {
    for (float& a : amounts) a = amount;
    for (float& l : levels) l = level;
    for (float& one : ones) one = 1.0f;
    for (int32_t i = 0; i < offlineFrames * maxFactor; ++i) highAmounts[i] = amount;
    if (factor != 1) {
      ok = over.prepare(factor, offlineFrames);
      toDrop = over.latency();
    }
  }

  bool ok = true;
  float input[offlineFrames] = {};
  // The outputs the last call made ready, up to a block and the latency of them.
  float left[offlineFrames + maxFactor];
  float right[offlineFrames + maxFactor];

  // count (1 to offlineFrames) samples from input; returns how many are ready.
  int32_t run(int32_t count) {
    ready = 0;
    if (factor == 1) {
      kernels::shape(formula, kernels::Stretch{input, amounts, levels, left, right, count});
      ready = count;
    } else {
      render(count);
    }
    return ready;
  }

  // After the Input's last block: the filters' delay run out on silence.
  int32_t finish() {
    ready = 0;
    if (factor == 1) return 0;
    std::memset(input, 0, sizeof input);
    render(over.latency());
    return ready;
  }

private:
  void render(int32_t count) {
    const int32_t high = count * factor;
    over.up(input, count);
    oversampling::limit(over.upsampled(), highInput, static_cast<size_t>(high), highLimit);
    kernels::shape(formula, kernels::Stretch{highInput, highAmounts, ones, over.shapedLeft(), over.shapedRight(), high});
    over.down(count, levels, downLeft, downRight);
    const int32_t dropped = toDrop < count ? toDrop : count;
    toDrop -= dropped;
    const size_t kept = static_cast<size_t>(count - dropped) * sizeof(float);
    std::memcpy(left + ready, downLeft + dropped, kept);
    std::memcpy(right + ready, downRight + dropped, kept);
    ready += count - dropped;
  }

  int factor;
  kernels::Formula formula;
  float highLimit; // the filters overshoot a little
  oversampling::Oversampler over;
  int32_t toDrop = 0;
  int32_t ready = 0;
  float amounts[offlineFrames];
  float levels[offlineFrames];
  float downLeft[offlineFrames];
  float downRight[offlineFrames];
  float highInput[offlineFrames * maxFactor];
  float highAmounts[offlineFrames * maxFactor];
  float ones[offlineFrames * maxFactor];
};

// ---- The curve, for the picture -------------------------------------------------------------

constexpr int32_t curvePoints = 1024;
float curveInput[curvePoints];
float curveAmount[curvePoints];
float curveLevel[curvePoints];
float curveLeft[curvePoints];
float curveRight[curvePoints];

template <class T> T* created() {
  void* memory = std::malloc(sizeof(T));
  return static_cast<T*>(memory);
}

} // namespace

// A DAW form instance at the context's rate, its controls at their defaults; nullptr if it
// cannot be made. Write the controls, then live_activate.
WEB_EXPORT(live_create) Live* liveCreate(double rate) {
  Live* live = created<Live>();
  if (live == nullptr) return nullptr;
  new (live) Live(plugin::dawFormDescriptor());
  live->handle = live->descriptor->instantiate(live->descriptor, rate, "", nullptr);
  if (live->handle == nullptr) {
    std::free(live);
    return nullptr;
  }
  const LV2_Descriptor& d = *live->descriptor;
  d.connect_port(live->handle, 0, live->input);
  d.connect_port(live->handle, 1, live->left);
  d.connect_port(live->handle, 2, live->right);
  float* controls = &live->controls.amount;
  for (uint32_t i = 0; i < 6; ++i) d.connect_port(live->handle, firstControlPort + i, controls + i);
  d.connect_port(live->handle, latencyPort, &live->latency);
  return live;
}

WEB_EXPORT(live_controls) LiveControls* liveControls(Live* live) { return &live->controls; }
WEB_EXPORT(live_input) float* liveInput(Live* live) { return live->input; }
WEB_EXPORT(live_left) float* liveLeft(Live* live) { return live->left; }
WEB_EXPORT(live_right) float* liveRight(Live* live) { return live->right; }
WEB_EXPORT(live_frames) uint32_t liveFramesMost() { return liveFrames; }
WEB_EXPORT(live_activate) void liveActivate(Live* live) { live->descriptor->activate(live->handle); }

// count (up to live_frames()) samples from live_input to live_left and live_right; returns
// the latency the plugin reports, in samples.
WEB_EXPORT(live_run) float liveRun(Live* live, uint32_t count) {
  live->descriptor->run(live->handle, count < liveFrames ? count : liveFrames);
  return live->latency;
}

WEB_EXPORT(live_destroy) void liveDestroy(Live* live) {
  live->descriptor->cleanup(live->handle);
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

WEB_EXPORT(offline_frames) int32_t offlineFramesMost() { return offlineFrames; }
WEB_EXPORT(offline_input) float* offlineInput(Offline* o) { return o->input; }
WEB_EXPORT(offline_left) const float* offlineLeft(Offline* o) { return o->left; }
WEB_EXPORT(offline_right) const float* offlineRight(Offline* o) { return o->right; }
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
  kernels::shape(plugin::formulaOf(minus6Db != 0 ? MODE_MINUS_6DB : MODE_0DB),
                 kernels::Stretch{curveInput, curveAmount, curveLevel, curveLeft, curveRight, count});
}
