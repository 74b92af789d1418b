// STAND-IN, to be deleted when engine/engine.h is on main: engine::Controls and
// engine::curveOf as the engine's interface names them, written from the DAW form's
// behaviour (the controls held inside their ranges, the Input inside the curve's domain,
// bypass passing the Input), so that the window can draw before the engine lands.
#pragma once
#include <cstdint>

#include "waveshaper/curve.h"
#include "waveshaper/decibels.h"

namespace engine {

struct Controls {
  float amount = 0.0f;       // -0.99 .. 0.99
  float gainDb = 0.0f;       // -40 .. +20 dB
  float invert = 0.0f;       // off / on
  float mode = 0.0f;         // 0: "0dB", 1: "-6dB"
  float enabled = 1.0f;      // on: processing; off: bypassed
  float oversampling = 1.0f; // 1, 2, 4, 8
};

inline void curveOf(const Controls& controls, const float* inputs, float* left, float* right, int32_t count) {
  auto held = [](float v, float low, float high, float fallback) {
    return v != v ? fallback : v < low ? low : v > high ? high : v;
  };
  const double amount = held(controls.amount, -0.99f, 0.99f, 0.0f);
  const double gain = decibels::gainOf(held(controls.gainDb, -40.0f, 20.0f, 0.0f));
  const double level = controls.invert > 0.0f ? -gain : gain;
  const bool minus6Db = controls.mode >= 0.5f;
  const bool bypassed = !(controls.enabled > 0.0f) && controls.enabled == controls.enabled;
  const float limit = minus6Db ? 0.5f : 1.0f;
  for (int32_t i = 0; i < count; ++i) {
    const float x = inputs[i];
    if (bypassed) {
      left[i] = right[i] = x;
      continue;
    }
    const double s = x != x ? 0.0 : x < -limit ? -limit : x > limit ? limit : x;
    const curve::StereoSample y = minus6Db ? curve::shapeMinus6dB(s, amount, level) : curve::shape0dB(s, amount, level);
    left[i] = static_cast<float>(y.left);
    right[i] = static_cast<float>(y.right);
  }
}

} // namespace engine
