// The library file users get, loaded under Wine and driven through whole lives the way a
// host drives it: properties, creation, sample rate and block size, pin properties, open,
// pin variables, status events, blocks of many sizes at offsets inside larger buffers,
// sleep requests, close. Every block's outputs are held against the plain curve in
// reference.h, bit for bit; the samples around each stretch and the inputs must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/entry.h"
#include "host/pins.h"
#include "tests/support/reference.h"
#include "tests/support/routines.h"
#include "tests/support/samples.h"
#include "tools/standin_host/standin_host.h"
#include "waveshaper/module_pins.h"

namespace {

using support::kGuardBits;
using support::Routine;

constexpr int32_t kMaxStart = 37;

const standin::ModuleLibrary& library() {
  static const standin::ModuleLibrary loaded = [] {
    std::string error;
    standin::ModuleLibrary l = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &error);
    if (l.makeModule == nullptr) ADD_FAILURE() << error;
    return l;
  }();
  return loaded;
}

// One instance of the real library with the host's view of what it must do: which routine
// runs, the static countdown, the sleep requests and routine notices it owes, the statuses
// it must report. Blocks are checked against the reference curve.
class Driven {
public:
  Driven(reference::Random& random, int32_t bufferLength)
      : random_(random), length_(bufferLength),
        host_(std::make_unique<standin::Instance>(standin::factoryOf(library()))) {}

  standin::Instance& host() { return *host_; }

  // Sample rate, block size, pin list, open, pin variables.
  void begin(int32_t blockSize, int16_t mode) {
    ASSERT_TRUE(host_->alive());
    host_->setSampleRate(48000.0f);
    host_->setBlockSize(blockSize);
    blockSize_ = blockSize;

    const std::vector<PinProperties> pins = host_->listPins();
    const char* const names[] = {"Mode", "Input", "Amount", "Level", "OutLeft", "OutRight"};
    ASSERT_EQ(pins.size(), static_cast<size_t>(PIN_LIST_SIZE));
    for (int32_t i = 0; i < PIN_LIST_SIZE; ++i) {
      EXPECT_STREQ(pins[i].name, names[i]);
      EXPECT_EQ(pins[i].datatype, i == PIN_MODE ? DATATYPE_LIST : DATATYPE_AUDIO);
      EXPECT_EQ(pins[i].direction, i >= PIN_OUT_LEFT ? DIRECTION_OUTPUT : DIRECTION_INPUT);
    }

    host_->open();
    routine_ = Routine::process0dB; // whatever the Mode
    ++routineChanges_;
    EXPECT_EQ(host_->routineChanges, routineChanges_);

    host_->connectPins(length_, mode);
    mode_ = mode;
  }

  void setMode(int16_t mode) {
    host_->setListValue(PIN_MODE, mode);
    mode_ = mode;
  }

  // A status event on pin. inputSample is what the Input buffer holds at the host's clock
  // when the module looks.
  void status(int32_t pin, int32_t value, float inputSample) {
    host_->sampleClock = 5000 + random_.range(0, 100000);
    const int32_t offset = random_.range(0, length_ - 1);
    host_->bufferStartClock = host_->sampleClock - offset;
    host_->buffer(PIN_INPUT)[offset] = inputSample;

    pinStatus_[pin] = value;
    int32_t reported = pinStatus_[PIN_INPUT];
    const Routine before = routine_;
    if (reported < STATUS_RUNNING) {
      if (inputSample == 0.0f) reported = STATUS_ONE_SHOT;
      routine_ = Routine::processStatic;
      staticLeft_ = blockSize_;
    } else if (mode_ == MODE_0DB) {
      routine_ = Routine::process0dB;
    } else if (mode_ == MODE_MINUS_6DB) {
      routine_ = Routine::processMinus6dB;
    }
    if (routine_ != before) ++routineChanges_;
    if (value == STATUS_ONE_SHOT) pinStatus_[pin] = STATUS_STOPPED;

    host_->reportedStatus[PIN_OUT_LEFT] = host_->reportedStatus[PIN_OUT_RIGHT] = -1000;
    host_->sendStatus(pin, value);
    EXPECT_EQ(host_->reportedStatus[PIN_OUT_LEFT], reported) << "pin " << pin << " status " << value;
    EXPECT_EQ(host_->reportedStatus[PIN_OUT_RIGHT], reported) << "pin " << pin << " status " << value;
    EXPECT_EQ(host_->reportedClock[PIN_OUT_LEFT], host_->sampleClock);
    EXPECT_EQ(host_->routineChanges, routineChanges_);
  }

  // Fresh inputs everywhere and the guard pattern in both outputs.
  void fill() {
    for (int32_t pin : {PIN_INPUT, PIN_AMOUNT, PIN_LEVEL}) {
      std::vector<float>& b = host_->buffer(pin);
      for (float& v : b) v = sample(pin);
      saved_[pin] = b;
    }
    for (int32_t pin : {PIN_OUT_LEFT, PIN_OUT_RIGHT})
      std::fill(host_->buffer(pin).begin(), host_->buffer(pin).end(), support::floatOf(kGuardBits));
  }

