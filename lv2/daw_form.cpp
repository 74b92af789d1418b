// The DAW form: the engine (engine/engine.h) behind LV2's ports. Each run reads the control
// ports into the engine's controls, runs the engine on the port buffers, and writes the
// latency it reports and, for a host that reads them, the meters (engine/meters.h) of the
// plugin's window.
#include <cmath>
#include <cstdint>

#include "engine/engine.h"
#include "engine/meters.h"
#include "lv2/common.h"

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
  PORT_MIX = 10,
  PORT_AUTO_GAIN = 11,
  PORT_PEAK_INPUT = 12, // the meters, for a window; optional
  PORT_PEAK_LEFT = 13,
  PORT_PEAK_RIGHT = 14,
};

// What an unconnected control port reads: NaN, so the engine keeps the last good value, the
// default. Ports point here until connected, so a run reads every port without a test.
const float unconnected = NAN;

class DawForm {
public:
  explicit DawForm(double rate) : engine(rate), meters(rate) {}

  void connect(uint32_t port, void* data) {
    float* samples = static_cast<float*>(data);
    const float* control = samples != nullptr ? samples : &unconnected;
    switch (static_cast<Port>(port)) {
    case PORT_INPUT: input = samples; break;
    case PORT_OUT_LEFT: outLeft = samples; break;
    case PORT_OUT_RIGHT: outRight = samples; break;
    case PORT_AMOUNT: amount = control; break;
    case PORT_GAIN: gain = control; break;
    case PORT_INVERT: invert = control; break;
    case PORT_MODE: mode = control; break;
    case PORT_ENABLED: enabled = control; break;
    case PORT_OVERSAMPLING: oversampling = control; break;
    case PORT_LATENCY: latency = samples; break;
    case PORT_MIX: mix = control; break;
    case PORT_AUTO_GAIN: autoGain = control; break;
    case PORT_PEAK_INPUT: peaks[0] = samples; break;
    case PORT_PEAK_LEFT: peaks[1] = samples; break;
    case PORT_PEAK_RIGHT: peaks[2] = samples; break;
    }
    metered = peaks[0] != nullptr || peaks[1] != nullptr || peaks[2] != nullptr;
  }

  void activate() {
    engine.activate();
    meters.reset();
  }

  // The latency is written in every run, one of no samples too, so a host that runs an
  // empty block to learn the latency reads the factor just set.
  void run(uint32_t sampleCount) {
    engine::Controls controls;
    controls.amount = *amount;
    controls.gainDb = *gain;
    controls.invert = *invert;
    controls.mode = *mode;
    controls.enabled = *enabled;
    controls.oversampling = *oversampling;
    controls.mix = *mix;
    controls.autoGain = *autoGain;
    // Metered only for a host that reads a meter: the engine finds the block's peaks.
    if (metered) runMetered(controls, sampleCount);
    else engine.process(controls, input, outLeft, outRight, sampleCount);
    if (latency != nullptr) *latency = static_cast<float>(engine.latency());
  }

private:
  // Out of line: an unmetered run's frame stays as small as it was.
  __attribute__((noinline)) void runMetered(const engine::Controls& controls, uint32_t sampleCount) {
    engine::Peaks block;
    engine.process(controls, input, outLeft, outRight, sampleCount, &block);
    meters.take(block, sampleCount, peaks);
  }

  // Port buffers, written by connect_port, read by run.
  const float* input = nullptr;
  float* outLeft = nullptr;
  float* outRight = nullptr;
  const float* amount = &unconnected;
  const float* gain = &unconnected;
  const float* invert = &unconnected;
  const float* mode = &unconnected;
  const float* enabled = &unconnected;
  const float* oversampling = &unconnected;
  float* latency = nullptr;
  const float* mix = &unconnected;
  const float* autoGain = &unconnected;
  float* peaks[3] = {}; // Input, Out Left, Out Right
  bool metered = false; // a meter port is connected
  engine::Engine engine;
  engine::Meters meters;
};

const LV2_Descriptor descriptor = Entries<DawForm>::descriptor(dawFormUri);

} // namespace

const LV2_Descriptor* dawFormDescriptor() { return &descriptor; }

} // namespace plugin
