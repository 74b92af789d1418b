// Status changes: what both outputs report, which routine is installed afterwards, where
// the countdown starts, and the exact host calls of one change.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "waveshaper_host.h"

namespace {

using standin::HostCall;
using wave::Routine;

// The host's clocks: the Input's current sample is sample 40 of its buffer.
constexpr int32_t kClock = 300;
constexpr int32_t kBufferStart = 260;
constexpr int32_t kCurrentIndex = kClock - kBufferStart;

// staticSamplesLeft just before the change, so that "unchanged" can be told from a reset.
constexpr int32_t kCountdownBefore = 777;
constexpr int32_t kUnchanged = kCountdownBefore;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kSmallestDenormal = std::numeric_limits<float>::denorm_min();

// How the instance stands before the change under test.
enum class Before {
  opened,         // just opened: process0dB, Input stopped
  running0dB,     // Input running, mode 0: process0dB
  runningMinus6,  // Input running, mode 1: processMinus6dB
  stopped,        // Input stopped: processStatic
  afterOneShot,   // a one-shot Input status delivered, so now stopped: processStatic
};

struct StatusCase {
  const char* name;
  Before before;
  int16_t mode;        // what the host writes into Mode just before the change
  int32_t blockSize;   // set before the change; 0 keeps the default
  int32_t pin;         // the pin whose status changes
  int32_t status;
  float currentSample; // the Input's sample at the host's clock
  bool readsSample;    // the Input is not running, so its sample is asked for
  int32_t reported;    // on both outputs
  Routine after;
  bool notice;         // HOST_PROCESS_ROUTINE_CHANGED sent
  int32_t countdown;   // staticSamplesLeft afterwards
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

const StatusCase kStatusCases[] = {
    // The Input stops: exactly zero is reported one-shot, anything else as it is.
    {"StoppedOnZero", Before::opened, 0, 0, PIN_INPUT, STATUS_STOPPED, 0.0f, true,
     STATUS_ONE_SHOT, Routine::processStatic, true, 1024},
    {"StoppedOnNegativeZero", Before::opened, 0, 0, PIN_INPUT, STATUS_STOPPED, -0.0f, true,
     STATUS_ONE_SHOT, Routine::processStatic, true, 1024},
    {"StoppedOnQuarter", Before::opened, 0, 0, PIN_INPUT, STATUS_STOPPED, 0.25f, true,
     STATUS_STOPPED, Routine::processStatic, true, 1024},
    {"StoppedOnNaN", Before::opened, 0, 0, PIN_INPUT, STATUS_STOPPED, kNaN, true,
     STATUS_STOPPED, Routine::processStatic, true, 1024},
    {"StoppedOnDenormal", Before::opened, 0, 0, PIN_INPUT, STATUS_STOPPED, kSmallestDenormal,
     true, STATUS_STOPPED, Routine::processStatic, true, 1024},
    {"StoppedInMode1FromMinus6", Before::runningMinus6, 1, 0, PIN_INPUT, STATUS_STOPPED, -3.0f,
     true, STATUS_STOPPED, Routine::processStatic, true, 1024},
    {"StoppedWithBlockSize256", Before::opened, 0, 256, PIN_INPUT, STATUS_STOPPED, 0.0f, true,
     STATUS_ONE_SHOT, Routine::processStatic, true, 256},
    // A second change while static: no notice, but the countdown starts again.
    {"StoppedAgainWhileStatic", Before::stopped, 1, 0, PIN_INPUT, STATUS_STOPPED, 0.5f, true,
     STATUS_STOPPED, Routine::processStatic, false, 1024},
    {"StoppedAgainWithBlockSize256", Before::stopped, 0, 256, PIN_INPUT, STATUS_STOPPED, 0.0f,
     true, STATUS_ONE_SHOT, Routine::processStatic, false, 256},

    // One-shot: reported one-shot whatever the sample.
    {"OneShotOnQuarter", Before::opened, 0, 0, PIN_INPUT, STATUS_ONE_SHOT, 0.25f, true,
     STATUS_ONE_SHOT, Routine::processStatic, true, 1024},
    {"OneShotOnZero", Before::running0dB, 0, 0, PIN_INPUT, STATUS_ONE_SHOT, 0.0f, true,
     STATUS_ONE_SHOT, Routine::processStatic, true, 1024},
    {"OneShotOnNaN", Before::runningMinus6, 1, 0, PIN_INPUT, STATUS_ONE_SHOT, kNaN, true,
     STATUS_ONE_SHOT, Routine::processStatic, true, 1024},

    // Negative statuses are below running: handled like stopped, reported as they came.
    {"MinusOneOnQuarter", Before::opened, 0, 0, PIN_INPUT, -1, 0.25f, true, -1,
     Routine::processStatic, true, 1024},
    {"MinusFiveOnZero", Before::opened, 0, 0, PIN_INPUT, -5, 0.0f, true, STATUS_ONE_SHOT,
     Routine::processStatic, true, 1024},
    {"SmallestStatusOnHalf", Before::running0dB, 0, 0, PIN_INPUT, INT32_MIN, 0.5f, true,
     INT32_MIN, Routine::processStatic, true, 1024},

    // Running or above: the sample is not read, the status goes out unchanged, the mode picks.
    {"RunningMode0AfterOpen", Before::opened, 0, 0, PIN_INPUT, STATUS_RUNNING, 0.0f, false,
     STATUS_RUNNING, Routine::process0dB, false, kUnchanged},
    {"RunningMode1AfterOpen", Before::opened, 1, 0, PIN_INPUT, STATUS_RUNNING, 0.0f, false,
     STATUS_RUNNING, Routine::processMinus6dB, true, kUnchanged},
    {"RunningMode0FromStatic", Before::stopped, 0, 0, PIN_INPUT, STATUS_RUNNING, 0.0f, false,
     STATUS_RUNNING, Routine::process0dB, true, kUnchanged},
    {"RunningMode1FromStatic", Before::stopped, 1, 0, PIN_INPUT, STATUS_RUNNING, 0.25f, false,
     STATUS_RUNNING, Routine::processMinus6dB, true, kUnchanged},
    {"RunningMode0FromMinus6", Before::runningMinus6, 0, 0, PIN_INPUT, STATUS_RUNNING, 0.0f,
     false, STATUS_RUNNING, Routine::process0dB, true, kUnchanged},
    {"RunningMode1AgainNoNotice", Before::runningMinus6, 1, 0, PIN_INPUT, STATUS_RUNNING, 0.0f,
     false, STATUS_RUNNING, Routine::processMinus6dB, false, kUnchanged},
    {"LargeStatusMode1", Before::opened, 1, 0, PIN_INPUT, 7, 0.0f, false, 7, Routine::processMinus6dB,
     true, kUnchanged},
    {"LargestStatusMode0FromMinus6", Before::runningMinus6, 0, 0, PIN_INPUT, INT32_MAX, 0.0f,
     false, INT32_MAX, Routine::process0dB, true, kUnchanged},
    // Any other mode installs nothing: whatever was installed stays.
    {"RunningMode2KeepsStatic", Before::stopped, 2, 0, PIN_INPUT, STATUS_RUNNING, 0.0f, false,
     STATUS_RUNNING, Routine::processStatic, false, kUnchanged},
    {"RunningMode2Keeps0dB", Before::opened, 2, 0, PIN_INPUT, STATUS_RUNNING, 0.0f, false,
     STATUS_RUNNING, Routine::process0dB, false, kUnchanged},
    {"RunningModeMinus1KeepsMinus6", Before::runningMinus6, -1, 0, PIN_INPUT, STATUS_RUNNING,
     0.0f, false, STATUS_RUNNING, Routine::processMinus6dB, false, kUnchanged},

    // Another pin changes: the decision is taken again from the Input's status alone.
    {"AmountRunningInputStopped", Before::opened, 0, 0, PIN_AMOUNT, STATUS_RUNNING, 0.25f, true,
     STATUS_STOPPED, Routine::processStatic, true, 1024},
    {"LevelRunningInputStopped", Before::stopped, 1, 0, PIN_LEVEL, STATUS_RUNNING, 0.0f, true,
     STATUS_ONE_SHOT, Routine::processStatic, false, 1024},
    {"ModeEventSwitchesToNewMode", Before::runningMinus6, 0, 0, PIN_MODE, STATUS_STOPPED, 0.0f,
     false, STATUS_RUNNING, Routine::process0dB, true, kUnchanged},
    {"OutputEventWhileRunning", Before::running0dB, 1, 0, PIN_OUT_LEFT, STATUS_STOPPED, 0.0f,
     false, STATUS_RUNNING, Routine::processMinus6dB, true, kUnchanged},
    {"AmountStoppedInputRunningMode2", Before::runningMinus6, 2, 0, PIN_AMOUNT, STATUS_STOPPED,
     0.0f, false, STATUS_RUNNING, Routine::processMinus6dB, false, kUnchanged},
    // A one-shot Input falls back to stopped once delivered; the next change finds it so.
    {"AfterOneShotAmountRunning", Before::afterOneShot, 0, 0, PIN_AMOUNT, STATUS_RUNNING, 0.5f,
     true, STATUS_STOPPED, Routine::processStatic, false, 1024},
};

void bringTo(standin::Instance& host, Before before) {
  switch (before) {
  case Before::opened: break;
  case Before::running0dB: wave::install(host, Routine::process0dB); break;
  case Before::runningMinus6: wave::install(host, Routine::processMinus6dB); break;
  case Before::stopped: wave::install(host, Routine::processStatic); break;
  case Before::afterOneShot: host.sendStatus(PIN_INPUT, STATUS_ONE_SHOT); break;
  }
}

std::vector<HostCall> expectedCalls(const standin::Instance& host, const StatusCase& c) {
  ModuleRecord* record = host.record();
  std::vector<HostCall> calls;
  if (c.readsSample) {
    calls.push_back({record, HOST_GET_PIN_BUFFER_START, PIN_INPUT, 0, 0, 0.0f});
    calls.push_back({record, HOST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f});
  }
  for (int32_t output : {PIN_OUT_LEFT, PIN_OUT_RIGHT}) {
    calls.push_back({record, HOST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f});
    calls.push_back({record, HOST_SET_PIN_STATUS, output, c.reported,
                     static_cast<uint32_t>(kClock), 0.0f});
  }
  if (c.notice) calls.push_back({record, HOST_PROCESS_ROUTINE_CHANGED, 0, 0, 0, 0.0f});
  return calls;
}

class StatusChange : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusChange, ReportsInstallsAndCallsTheHostInOrder) {
  const StatusCase& c = GetParam();
  wave::OpenedModule opened(128, 0);
  standin::Instance& host = opened.host;
  host.sampleClock = kClock;
  host.bufferStartClock = kBufferStart;
  bringTo(host, c.before);