  void run(int32_t start, int32_t count) {
    start_ = start;
    count_ = count;
    host_->process(start, count);
    if (routine_ == Routine::processStatic) {
      staticLeft_ -= count;
      if (staticLeft_ <= 0) ++sleeps_;
    }
    ranWith_ = routine_;
  }

  // The last block's outputs, the samples around them, the inputs, the sleep requests.
  void verify() {
    const reference::Formula formula = support::formulaOf(ranWith_);
    const std::vector<float>& x = host_->buffer(PIN_INPUT);
    const std::vector<float>& a = host_->buffer(PIN_AMOUNT);
    const std::vector<float>& l = host_->buffer(PIN_LEVEL);
    const std::vector<float>& left = host_->buffer(PIN_OUT_LEFT);
    const std::vector<float>& right = host_->buffer(PIN_OUT_RIGHT);
    int wrong = 0;
    for (int32_t i = 0; i < length_ && wrong < 5; ++i) {
      const bool inside = i >= start_ && i < start_ + count_;
      if (!inside) {
        if (support::bitsOf(left[i]) != kGuardBits || support::bitsOf(right[i]) != kGuardBits) {
          ADD_FAILURE() << "sample " << i << " outside the stretch " << start_ << "+" << count_
                        << " was written";
          ++wrong;
        }
        continue;
      }
      const reference::Pair want = reference::shape(formula, x[i], a[i], l[i]);
      if (!support::sameSample(want.left, left[i]) || !support::sameSample(want.right, right[i])) {
        ADD_FAILURE() << "sample " << i << " of " << start_ << "+" << count_ << ": x " << x[i]
                      << " a " << a[i] << " l " << l[i] << " gave " << left[i] << ", "
                      << right[i] << " instead of " << want.left << ", " << want.right;
        ++wrong;
      }
    }
    for (int32_t pin : {PIN_INPUT, PIN_AMOUNT, PIN_LEVEL}) {
      const std::vector<float>& b = host_->buffer(pin);
      EXPECT_EQ(0, std::memcmp(b.data(), saved_[pin].data(), b.size() * sizeof(float)))
          << "input pin " << pin << " was written";
    }
    EXPECT_EQ(host_->sleepRequests, sleeps_);
    EXPECT_EQ(host_->routineChanges, routineChanges_);
  }

  void block(int32_t count) {
    fill();
    run(random_.range(1, kMaxStart), count);
    verify();
  }

  void end() {
    EXPECT_EQ(host_->close(), 1);
    EXPECT_TRUE(host_->violations.empty()) << ::testing::PrintToString(host_->violations);
  }

  Routine routine() const { return routine_; }
  int32_t sleeps() const { return sleeps_; }

private:
  // Mostly ordinary signal, with the values where the curve is delicate mixed in.
  float sample(int32_t pin) {
    const int32_t pick = random_.range(0, 40);
    if (pick == 0) return 0.0f;
    if (pick == 1) return -0.0f;
    if (pin == PIN_INPUT) {
      static const float specials[] = {1.0f, -1.0f, 0.5f, -0.5f, 1e-40f, -3e-39f, 2.0f};
      if (pick < 6) return specials[random_.range(0, 6)];
      return random_.uniform(-1.5f, 1.5f);
    }
    if (pin == PIN_AMOUNT) {
      static const float specials[] = {1.0f, -1.0f, 0.5f, -0.5f, 0.99f, -0.999f, 3.0f};
      if (pick < 6) return specials[random_.range(0, 6)];
      return random_.uniform(-0.99f, 0.99f);
    }
    if (pick < 4) return 1.0f;
    return random_.uniform(-10.0f, 10.0f);
  }

  reference::Random& random_;
  int32_t length_;
  std::unique_ptr<standin::Instance> host_;
  std::vector<float> saved_[PIN_LIST_SIZE];
  int32_t pinStatus_[PIN_LIST_SIZE] = {};
  int32_t blockSize_ = 1024;
  int16_t mode_ = 0;
  Routine routine_ = Routine::process0dB;
  Routine ranWith_ = Routine::process0dB;
  int32_t staticLeft_ = 0;
  int32_t sleeps_ = 0;
  int32_t routineChanges_ = 0;
  int32_t start_ = 0, count_ = 0;
};

const int32_t kBlockSizes[] = {1, 7, 64, 256, 600, 1024, 4096, 0};
constexpr int32_t kLongest = 4096;

// Every size from the list, then a few chosen at random.
void blocksOfEverySize(Driven& d, reference::Random& random) {
  for (int32_t count : kBlockSizes) d.block(count);
  for (int i = 0; i < 6; ++i) d.block(random.range(1, kLongest));
}

class WholeLife : public ::testing::TestWithParam<int> {
protected:
  void TearDown() override { standin::setCallMisalignment(12); }
};

