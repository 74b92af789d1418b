#include "oversampled.h"

#include <algorithm>
#include <cstring>

#include "render.h"

namespace render {

Oversampled::Oversampled(const standin::ModuleLibrary& library, uint32_t sampleRate, int32_t block, int16_t mode,
                         int factor)
    : chain_(factor, block, mode == MODE_MINUS_6DB) {
  if (!chain_.prepared()) return;
  inner_ = std::make_unique<Session>(library, sampleRate * static_cast<uint32_t>(factor), chain_.block() * factor, mode);
  if (!inner_->alive()) return;
  // Level comes after decimation; the module gets 1 at the high rate.
  std::fill_n(inner_->level(), static_cast<size_t>(chain_.block()) * static_cast<size_t>(factor), 1.0f);
}

Oversampled::~Oversampled() = default;

bool Oversampled::alive() const { return inner_ != nullptr && inner_->alive(); }

void Oversampled::takeOutputs(size_t count) {
  std::memcpy(chain_.shapedLeft(), inner_->left(), count * sizeof(float));
  std::memcpy(chain_.shapedRight(), inner_->right(), count * sizeof(float));
}

// The chain hands the oversampler's buffers for the outputs; the module writes its own.
void Oversampled::ModuleCurve::shape(const float* input, const float* amounts, float*, float*, int32_t count) {
  const size_t high = static_cast<size_t>(count);
  std::memcpy(over.inner_->input(), input, high * sizeof(float));
  std::memcpy(over.inner_->amount(), amounts, high * sizeof(float));
  over.inner_->run(high);
  over.takeOutputs(high);
}

void Oversampled::run(size_t count) { chain_.run(static_cast<int32_t>(count), curve_); }

void Oversampled::finishInput(float amountHeld, float levelHeld) { chain_.finishInput(amountHeld, levelHeld, curve_); }

void Oversampled::stopInput(float amountHeld, float levelHeld) {
  std::fill_n(chain_.amount(), chain_.block(), amountHeld);
  std::fill_n(chain_.level(), chain_.block(), levelHeld);
  inner_->stopInput(amountHeld, 1.0f);
}

bool Oversampled::runTail(std::string* error) {
  // The tail's Input is the filters' own ringing out, not a cut to silence.
  std::fill_n(chain_.input(), chain_.block(), 0.0f);
  const size_t high = static_cast<size_t>(chain_.block()) * static_cast<size_t>(chain_.factor());
  std::memcpy(inner_->input(), chain_.up(chain_.block()), high * sizeof(float));
  if (!inner_->runTail(error)) return false;
  takeOutputs(high);
  chain_.down(chain_.block());
  return true;
}

size_t Oversampled::tail() const { return inner_->tail() / static_cast<size_t>(chain_.factor()); }

std::vector<std::string> Oversampled::close() { return inner_->close(); }

} // namespace render
