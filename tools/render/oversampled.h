// Rendering at 2, 4, 8 or 16 times the file's rate: the engine's oversampled chain
// (engine/oversampled.h) around the module, run at the high rate through the stand-in host,
// so the render tool, the plugin's DAW form and the web page give the same bits. The
// filters' delay is removed, the chain says how.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/oversampled.h"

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
  int32_t latency() const { return chain_.latency(); }
  double latencyFraction() const { return chain_.latencyFraction(); }

  // At the file's rate, block() samples each.
  float* input() { return chain_.input(); }
  float* amount() { return chain_.amount(); }
  float* level() { return chain_.level(); }
  // The outputs the last call made ready, ready() of them.
  const float* left() const { return chain_.left(); }
  const float* right() const { return chain_.right(); }
  size_t ready() const { return static_cast<size_t>(chain_.ready()); }

  void blendWith(float mixShare, float autoGainWeight) { chain_.blendWith(mixShare, autoGainWeight); }
  void run(size_t count);
  // The Input has ended: the filters' delay run out, with the controls held.
  void finishInput(float amountHeld, float levelHeld);
  void stopInput(float amountHeld, float levelHeld);
  bool runTail(std::string* error);
  size_t tail() const;
  std::vector<std::string> close();

private:
  // The module at the high rate, as the chain's curve.
  struct ModuleCurve {
    Oversampled& over;
    void shape(const float* input, const float* amounts, float* left, float* right, int32_t count);
  };
  // The module's outputs of count sub-samples to the chain's buffers.
  void takeOutputs(size_t count);

  std::unique_ptr<Session> inner_; // the module at the high rate
  engine::Oversampled chain_;
  ModuleCurve curve_{*this};
};

} // namespace render
