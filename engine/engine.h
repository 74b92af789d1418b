// The DAW form's engine: the waveshaper with the controls a DAW shows (Amount, Gain in dB,
// Invert, Mode, Enabled, Oversampling), smoothed so that automation never steps, and
// protected so that no control value or input reaches the curve's poles. With every control
// steady and the Input inside the curve's domain, the outputs are the module library's, bit
// for bit, for Amount = amount and Level = the gain (negated when inverted): the same
// kernels on the same floats.
//
// A plain class over plain float buffers: it includes no plugin format's header, and
// allocates nothing after it is made. It is large (its stretch buffers live inside it):
// make it with new.
#pragma once
#include <cstdint>

#include "engine/blend.h"
#include "engine/block.h"
#include "engine/controls.h"
#include "engine/history.h"
#include "engine/meters.h"
#include "engine/passes.h"
#include "engine/smoothing.h"
#include "oversampling/oversampler.h"
#include "waveshaper/plugin_kernels.h"

namespace engine {

class Engine {
public:
  explicit Engine(double sampleRate); // every buffer made here; process() allocates nothing
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The next process starts at its controls, with no glide from what came before; every
  // control's last good value is its default again.
  void activate();

  // Reads controls, then shapes count samples (0 allowed: controls read, latency updated).
  // in may be the same buffer as outLeft or outRight. Any block split gives the same bits.
  // Where peaks is not null, the block's peaks are included in it (Peaks::include), for the
  // meters: settled, the kernels find them as they go.
  void process(const Controls& controls, const float* in, float* outLeft, float* outRight, uint32_t count,
               Peaks* peaks = nullptr);

  // The outputs' latency in samples, after the last process: while the factor changes, the
  // larger of the two factors'.
  int32_t latency() const {
    const int32_t now = latencyOf(factor);
    if (shift == Shift::none) return now;
    const int32_t before = latencyOf(fadingFrom);
    return before > now ? before : now;
  }

  // The transfer curve at the state the last process ended on (Amount and Mode as heard,
  // the level applied): left[i], right[i] for inputs[i]. Enabled does not enter: bypassed,
  // it is the curve that enabling would fade in. It reads the state process writes: call
  // it where process is called, or between two; a window on a thread of its own draws
  // curveOf for the controls it sent instead.
  void curve(const float* inputs, float* left, float* right, int32_t count) const;

private:
  // A control's value, read once per process. NaN keeps the last good value: the default
  // until a good one came since activation.
  class Control {
  public:
    explicit Control(float fallback) : fallback(fallback), good(fallback) {}
    float read(float value) {
      if (value == value) good = value;
      return good;
    }
    void reset() { good = fallback; }

  private:
    float fallback; // the control's default
    float good;     // the last value read that was not NaN
  };

  // Samples a path's output is delayed by, from the stretch's first to the phase's last.
  struct PathDelay {
    int32_t from, to;
  };

  bool bypassed() const { return !enabledFade.side() && !enabledFade.running(); }
  void readControls(const Controls& controls);
  void startFromSilence(int wanted);
  void startWantedFactor();
  uint32_t phaseRemaining() const;
  void advanceShift(int32_t count);
  int32_t latencyOf(int f) const { return latencies[slotOf(f)]; }
  static int indexOf(int f) { return f == 2 ? 0 : f == 4 ? 1 : 2; }
  static int slotOf(int f) { return f == 1 ? 0 : f == 2 ? 1 : f == 4 ? 2 : 3; }
  void warm(int f);
  int32_t keptOf(uint32_t offset, int32_t count, uint32_t sampleCount) const;
  uint32_t bypass(uint32_t offset, uint32_t sampleCount);
  void bypassToTheEnd(uint32_t offset, uint32_t sampleCount);
  void processAll(const Controls& controls, uint32_t sampleCount);
  void playSteady(uint32_t sampleCount);
  // Out of line, as processAll, so that process only decides and jumps.
  __attribute__((noinline)) void playPlain(uint32_t sampleCount, Peaks* peaks);
  __attribute__((noinline)) void processMetered(const Controls& controls, uint32_t sampleCount, Peaks& peaks);
  __attribute__((noinline)) void playBypassed(uint32_t sampleCount);
  bool copyInsideReach(const float* in, float* keep, int32_t count, float limit) const;
  void playPlainLimited(const float* from, float* left, float* right, int32_t count);
  void refreshPlainPath();
  bool settledNow() const;
  void startBypassedFactor();
  void enable();
  void shapeStretch(uint32_t offset, int32_t count, uint32_t sampleCount, bool steady);
  void mixEnabled(float* left, float* right, int32_t count);
  void otherSourceOf(int f, const float* in, float* out, int32_t count, bool minus6Db);
  void runPath(int f, bool minus6Db, const float* source, bool modeFading, const float* other, const float* amounts,
               const float* levels, bool blend, float* left, float* right, int32_t count, PathDelay delay, bool record);
  using Weights = Blend<stretchLength>;
  // Whether Mix or Auto gain change the outputs: not at 100 % with Auto gain off.
  bool blending() const;
  void shapePath(int f, bool minus6Db, const float* in, const float* amounts, const float* levels,
                 const Weights* blend, float* left, float* right, int32_t count);

