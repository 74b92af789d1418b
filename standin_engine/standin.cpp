// Throwaway: engine::Engine over the LV2 DAW form's descriptor.
#include "engine/engine.h"

#include <lv2/core/lv2.h>

#include "lv2/common.h"

namespace engine {
namespace {
const LV2_Descriptor& form() { return *plugin::dawFormDescriptor(); }
} // namespace

Engine::Engine(double sampleRate) {
  instance = form().instantiate(&form(), sampleRate, "", nullptr);
  for (uint32_t p = 3; p <= 8; ++p) form().connect_port(instance, p, &ports[p - 3]);
  form().connect_port(instance, 9, &latencyPort);
}

Engine::~Engine() { form().cleanup(instance); }

void Engine::activate() { form().activate(instance); }

void Engine::process(const Controls& c, const float* in, float* outLeft, float* outRight, uint32_t count) {
  const float values[6] = {c.amount, c.gainDb, c.invert, c.mode, c.enabled, c.oversampling};
  for (int i = 0; i < 6; ++i) ports[i] = values[i];
  form().connect_port(instance, 0, const_cast<float*>(in));
  form().connect_port(instance, 1, outLeft);
  form().connect_port(instance, 2, outRight);
  form().run(instance, count);
}

int32_t Engine::latency() const { return static_cast<int32_t>(latencyPort); }

} // namespace engine
