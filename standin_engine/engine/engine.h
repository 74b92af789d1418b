// Throwaway: the engine room's interface, driven through today's LV2 DAW form until the real
// engine lands; the folder standin_engine/ goes then.
#pragma once
#include <cstdint>

#include "engine/controls.h"

namespace engine {

class Engine {
public:
  explicit Engine(double sampleRate);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  void activate();
  void process(const Controls& controls, const float* in, float* outLeft, float* outRight, uint32_t count);
  int32_t latency() const;

private:
  void* instance;
  float ports[6] = {};
  float latencyPort = 0.0f;
};

} // namespace engine
