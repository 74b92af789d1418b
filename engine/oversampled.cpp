/*
 * Runs a signal in blocks through upsampling, limiting, shaping, an optional blend and decimation.
 * One allocation holds this class's own buffers. Each down() appends at ready_, so ready_ has to
 * be zeroed before a new batch, while toDrop carries on across calls and is set only by the
 * constructor: an object serves one signal.
 */
#include "engine/oversampled.h"

#include <cstring>

#include "engine/blend.h"

namespace engine {

KernelCurve::KernelCurve(kernels::Formula formula, int32_t most)
    : formula(formula), ones(floatsOf(static_cast<size_t>(most > 0 ? most : 1))) {
  // With no memory, ones stays null and prepared() tells the caller.
  if (ones == nullptr) return;
  for (int32_t i = 0; i < most; ++i) ones[static_cast<size_t>(i)] = 1.0f;
}

void KernelCurve::shape(const float* input, const float* amounts, float* left, float* right, int32_t count) {
  kernels::shape(formula, kernels::Stretch{input, amounts, ones.get(), left, right, count});
}

Oversampled::Oversampled(int factor, int32_t block, bool minus6Db)
    : factor_(factor), block_(block > 1 ? block : 1), limit_(minus6Db ? 0.5f : 1.0f) {
  if (!oversampler.prepare(factor, block_)) return;
  const size_t base = static_cast<size_t>(block_);
  const size_t out = base + static_cast<size_t>(oversampler.latency());
  const size_t high = base * static_cast<size_t>(factor);
  // With block 64, factor 4 and latency 10: 5 * 64 + 2 * 74 + 2 * 256 = 980 floats.
  buffers = floatsOf(5 * base + 2 * out + 2 * high);
  if (buffers == nullptr) return;
  float* next = buffers.get();
  for (float** b : {&input_, &amount_, &level_, &downLeft, &downRight}) {
    *b = next;
    next += base;
  }
  for (float** b : {&left_, &right_}) {
    *b = next;
    next += out;
  }
  for (float** b : {&highInput, &highAmounts}) {
    *b = next;
    next += high;
  }
  toDrop = oversampler.latency();
}

const float* Oversampled::up(int32_t count) {
  ready_ = 0;
  return upLimited(count);
}

const float* Oversampled::upLimited(int32_t count) {
  oversampler.up(input_, count);
  oversampling::limit(oversampler.upsampled(), highInput, static_cast<size_t>(count) * static_cast<size_t>(factor_),
                      limit_);
  return highInput;
}

void Oversampled::down(int32_t count) {
  // limit_ was set to exactly 0.5 or 1, so the equality recovers minus6Db.
  if (blends(mix_, autoGain_))
    blendHeldAtHighRate(shapedLeft(), shapedRight(), highInput, factor_, amount_, mix_, autoGain_, limit_ == 0.5f, count);
  oversampler.down(count, level_, downLeft, downRight);
  // The drop may span calls: with latency 10, a first count of 4 keeps nothing and leaves 6 to
  // drop, and a next count of 8 keeps its last 2.
  const int32_t dropped = toDrop < count ? toDrop : count;
  toDrop -= dropped;
  const size_t kept = static_cast<size_t>(count - dropped) * sizeof(float);
  std::memcpy(left_ + ready_, downLeft + dropped, kept);
  std::memcpy(right_ + ready_, downRight + dropped, kept);
  ready_ += count - dropped;
}

void Oversampled::spreadAmounts(int32_t count) {
  // At factor 4, amount_[1] fills highAmounts[4] to [7].
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = 0; j < factor_; ++j) highAmounts[i * factor_ + j] = amount_[i];
}

void Oversampled::hold(float amountHeld, float levelHeld) {
  for (int32_t i = 0; i < block_; ++i) {
    input_[i] = 0.0f;
    amount_[i] = amountHeld;
    level_[i] = levelHeld;
  }
}

} // namespace engine