  host.setListValue(PIN_MODE, c.mode);
  if (c.blockSize != 0) host.setBlockSize(c.blockSize);
  host.buffer(PIN_INPUT)[kCurrentIndex] = c.currentSample;
  Module& module = wave::moduleOf(host);
  module.staticSamplesLeft = kCountdownBefore;
  host.calls.clear();
  const int32_t changesBefore = host.routineChanges;

  host.sendStatus(c.pin, c.status);

  EXPECT_EQ(host.calls, expectedCalls(host, c)) << standin::describe(host.calls);
  EXPECT_EQ(host.reportedStatus[PIN_OUT_LEFT], c.reported);
  EXPECT_EQ(host.reportedStatus[PIN_OUT_RIGHT], c.reported);
  EXPECT_EQ(wave::installedRoutine(host), c.after)
      << "installed: " << wave::routineName(wave::installedRoutine(host));
  EXPECT_EQ(host.routineChanges - changesBefore, c.notice ? 1 : 0);
  EXPECT_EQ(module.staticSamplesLeft, c.countdown);
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Table, StatusChange, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(StatusChange, ModeChangeWaitsForTheNextStatusChange) {
  wave::OpenedModule opened(64, 0);
  standin::Instance& host = opened.host;
  wave::install(host, Routine::processMinus6dB);
  host.setListValue(PIN_MODE, 0);
  // No status change yet: blocks still run the -6dB routine.
  host.process(0, 16);
  EXPECT_EQ(wave::installedRoutine(host), Routine::processMinus6dB);
  host.sendStatus(PIN_MODE, STATUS_STOPPED);
  EXPECT_EQ(wave::installedRoutine(host), Routine::process0dB);
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

// A host that counted fewer pins at open: without the Input nothing is decided, a missing
// output is not reported.
struct ShortTableCase {
  const char* name;
  int32_t pinCount;
  int32_t pin; // whose status changes; below pinCount
  std::vector<int32_t> reportedOutputs;
  Routine after;
};

void PrintTo(const ShortTableCase& c, std::ostream* out) { *out << c.name; }

const ShortTableCase kShortTableCases[] = {
    {"OnlyMode", 1, PIN_MODE, {}, Routine::process0dB},
    {"NoOutputs", 4, PIN_INPUT, {}, Routine::processStatic},
    {"NoOutRight", 5, PIN_INPUT, {PIN_OUT_LEFT}, Routine::processStatic},
    {"NoOutRightAmountChanges", 5, PIN_AMOUNT, {PIN_OUT_LEFT}, Routine::processStatic},
};

class ShortPinTable : public ::testing::TestWithParam<ShortTableCase> {};

TEST_P(ShortPinTable, SkipsWhatIsMissing) {
  const ShortTableCase& c = GetParam();
  wave::OpenedModule opened(64, 0, c.pinCount);
  standin::Instance& host = opened.host;
  host.sampleClock = kClock;
  host.bufferStartClock = kBufferStart;
  host.buffer(PIN_INPUT)[kCurrentIndex] = 0.25f;
  Module& module = wave::moduleOf(host);
  module.staticSamplesLeft = kCountdownBefore;
  host.calls.clear();

  host.sendStatus(c.pin, STATUS_STOPPED);

  ModuleRecord* record = host.record();
  std::vector<HostCall> expected;
  if (c.pinCount > PIN_INPUT) {
    expected.push_back({record, HOST_GET_PIN_BUFFER_START, PIN_INPUT, 0, 0, 0.0f});
    expected.push_back({record, HOST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f});
    for (int32_t output : c.reportedOutputs) {
      expected.push_back({record, HOST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f});
      expected.push_back(
          {record, HOST_SET_PIN_STATUS, output, STATUS_STOPPED, static_cast<uint32_t>(kClock), 0.0f});
    }
    expected.push_back({record, HOST_PROCESS_ROUTINE_CHANGED, 0, 0, 0, 0.0f});
  }
  EXPECT_EQ(host.calls, expected) << standin::describe(host.calls);
  EXPECT_EQ(wave::installedRoutine(host), c.after);
  EXPECT_EQ(module.staticSamplesLeft, c.after == Routine::processStatic ? 1024 : kCountdownBefore);
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Table, ShortPinTable, ::testing::ValuesIn(kShortTableCases),
                         [](const ::testing::TestParamInfo<ShortTableCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
