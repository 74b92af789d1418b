// Rendering at 2, 4, 8 or 16 times the file's rate: the Input brought up by the oversampler,
// the module run at the high rate with Amount held over each base sample's sub-samples and
// Level 1, both outputs brought down and multiplied by Level at the file's rate, the way the
// plugin's DAW form does it, so the two give the same bits.
//
// The filters' delay is removed: the first latency() outputs are dropped, and when the Input
// ends, latency() base samples of silence are run with the Input still streaming, so the
// output lines up with the input sample for sample and is as long as at 1x. What remains is
// the filters' fraction of a sample (latencyFraction(): at low frequencies, the output lags
// by that much) and their phase, which departs from it towards 20 kHz.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oversampling/oversampler.h"

namespace standin {
struct ModuleLibrary;
}

namespace render {

class Session;

class Oversampled {
public:
  Oversampled(const standin::ModuleLibrary& library, uint32_t sampleRate, int32_t block, int16_t mode, int factor);
  ~Oversampled();
  Oversampled(const Oversampled&) = delete;
  Oversampled& operator=(const Oversampled&) = delete;

  bool alive() const;
  int32_t latency() const { return oversampler_.latency(); }
  double latencyFraction() const { return oversampler_.latencyFraction(); }

  // At the file's rate, block() samples each.
  float* input() { return input_.data(); }
  float* amount() { return amount_.data(); }
  float* level() { return level_.data(); }
  // The outputs the last call made ready, ready() of them.
  const float* left() const { return left_.data(); }
  const float* right() const { return right_.data(); }
  size_t ready() const { return ready_; }

  void run(size_t count);
  // The Input has ended: the filters' delay run out, with the controls held.
  void finishInput(float amountHeld, float levelHeld);
  void stopInput(float amountHeld, float levelHeld);
  bool runTail(std::string* error);
  size_t tail() const;
  std::vector<std::string> close();

private:
  // count base samples from input_, amount_ and level_ through everything; appended to
  // left_ and right_ after the ones still to be dropped.
  void render(size_t count);
  void bringDown(size_t count);

  std::unique_ptr<Session> inner_; // the module at the high rate
  oversampling::Oversampler oversampler_;
  size_t block_;
  int factor_;
  float limit_; // the high-rate Input's limit: the filters overshoot a little
  std::vector<float> input_, amount_, level_, left_, right_, downLeft_, downRight_;
  size_t ready_ = 0;
  size_t toDrop_ = 0;
};

} // namespace render
