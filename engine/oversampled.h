// The oversampled chain for a whole signal, as the render tool and the web page's offline
// render run it: the Input brought up by the oversampler, held inside the Mode's range (the
// filters overshoot a little), shaped at the high rate with Amount held over each base
// sample's sub-samples and Level 1, both outputs brought down and multiplied by Level at the
// base rate: the DAW form's oversampled path, so the three give the same bits.
//
// The filters' delay is removed: the first latency() outputs are dropped, and when the Input
// ends, latency() base samples of silence are run with the Input still streaming, so the
// output lines up with the input sample for sample and is as long as at 1x. What remains is
// the filters' fraction of a sample (latencyFraction(): at low frequencies, the output lags
// by that much) and their phase, which departs from it towards 20 kHz.
//
// What shapes at the high rate is the caller's: the kernels (KernelCurve), or the module
// behind its binary interface. A curve is anything with
//   void shape(const float* input, const float* amounts, float* left, float* right, int32_t count)
// giving both outputs of count sub-samples at Level 1.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "oversampling/oversampler.h"
#include "waveshaper/kernels.h"

namespace engine {

// Floats from malloc, which says when there is no memory rather than ending the program.
struct FreeFloats {
  void operator()(float* p) const { std::free(p); }
};
using Floats = std::unique_ptr<float[], FreeFloats>;
inline Floats floatsOf(size_t count) { return Floats(static_cast<float*>(std::calloc(count, sizeof(float)))); }

// The waveshaper's kernels as the high-rate curve, for up to most sub-samples a call.
class KernelCurve {
public:
  KernelCurve(kernels::Formula formula, int32_t most);
  bool prepared() const { return ones != nullptr; }
  void shape(const float* input, const float* amounts, float* left, float* right, int32_t count);

private:
  kernels::Formula formula;
  Floats ones; // Level 1: it comes after decimation
};

class Oversampled {
public:
  // factor 2, 4, 8 or 16; block base samples a call at most (at least 1). Nothing allocates
  // after this; prepared() is false if something could not be.
  Oversampled(int factor, int32_t block, bool minus6Db);
  Oversampled(const Oversampled&) = delete;
  Oversampled& operator=(const Oversampled&) = delete;

  bool prepared() const { return buffers != nullptr; }
  int factor() const { return factor_; }
  int32_t block() const { return block_; }
  int32_t latency() const { return oversampler.latency(); }
  double latencyFraction() const { return oversampler.latencyFraction(); }

  // At the base rate, block() samples each: what the next run takes.
  float* input() { return input_; }
  float* amount() { return amount_; }
  float* level() { return level_; }
  // The outputs the last call made ready, ready() of them (up to block() + latency()).
  const float* left() const { return left_; }
  const float* right() const { return right_; }
  int32_t ready() const { return ready_; }

  // Mix (the shaped signal's share, 0 to 1) and Auto gain (0 off, 1 on), held over the whole
  // signal; by default 1 and 0, the shaped signal alone. Applied at the high rate, where
  // the dry Input takes the shaped one's filters (engine/blend.h).
  void blendWith(float mixShare, float autoGainWeight) {
    mix_ = mixShare;
    autoGain_ = autoGainWeight;
  }

  // count (1 to block()) base samples from input(), amount() and level() through the chain.
  template <class Curve> void run(int32_t count, Curve& curve) {
    ready_ = 0;
    shapeAndDown(count, curve);
  }
  // The Input has ended: the filters' delay run out on silence, the controls held.
  template <class Curve> void finishInput(float amountHeld, float levelHeld, Curve& curve) {
    hold(amountHeld, levelHeld);
    ready_ = 0;
    for (int32_t left = latency(); left > 0; left -= block_) shapeAndDown(left < block_ ? left : block_, curve);
  }

  // The chain's two halves, for a curve that runs on by itself (the module's tail): the
  // input()'s first count samples brought up and limited, count * factor() of them; then,
  // once the curve's outputs are at shapedLeft() and shapedRight(), brought down times
  // level() and appended to the outputs ready, which up() starts afresh.
  const float* up(int32_t count);
  float* shapedLeft() { return oversampler.shapedLeft(); }
  float* shapedRight() { return oversampler.shapedRight(); }
  void down(int32_t count);

private:
  const float* upLimited(int32_t count);
  // The Input silent, Amount and Level held, over the whole block.
  void hold(float amountHeld, float levelHeld);
  // Amount over each base sample's sub-samples.
  void spreadAmounts(int32_t count);
  template <class Curve> void shapeAndDown(int32_t count, Curve& curve) {
    const float* high = upLimited(count);
    spreadAmounts(count);
    curve.shape(high, highAmounts, shapedLeft(), shapedRight(), count * factor_);
    down(count);
  }

  int factor_;
  int32_t block_;
  float limit_; // the high-rate Input's limit
  oversampling::Oversampler oversampler;
  Floats buffers; // all of the below
  float* input_ = nullptr;
  float* amount_ = nullptr;
  float* level_ = nullptr;
  float* left_ = nullptr;
  float* right_ = nullptr;
  float* downLeft = nullptr;
  float* downRight = nullptr;
  float* highInput = nullptr;
  float* highAmounts = nullptr;
  int32_t ready_ = 0;
  int32_t toDrop = 0;
  float mix_ = 1.0f;
  float autoGain_ = 0.0f;
};

} // namespace engine
