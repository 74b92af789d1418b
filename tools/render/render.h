// Rendering a signal through the module as a host would: one instance, driven only through
// the stand-in host. The Input streams while there is audio; then the Input is reported
// stopped and silence is processed until the module asks to sleep, and that tail is part
// of the result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/standin_host/standin_host.h"
#include "waveshaper/module_pins.h"

namespace render {

// An input pin's signal: a constant, or one sample per Input sample.
struct Control {
  float constant = 0.0f;
  std::vector<float> signal; // used when not empty

  static Control of(float value) { return Control{value, {}}; }
  bool isSignal() const { return !signal.empty(); }
};

struct Job {
  uint32_t sampleRate = 44100;
  std::vector<float> input;
  Control amount = Control::of(0.0f);
  Control level = Control::of(1.0f);
  int16_t mode = MODE_0DB;
  int32_t block = 1024;
  // Called after every block with the Input samples done so far and their total.
  std::function<void(size_t done, size_t total)> progress;
};

struct Result {
  std::vector<float> left;  // OutLeft: the Input's length, then the tail
  std::vector<float> right; // OutRight, alike
  size_t tail = 0;          // samples rendered after the Input stopped
  std::vector<std::string> violations; // rules the module broke, as the stand-in host saw them
};

// Renders job through library. False, with error set, when the instance cannot be made or
// the module never asks to sleep once the Input has stopped.
bool run(const standin::ModuleLibrary& library, const Job& job, Result* result, std::string* error);

} // namespace render
