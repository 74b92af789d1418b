#include "oversampled.h"

#include <algorithm>
#include <cstring>

#include "render.h"

namespace render {

Oversampled::Oversampled(const standin::ModuleLibrary& library, uint32_t sampleRate, int32_t block, int16_t mode,
                         int factor)
    : block_(static_cast<size_t>(std::max(block, int32_t{1}))), factor_(factor),
      limit_(mode == MODE_MINUS_6DB ? 0.5f : 1.0f) {
  if (!oversampler_.prepare(factor, static_cast<int32_t>(block_))) return;
  inner_ = std::make_unique<Session>(library, sampleRate * static_cast<uint32_t>(factor),
                                     static_cast<int32_t>(block_) * factor, mode);
  if (!inner_->alive()) return;
  // Level comes after decimation; the module gets 1 at the high rate.
  std::fill_n(inner_->level(), block_ * static_cast<size_t>(factor), 1.0f);
  for (std::vector<float>* v : {&input_, &amount_, &level_, &downLeft_, &downRight_}) v->assign(block_, 0.0f);
  const size_t most = block_ + static_cast<size_t>(oversampler_.latency());
  left_.assign(most, 0.0f);
  right_.assign(most, 0.0f);
  toDrop_ = static_cast<size_t>(oversampler_.latency());
}

Oversampled::~Oversampled() = default;

bool Oversampled::alive() const { return inner_ != nullptr && inner_->alive(); }

void Oversampled::bringDown(size_t count) {
  const size_t high = count * static_cast<size_t>(factor_);
  std::memcpy(oversampler_.shapedLeft(), inner_->left(), high * sizeof(float));
  std::memcpy(oversampler_.shapedRight(), inner_->right(), high * sizeof(float));
  oversampler_.down(static_cast<int32_t>(count), level_.data(), downLeft_.data(), downRight_.data());
  const size_t dropped = std::min(toDrop_, count);
  toDrop_ -= dropped;
  std::copy(downLeft_.begin() + static_cast<std::ptrdiff_t>(dropped),
            downLeft_.begin() + static_cast<std::ptrdiff_t>(count), left_.begin() + static_cast<std::ptrdiff_t>(ready_));
  std::copy(downRight_.begin() + static_cast<std::ptrdiff_t>(dropped),
            downRight_.begin() + static_cast<std::ptrdiff_t>(count), right_.begin() + static_cast<std::ptrdiff_t>(ready_));
  ready_ += count - dropped;
}

void Oversampled::render(size_t count) {
  const size_t high = count * static_cast<size_t>(factor_);
  oversampler_.up(input_.data(), static_cast<int32_t>(count));
  oversampling::limit(oversampler_.upsampled(), inner_->input(), high, limit_);
  float* amounts = inner_->amount();
  for (size_t i = 0; i < count; ++i) std::fill_n(amounts + i * static_cast<size_t>(factor_), factor_, amount_[i]);
  inner_->run(high);
  bringDown(count);
}

void Oversampled::run(size_t count) {
  ready_ = 0;
  render(count);
}

void Oversampled::finishInput(float amountHeld, float levelHeld) {
  ready_ = 0;
  std::fill(input_.begin(), input_.end(), 0.0f);
  std::fill(amount_.begin(), amount_.end(), amountHeld);
  std::fill(level_.begin(), level_.end(), levelHeld);
  for (size_t left = static_cast<size_t>(oversampler_.latency()); left > 0;) {
    const size_t count = std::min(left, block_);
    render(count);
    left -= count;
  }
}

void Oversampled::stopInput(float amountHeld, float levelHeld) {
  std::fill(amount_.begin(), amount_.end(), amountHeld);
  std::fill(level_.begin(), level_.end(), levelHeld);
  inner_->stopInput(amountHeld, 1.0f);
}

bool Oversampled::runTail(std::string* error) {
  ready_ = 0;
  // The tail's Input is the filters' own ringing out, not a cut to silence.
  std::fill(input_.begin(), input_.end(), 0.0f);
  oversampler_.up(input_.data(), static_cast<int32_t>(block_));
  oversampling::limit(oversampler_.upsampled(), inner_->input(), block_ * static_cast<size_t>(factor_), limit_);
  if (!inner_->runTail(error)) return false;
  bringDown(block_);
  return true;
}

size_t Oversampled::tail() const { return inner_->tail() / static_cast<size_t>(factor_); }

std::vector<std::string> Oversampled::close() { return inner_->close(); }

} // namespace render