  // The oversampling control's entries; 1 takes the plain path, the others an oversampler each.
  static constexpr int maxFactor = 8;
  // Base samples a new oversampler is run on before it is heard: the Input's last ones, so
  // that it starts where a running one would be (its impulse response is below 1e-7 after
  // about 300 samples at every factor). A multiple of the filters' flush period.
  static constexpr int32_t warmLength = 320;
  static_assert(warmLength % 16 == 0 && warmLength <= History::capacity && warmLength <= stretchLength);
  // The most a path's output is delayed to line up with another: the largest latency.
  static constexpr int32_t alignLimit = 8;

  // The stretch's buffers, for the process under way.
  const float* input = nullptr;
  float* outLeft = nullptr;
  float* outRight = nullptr;

  Control amountControl{0.0f};
  Control gainControl{0.0f};
  Control invertControl{0.0f};
  Control modeControl{0.0f};
  Control enabledControl{1.0f};
  Control oversamplingControl{1.0f};
  Control mixControl{100.0f};
  Control autoGainControl{0.0f};

  const Passes& passes = passesForThisCpu(); // the widest passes this CPU runs
  // The kernels that copy the Input as they read it, on the path shape() runs.
  const kernels::PluginKernels& pluginKernels = kernels::pluginKernelsOf(kernels::currentPath());
  // The last stretch the plain path shaped left the domain: the next is told first.
  bool leftDomainLately = false;
  const PeakScans scans = peakScansForThisCpu(); // for the peaks the kernels do not find
  bool fresh = true;        // the next process jumps to the controls' values
  // Nothing changes, glides or waits, and the last process read lastControls: the same
  // controls again leave everything as it stands, so they need no reading.
  bool settled = false;
  Controls lastControls;
  // Settled at 1x, playing, with no blend: a block is one call of the kernels a stretch, on
  // the Amount and Level held below (playPlain).
  bool plain = false;
  kernels::Formula plainFormula = kernels::Formula::zeroDb;
  float plainLimit = 1.0f;
  const float* plainAmounts = nullptr;
  const float* plainLevels = nullptr;
  float plainAmount = 0.0f; // the same, as values
  float plainLevel = 0.0f;
  kernels::KeepingKernel plainKeeping = nullptr;
  kernels::MeteredKernel plainMetered = nullptr;
  int32_t plainSkipped = 0; // the plain path's last outputs left out of its history (up to 8)
  float gain = 1.0f;        // the gain control's linear gain, computed when its dB change
  uint32_t gainDbBits = 0;  // the dB that gain was computed from
  Ramp amount;              // the Amount the kernels get
  Ramp level;               // the Level the kernels get: gain, negated when inverted
  Ramp mix;                 // the shaped signal's share, 0 to 1
  Ramp autoGain;            // Auto gain's weight: 0 off, 1 on, between while it fades
  Crossfade modeFade;       // side true: "-6dB"
  Crossfade enabledFade;    // side true: processing, false: bypassed
  // A change of factor while playing, in two phases of shiftLength samples: to a factor
  // of more latency, the old output glides to it, then the two crossfade; to one of less,
  // they crossfade at the old latency, then the new output glides to its own. Bypassed,
  // the delayed Input glides from the old latency to the new over both phases' length.
  enum class Shift { none, glideOld, fadeUp, fadeDown, glideNew, glideBypassed };
  Shift shift = Shift::none;
  Crossfade factorFade;     // the weights while they crossfade
  uint32_t shiftLength;     // samples of each phase
  uint32_t shiftDone = 0;   // samples of a glide done
  int32_t latencies[4];     // 1x, 2x, 4x, 8x
  int factor = 1;           // the oversampling in force; 1 is the plain path
  int fadingFrom = 1;       // the factor left, while the change runs
  int wantedFactor = 1;     // the control's factor, taken up when no change runs
  bool wantedEnabled = true; // the Enabled control, taken up bypassed when no change runs
  oversampling::Oversampler oversamplers[3]; // for 2x, 4x and 8x, prepared when made
  History inputHistory;     // the Input: the delayed dry signal, and what warms a new factor
  PathHistory pathLeft[4];  // each factor's last outputs (1x, 2x, 4x, 8x), to delay them
  PathHistory pathRight[4];
  int highAmountsFactor = 0;   // highAmounts holds highAmountBits throughout, laid out for
  uint32_t highAmountBits = 0; // this factor; 0: not held

  // The stretch's working buffers, each on a cache line of its own start, so that no vector
  // of a pass or a kernel straddles two where the host's buffers do not.
  alignas(64) float limited[stretchLength]; // the Input limited for the chosen mode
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
  // While blending: the weights of the stretch's samples in the Mode in force, and in the
  // other one while Mode crossfades.
  Weights weights;
  Weights otherWeights;
  // Oversampling: the Input at the high rate, limited; Amount held over each base sample;
  // Level 1 for the kernels, as Level comes after decimation.
  float highInput[stretchLength * maxFactor];
  float highAmounts[stretchLength * maxFactor];
  float highOnes[stretchLength * maxFactor];
};

// The curve of Engine::curve for a set of controls, with no engine running: the controls
// held to their ranges as process holds them, Amount and Mode as steady.
void curveOf(const Controls& controls, const float* inputs, float* left, float* right, int32_t count);

} // namespace engine
