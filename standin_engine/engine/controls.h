// Throwaway: the engine's controls as the engine room will declare them, until it lands.
#pragma once

namespace engine {
struct Controls {
  float amount = 0.0f;       // -0.99 .. 0.99
  float gainDb = 0.0f;       // -40 .. +20 dB
  float invert = 0.0f;       // off / on
  float mode = 0.0f;         // 0: "0dB", 1: "-6dB"
  float enabled = 1.0f;      // on: processing; off: bypassed
  float oversampling = 1.0f; // 1, 2, 4, 8
};
} // namespace engine
