// Rendering a signal through the module as a host would: one instance, driven only through
// the stand-in host, a block at a time. The Input streams while there is audio; then the
// Input is reported stopped and silence is processed, Amount and Level held at their last
// values, until the module asks to sleep. That tail belongs to the result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/render/oversampled.h"
#include "tools/standin_host/standin_host.h"
#include "waveshaper/module_pins.h"

namespace render {

// One instance, fed block by block. The caller fills input(), amount() and level() with up
// to block() samples, calls run, and reads ready() samples at left() and right(). With a
// factor above 1 the module runs oversampled (oversampled.h): then the first outputs are
// held back by the filters' delay, and finishInput() gives the last ones once the Input
// has ended; at 1 every call gives all it was asked for and finishInput() nothing.
class Session {
public:
  Session(const standin::ModuleLibrary& library, uint32_t sampleRate, int32_t block, int16_t mode, int factor = 1);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False if the library refused to make the instance.
  bool alive() const;
  size_t block() const { return block_; }
  float* input();
  float* amount();
  float* level();
  const float* left() const;
  const float* right() const;

  // Mix (the shaped signal's share, 0 to 1) and Auto gain (0 off, 1 on) for the whole
  // render, as the DAW form blends (engine/blend.h); by default 1 and 0, the module alone.
  void blendWith(float mixShare, float autoGainWeight);
  // One block of count samples (1 to block()) while the Input streams.
  void run(size_t count);
  size_t ready() const;
  int factor() const { return over_ ? factor_ : 1; }
  // After the Input's last block, before stopInput or close.
  void finishInput(float amountHeld, float levelHeld);

  // Reports the Input stopped, with the controls held at these values; then each call of
  // runTail renders one block of silence, until it returns false: the module has asked to
  // sleep and the tail is over. error is set when it does not ask in time.
  void stopInput(float amountHeld, float levelHeld);
  bool runTail(std::string* error);
  size_t tail() const;

  // Closes the instance; the rules the module broke, as the stand-in host saw them.
  std::vector<std::string> close();

private:
  std::unique_ptr<standin::Instance> host_;
  std::unique_ptr<Oversampled> over_; // with a factor above 1, in place of host_
  int factor_ = 1;
  size_t block_;
  size_t ready_ = 0;
  size_t tail_ = 0;
  int32_t sleepsBefore_ = 0;
  bool minus6Db_ = false;
  float mix_ = 1.0f;
  float autoGain_ = 0.0f;
};

// An input pin's signal for the whole-signal form below: a constant, or one sample per
// Input sample.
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
};

struct Result {
  std::vector<float> left;  // OutLeft: the Input's length, then the tail
  std::vector<float> right; // OutRight, alike
  size_t tail = 0;          // samples rendered after the Input stopped
  std::vector<std::string> violations;
};

// Renders a whole signal held in memory, for short ones such as the curves' ramp. False,
// with error set, when the instance cannot be made or the module never asks to sleep.
bool run(const standin::ModuleLibrary& library, const Job& job, Result* result, std::string* error);

} // namespace render
