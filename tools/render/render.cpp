#include "render.h"

#include <algorithm>

#include "waveshaper/module.h"

namespace render {

namespace {

// Blocks of silence the module may take, after the Input stopped, before it must have asked
// to sleep; it asks after one.
constexpr int32_t TAIL_BLOCKS_ALLOWED = 4;

void fill(float* out, const Control& control, size_t from, size_t count) {
  if (control.isSignal())
    std::copy_n(control.signal.begin() + static_cast<std::ptrdiff_t>(from), count, out);
  else
    std::fill_n(out, count, control.constant);
}

// The value a control holds once the Input has ended: its last sample.
float held(const Control& control) {
  return control.isSignal() ? control.signal.back() : control.constant;
}

} // namespace

bool run(const standin::ModuleLibrary& library, const Job& job, Result* result, std::string* error) {
  *result = Result{};
  const size_t total = job.input.size();
  if (job.block <= 0) {
    *error = "the block size must be positive";
    return false;
  }
  if ((job.amount.isSignal() && job.amount.signal.size() != total) ||
      (job.level.isSignal() && job.level.signal.size() != total)) {
    *error = "Amount and Level signals must be as long as the Input";
    return false;
  }

  standin::Instance host(standin::factoryOf(library));
  if (!host.alive()) {
    *error = "the library refused to make an instance";
    return false;
  }
  const auto block = static_cast<size_t>(job.block);
  host.setSampleRate(static_cast<float>(job.sampleRate));
  host.setBlockSize(job.block);
  host.open();
  // The Mode is written before the first status event, so that event installs its routine.
  host.connectPins(job.block, job.mode);
  float* input = host.buffer(PIN_INPUT).data();
  float* amount = host.buffer(PIN_AMOUNT).data();
  float* level = host.buffer(PIN_LEVEL).data();
  const float* outLeft = host.buffer(PIN_OUT_LEFT).data();
  const float* outRight = host.buffer(PIN_OUT_RIGHT).data();

  result->left.reserve(total + block);
  result->right.reserve(total + block);
  auto runBlock = [&](size_t count) {
    host.bufferStartClock = host.sampleClock;
    host.process(0, static_cast<int32_t>(count));
    result->left.insert(result->left.end(), outLeft, outLeft + count);
    result->right.insert(result->right.end(), outRight, outRight + count);
    host.sampleClock += static_cast<int32_t>(count);
  };

  host.sampleClock = 0;
  host.bufferStartClock = 0;
  host.sendStatus(PIN_INPUT, STATUS_RUNNING);
  for (size_t done = 0; done < total;) {
    const size_t count = std::min(block, total - done);
    std::copy_n(job.input.begin() + static_cast<std::ptrdiff_t>(done), count, input);
    fill(amount, job.amount, done, count);
    fill(level, job.level, done, count);
    runBlock(count);
    done += count;
    if (job.progress) job.progress(done, total);
  }

  // The static tail: silence in, Amount and Level held at their last values.
  std::fill_n(input, block, 0.0f);
  std::fill_n(amount, block, held(job.amount));
  std::fill_n(level, block, held(job.level));
  host.bufferStartClock = host.sampleClock;
  const int32_t sleepsBefore = host.sleepRequests;
  host.sendStatus(PIN_INPUT, STATUS_STOPPED);
  while (host.sleepRequests == sleepsBefore) {
    if (result->tail >= block * TAIL_BLOCKS_ALLOWED) {
      *error = "the module did not ask to sleep within " + std::to_string(result->tail) +
               " samples after the Input stopped";
      return false;
    }
    runBlock(block);
    result->tail += block;
  }
  host.close();
  result->violations = host.violations;
  return true;
}

} // namespace render