// A whole life with every entry (both exports, dispatcher, event, process) entered at one
// stack alignment; 12 is what an aligned caller gives, 0, 4 and 8 what 4-byte hosts may.
TEST_P(WholeLife, OutputsExactAndHostRulesKept) {
  ASSERT_NE(library().makeModule, nullptr);
  standin::setCallMisalignment(GetParam());
  reference::Random random(0x5EED0000u + GetParam());

  ModuleProperties properties{};
  const void* getProperties = reinterpret_cast<const void*>(library().getModuleProperties);
  const void* makeModule = reinterpret_cast<const void*>(library().makeModule);
  EXPECT_EQ(standin::callPlainFunction(
                getProperties, {0u, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&properties))}),
            1u);
  EXPECT_EQ(properties.version, 2230);
  ASSERT_NE(properties.name, nullptr);
  EXPECT_STREQ(properties.name, "Ombrelune-Arc2");
  EXPECT_EQ(standin::callPlainFunction(makeModule, {0u, 2u, 0u, 0u}), 0u);
  EXPECT_EQ(standin::callPlainFunction(makeModule, {1u, 1u, 0u, 0u}), 0u);

  Driven d(random, kLongest + kMaxStart + 16);
  d.begin(512, 1);

  // Opened with Mode "-6dB" selected, yet the 0dB routine runs until a status arrives.
  blocksOfEverySize(d, random);

  d.status(PIN_AMOUNT, STATUS_RUNNING, 0.25f);
  d.status(PIN_LEVEL, STATUS_RUNNING, 0.25f);
  d.status(PIN_INPUT, STATUS_RUNNING, 0.25f);
  ASSERT_EQ(d.routine(), Routine::processMinus6dB);
  blocksOfEverySize(d, random);

  d.setMode(0);
  d.status(PIN_MODE, STATUS_RUNNING, 0.25f);
  ASSERT_EQ(d.routine(), Routine::process0dB);
  blocksOfEverySize(d, random);

  // The Input stops: one block size more with the 0dB curve, then sleep requests.
  d.setMode(1);
  d.status(PIN_INPUT, STATUS_STOPPED, 0.25f);
  ASSERT_EQ(d.routine(), Routine::processStatic);
  for (int32_t count : {100, 300, 112, 1, 600}) d.block(count); // 512 reached by the third
  EXPECT_EQ(d.sleeps(), 3);
  blocksOfEverySize(d, random);

  d.status(PIN_INPUT, STATUS_ONE_SHOT, 0.25f); // one-shot: reported as such, countdown starts again
  d.block(511);
  EXPECT_EQ(d.sleeps(), 3 + 14); // 511 of 512: no new request yet
  d.block(1);
  d.status(PIN_INPUT, STATUS_STOPPED, -0.0f); // stopped on silence: reported one-shot
  d.status(PIN_LEVEL, STATUS_RUNNING, 0.0f);  // a streaming Level changes nothing while the Input is stopped
  ASSERT_EQ(d.routine(), Routine::processStatic);
  blocksOfEverySize(d, random);

  d.status(PIN_INPUT, STATUS_RUNNING, 0.0f);
  ASSERT_EQ(d.routine(), Routine::processMinus6dB);
  blocksOfEverySize(d, random);

  d.end();
}

INSTANTIATE_TEST_SUITE_P(Stack, WholeLife, ::testing::Values(12, 0, 4, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "At" + std::to_string(info.param) + "Modulo16";
                         });

// Hundreds of instances alive together, each with its own buffers, block size, Mode and
// statuses, their calls interleaved. All blocks of a round run before any is checked, so
// an instance writing into another's buffers or state shows.
TEST(ManyInstances, InterleavedLivesStayApart) {
  ASSERT_NE(library().makeModule, nullptr);
  reference::Random random(0xA11CE);
  constexpr int32_t kInstances = 300;
  constexpr int32_t kLength = 700;
  std::vector<std::unique_ptr<Driven>> lives;
  for (int32_t i = 0; i < kInstances; ++i) {
    lives.push_back(std::make_unique<Driven>(random, kLength));
    static const int32_t blockSizes[] = {64, 256, 600, 1024};
    lives.back()->begin(blockSizes[random.range(0, 3)], static_cast<int16_t>(random.range(0, 1)));
  }

  std::vector<Driven*> order;
  for (auto& l : lives) order.push_back(l.get());
  auto shuffle = [&] {
    for (size_t i = order.size() - 1; i > 0; --i)
      std::swap(order[i], order[random.range(0, static_cast<int32_t>(i))]);
  };

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    shuffle();
    for (Driven* d : order) {
      if (random.range(0, 2) != 0) continue;
      if (random.range(0, 3) == 0) d->setMode(static_cast<int16_t>(random.range(0, 2)));
      const float inputSample = random.range(0, 2) == 0 ? 0.0f : random.uniform(-1.0f, 1.0f);
      d->status(random.range(0, 5), random.range(0, 2), inputSample);
    }
    for (Driven* d : order) d->fill();
    shuffle();
    for (Driven* d : order) d->run(random.range(1, kMaxStart), random.range(0, 600));
    for (Driven* d : order) d->verify();
    if (::testing::Test::HasFailure()) break;
  }
  for (Driven* d : order) d->end();
}

} // namespace
