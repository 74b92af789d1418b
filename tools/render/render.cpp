#include "render.h"

#include <algorithm>

#include "engine/blend.h"

namespace render {

namespace {

// Blocks of silence the module may take, after the Input stopped, before it must have asked
// to sleep; it asks after one.
constexpr size_t TAIL_BLOCKS_ALLOWED = 4;

} // namespace

Session::Session(const standin::ModuleLibrary& library, uint32_t sampleRate, int32_t block, int16_t mode, int factor)
    : factor_(factor), block_(static_cast<size_t>(std::max(block, int32_t{1}))), minus6Db_(mode == MODE_MINUS_6DB) {
  if (factor > 1) {
    over_ = std::make_unique<Oversampled>(library, sampleRate, block, mode, factor);
    return;
  }
  host_ = std::make_unique<standin::Instance>(standin::factoryOf(library));
  if (!host_->alive()) return;
  standin::Instance& host = *host_;
  host.setSampleRate(static_cast<float>(sampleRate));
  host.setBlockSize(static_cast<int32_t>(block_));
  host.open();
  // The Mode is written before the first status event, so that event installs its routine.
  host.connectPins(static_cast<int32_t>(block_), mode);
  host.sampleClock = 0;
  host.bufferStartClock = 0;
  host.sendStatus(PIN_INPUT, STATUS_RUNNING);
}

Session::~Session() = default;

bool Session::alive() const { return over_ ? over_->alive() : host_->alive(); }
float* Session::input() { return over_ ? over_->input() : host_->buffer(PIN_INPUT).data(); }
float* Session::amount() { return over_ ? over_->amount() : host_->buffer(PIN_AMOUNT).data(); }
float* Session::level() { return over_ ? over_->level() : host_->buffer(PIN_LEVEL).data(); }
const float* Session::left() const { return over_ ? over_->left() : host_->buffer(PIN_OUT_LEFT).data(); }
const float* Session::right() const { return over_ ? over_->right() : host_->buffer(PIN_OUT_RIGHT).data(); }
size_t Session::ready() const { return over_ ? over_->ready() : ready_; }

void Session::finishInput(float amountHeld, float levelHeld) {
  if (over_) over_->finishInput(amountHeld, levelHeld);
  ready_ = 0;
}

void Session::blendWith(float mixShare, float autoGainWeight) {
  if (over_) return over_->blendWith(mixShare, autoGainWeight);
  mix_ = mixShare;
  autoGain_ = autoGainWeight;
}

void Session::run(size_t count) {
  if (over_) return over_->run(count);
  ready_ = count;
  standin::Instance& host = *host_;
  host.bufferStartClock = host.sampleClock;
  host.process(0, static_cast<int32_t>(count));
  host.sampleClock += static_cast<int32_t>(count);
  // The module's outputs blended with the Input, as the DAW form blends at 1x.
  if (engine::blends(mix_, autoGain_))
    engine::blendHeldAtBaseRate(host.buffer(PIN_OUT_LEFT).data(), host.buffer(PIN_OUT_RIGHT).data(), input(), level(),
                                amount(), mix_, autoGain_, minus6Db_, static_cast<int32_t>(count));
}

void Session::stopInput(float amountHeld, float levelHeld) {
  if (over_) return over_->stopInput(amountHeld, levelHeld);
  // The static tail: silence in, Amount and Level held.
  std::fill_n(input(), block_, 0.0f);
  std::fill_n(amount(), block_, amountHeld);
  std::fill_n(level(), block_, levelHeld);
  host_->bufferStartClock = host_->sampleClock;
  sleepsBefore_ = host_->sleepRequests;
  host_->sendStatus(PIN_INPUT, STATUS_STOPPED);
}

bool Session::runTail(std::string* error) {
  if (over_) return over_->runTail(error);
  if (host_->sleepRequests != sleepsBefore_) return false;
  if (tail_ >= block_ * TAIL_BLOCKS_ALLOWED) {
    *error = "the module did not ask to sleep within " + std::to_string(tail_) +
             " samples after the Input stopped";
    return false;
  }
  run(block_);
  tail_ += block_;
  return true;
}

size_t Session::tail() const { return over_ ? over_->tail() : tail_; }

std::vector<std::string> Session::close() {
  if (over_) return over_->close();
  if (!host_->alive()) return {};
  host_->close();
  return host_->violations;
}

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
  Session session(library, job.sampleRate, job.block, job.mode);
  if (!session.alive()) {
    *error = "the library refused to make an instance";
    return false;
  }
  const size_t block = session.block();
  auto fill = [](float* out, const Control& control, size_t from, size_t count) {
    if (control.isSignal())
      std::copy_n(control.signal.begin() + static_cast<std::ptrdiff_t>(from), count, out);
    else
      std::fill_n(out, count, control.constant);
  };
  auto keep = [&](size_t count) {
    result->left.insert(result->left.end(), session.left(), session.left() + count);
    result->right.insert(result->right.end(), session.right(), session.right() + count);
  };
  for (size_t done = 0; done < total;) {
    const size_t count = std::min(block, total - done);
    std::copy_n(job.input.begin() + static_cast<std::ptrdiff_t>(done), count, session.input());
    fill(session.amount(), job.amount, done, count);
    fill(session.level(), job.level, done, count);
    session.run(count);
    keep(count);
    done += count;
  }
  auto held = [](const Control& c) { return c.isSignal() ? c.signal.back() : c.constant; };
  session.stopInput(held(job.amount), held(job.level));
  error->clear();
  while (session.runTail(error)) keep(block);
  if (!error->empty()) return false;
  result->tail = session.tail();
  result->violations = session.close();
  return true;
}

} // namespace render
