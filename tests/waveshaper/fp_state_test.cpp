// Hosts call blocks with whatever floating-point state they keep: x87 precision cut to 24
// bits, exceptions unmasked, flush-to-zero, other rounding. The routines must give the
// same samples as under the default state, trap on nothing, hand the caller's x87 control
// word and MXCSR control bits back exactly, and leave its sticky flags raised, with no flag
// added that the curve does not raise for the same samples.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fp_state.h"
#include "waveshaper_host.h"

namespace {

using wave::Outputs;
using wave::Routine;

using support::currentFpState;
using support::FpState;
using support::kX87ExceptionFlags;
using support::RoutineCase;
using support::setFpState;

constexpr uint16_t kX87Default = 0x037F;      // all masked, 64-bit precision, to nearest
constexpr uint32_t kMxcsrDefault = 0x1F80;    // all masked, to nearest
constexpr uint16_t kX87Precision24 = 0x007F;  // precision control 00
constexpr uint16_t kX87Unmasked = 0x0340;     // no exception masked
constexpr uint16_t kX87Unmasked24Up = 0x0840; // unmasked, 24 bits, rounding up
constexpr uint32_t kMxcsrUnmasked = 0x0000;
constexpr uint32_t kMxcsrUnmaskedWithFlags = 0x003F; // every sticky flag already set
// Flush-to-zero, denormals-are-zero, round toward zero, all masked, all flags set.
constexpr uint32_t kMxcsrEverything = 0xFFFF;
constexpr uint32_t kMxcsrFlushDown = 0x1F80 | 0x8000 | 0x0040 | 0x2000; // FTZ, DAZ, down

struct CallerState {
  const char* name;
  uint16_t x87Control;
  uint32_t mxcsr;
};

void PrintTo(const CallerState& c, std::ostream* out) { *out << c.name; }

const CallerState kCallerStates[] = {
    {"X87Precision24", kX87Precision24, kMxcsrDefault},
    {"X87Unmasked", kX87Unmasked, kMxcsrDefault},
    {"MxcsrUnmasked", kX87Default, kMxcsrUnmasked},
    {"BothUnmasked", kX87Unmasked, kMxcsrUnmasked},
    {"BothUnmaskedX87Precision24RoundingUp", kX87Unmasked24Up, kMxcsrUnmaskedWithFlags},
    {"MxcsrFlushToZeroTowardZeroFlagsSet", kX87Precision24, kMxcsrEverything},
    {"MxcsrFlushToZeroRoundingDown", kX87Default, kMxcsrFlushDown},
};

// Signals that raise every exception the curve can: division by zero and invalid at and
// past the poles, overflow, underflow into denormals, inexact everywhere, denormal inputs.
void fillSignals(std::vector<float>& x, std::vector<float>& a, std::vector<float>& l) {
  const float denormal = std::numeric_limits<float>::denorm_min();
  const float exactX[] = {0.0f, 1.0f, -1.0f, 0.5f, 1e-40f, -denormal, 2.0f, 1e-20f};
  const float exactA[] = {1.0f, -1.0f, 2.0f, -3.0f, 0.0f, 0.999f, 1e-40f, -0.5f};
  const float exactL[] = {3e38f, 1e-30f, -20.0f, 1e-40f, 0.0f, 1.0f, -3e38f, 20.0f};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> input(-2.0f, 2.0f);
  std::uniform_real_distribution<float> amount(-3.0f, 3.0f);
  std::uniform_real_distribution<float> level(-20.0f, 20.0f);
  const size_t n = x.size();
  for (size_t i = 0; i < n; ++i) {
    if (i < 8 * 8 * 8) { // every combination of the exact values
      x[i] = exactX[i % 8];
      a[i] = exactA[(i / 8) % 8];
      l[i] = exactL[(i / 64) % 8];
    } else {
      x[i] = input(random);
      a[i] = amount(random);
      l[i] = level(random);
    }
  }
}

class CallerFpState : public ::testing::TestWithParam<CallerState> {};

TEST_P(CallerFpState, SamplesAsUnderTheDefaultAndStateGivenBack) {
  const CallerState& c = GetParam();
  constexpr int32_t n = 700;
  constexpr int32_t start = 3;
  for (kernels::Path path : wave::availablePaths()) {
    for (int run = 0; run < 2 * 3; ++run) {
      const Routine routine = support::kRoutines[run % 3].routine;
      // The second round holds Amount at the pole over the whole block, which the kernels
      // may compute the factors of once: division by zero and invalid all the same.
      const bool amountAtPole = run >= 3;
      SCOPED_TRACE(std::string(kernels::nameOf(path)) + ", " + wave::routineName(routine) +
                   (amountAtPole ? ", Amount constant at 1" : ""));
      wave::PathChoice choice(path);
      wave::OpenedModule opened(start + n);
      standin::Instance& host = opened.host;
      wave::install(host, routine, 1);
      std::vector<float>& x = host.buffer(PIN_INPUT);
      std::vector<float>& a = host.buffer(PIN_AMOUNT);
      std::vector<float>& l = host.buffer(PIN_LEVEL);
      fillSignals(x, a, l);
      if (amountAtPole) std::fill(a.begin(), a.end(), 1.0f);
      // The reference under the test's own state, exceptions masked.
      std::vector<Outputs> want(start + n);
      const uint32_t curveFlags = support::mxcsrFlagsRaisedBy([&] {
        for (int32_t i = start; i < start + n; ++i) want[i] = wave::reference(routine, x[i], a[i], l[i]);
      });
      // processStatic asks the host to sleep at the end of the second call.
      host.calls.clear();

      const FpState testState = currentFpState();
      for (int call = 0; call < 2; ++call) {
        setFpState(c.x87Control, c.mxcsr);
        const FpState before = currentFpState();
        host.process(start, n);
        const FpState after = currentFpState();
        setFpState(testState.x87Control, testState.mxcsr);

        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(before.x87Control, c.x87Control) << "the caller's state did not take";
        EXPECT_EQ(before.mxcsr, c.mxcsr) << "the caller's state did not take";
        EXPECT_EQ(after.x87Control, before.x87Control) << std::hex << after.x87Control;
        EXPECT_TRUE(support::mxcsrGivenBack(before.mxcsr, after.mxcsr, curveFlags));
        EXPECT_EQ(after.x87Status & kX87ExceptionFlags, before.x87Status & kX87ExceptionFlags)
            << "x87 exceptions left pending: " << std::hex << after.x87Status;
      }
      if (routine == Routine::processStatic) {
        EXPECT_EQ(host.sleepRequests, 1);
      }

      for (int32_t i = start; i < start + n; ++i) {
        const float left = host.buffer(PIN_OUT_LEFT)[i];
        const float right = host.buffer(PIN_OUT_RIGHT)[i];
        EXPECT_TRUE(support::sameSample(want[i].left, left))
            << "OutLeft[" << i << "] x " << x[i] << " a " << a[i] << " l " << l[i] << ": " << left
            << " vs " << want[i].left;
        EXPECT_TRUE(support::sameSample(want[i].right, right))
            << "OutRight[" << i << "] x " << x[i] << " a " << a[i] << " l " << l[i] << ": "
            << right << " vs " << want[i].right;
      }
      EXPECT_TRUE(host.violations.empty()) << host.violations.front();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(States, CallerFpState, ::testing::ValuesIn(kCallerStates),
                         [](const ::testing::TestParamInfo<CallerState>& info) {
                           return std::string(info.param.name);
                         });

// The flags a call adds are the curve's own and no more: samples that raise little (exact
// results raise nothing, ordinary ones only inexact, Amount at the pole division by zero
// too) through callers with no flag raised, under the usual control bits (where the
// guard writes nothing) and under others (where it writes MXCSR in and out).
TEST(CallerFpState, FlagsAddedAreOnlyTheCurvesOwn) {
  struct Samples {
    const char* name;
    float x, a, l; // every sample of the block; Input ramps from x when rampInput is set
    bool rampInput;
    uint32_t flags; // what the curve raises for them
  };
  constexpr uint32_t kInexact = 0x20, kDivideByZero = 0x04, kInvalid = 0x01;
  const Samples samples[] = {
      {"exact: silence, no Amount", 0.0f, 0.0f, 1.0f, false, 0},
      {"exact: full scale, no Amount", 1.0f, 0.0f, 0.5f, false, 0},
      {"ordinary", 0.1f, 0.3f, 0.7f, true, kInexact},
      // 2/0 for the left factor, then inf/inf in its curve; the right one stays exact.
      {"Amount at the pole", 0.25f, 1.0f, 1.0f, true, kDivideByZero | kInvalid},
  };
  const uint32_t callers[] = {kMxcsrDefault, kMxcsrUnmasked, kMxcsrFlushDown, 0x1F80 | 0x6000};
  constexpr int32_t n = 37;
  for (kernels::Path path : wave::availablePaths()) {
    wave::PathChoice choice(path);
    for (const Samples& row : samples) {
      for (const RoutineCase& routine : support::kRoutines) {
        for (uint32_t mxcsr : callers) {
          SCOPED_TRACE(std::string(kernels::nameOf(path)) + ", " + routine.name + ", " + row.name +
                       ", caller's MXCSR " + std::to_string(mxcsr));
          wave::OpenedModule opened(n);
          standin::Instance& host = opened.host;
          wave::install(host, routine.routine, 1);
          for (int32_t i = 0; i < n; ++i) {
            host.buffer(PIN_INPUT)[i] = row.rampInput ? row.x + 0.01f * static_cast<float>(i) : row.x;
            host.buffer(PIN_AMOUNT)[i] = row.a;
            host.buffer(PIN_LEVEL)[i] = row.l;
          }
          std::vector<Outputs> want(n);
          const uint32_t curveFlags = support::mxcsrFlagsRaisedBy([&] {
            for (int32_t i = 0; i < n; ++i)
              want[i] = wave::reference(routine.routine, host.buffer(PIN_INPUT)[i], row.a, row.l);
          });
          ASSERT_EQ(curveFlags, row.flags) << "the samples do not raise what the table says";

          const FpState testState = currentFpState();
          setFpState(testState.x87Control, mxcsr);
          host.process(0, n);
          const FpState after = currentFpState();
          setFpState(testState.x87Control, testState.mxcsr);
          EXPECT_TRUE(support::mxcsrGivenBack(mxcsr, after.mxcsr, curveFlags));
          for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(support::sameSample(want[i].left, host.buffer(PIN_OUT_LEFT)[i])) << i;
            ASSERT_TRUE(support::sameSample(want[i].right, host.buffer(PIN_OUT_RIGHT)[i])) << i;
          }
          EXPECT_TRUE(host.violations.empty()) << host.violations.front();
        }
      }
    }
  }
}

// The silence test of a status change: a denormal Input sample is not zero even when the
// caller treats denormals as zero, and -0.0 is zero whatever the state.
TEST(CallerFpState, StatusChangeTellsDenormalFromZero) {
  struct Row {
    float sample;
    int32_t reported;
  };
  const Row rows[] = {{std::numeric_limits<float>::denorm_min(), STATUS_STOPPED},
                      {-std::numeric_limits<float>::denorm_min(), STATUS_STOPPED},
                      {-0.0f, STATUS_ONE_SHOT},
                      {0.0f, STATUS_ONE_SHOT}};
  for (const CallerState& c : kCallerStates) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(c.name) + ", sample bits " + std::to_string(support::bitsOf(row.sample)));
      wave::OpenedModule opened(16);
      standin::Instance& host = opened.host;
      host.buffer(PIN_INPUT)[0] = row.sample;

      const FpState testState = currentFpState();
      setFpState(c.x87Control, c.mxcsr);
      const FpState before = currentFpState();
      host.sendStatus(PIN_INPUT, STATUS_STOPPED);
      const FpState after = currentFpState();
      setFpState(testState.x87Control, testState.mxcsr);

      EXPECT_EQ(host.reportedStatus[PIN_OUT_LEFT], row.reported);
      EXPECT_EQ(host.reportedStatus[PIN_OUT_RIGHT], row.reported);
      EXPECT_EQ(after.x87Control, before.x87Control);
      EXPECT_EQ(after.mxcsr, before.mxcsr);
      EXPECT_EQ(after.x87Status & kX87ExceptionFlags, before.x87Status & kX87ExceptionFlags);
      EXPECT_TRUE(host.violations.empty()) << host.violations.front();
    }
  }
}

// The reference itself must see denormals and be rounded to nearest, or the comparison
// above would prove nothing about flush-to-zero and rounding.
TEST(CallerFpState, ReferenceKeepsDenormalsAndRoundsToNearest) {
  const FpState state = currentFpState();
  EXPECT_EQ(state.mxcsr & 0xFFC0u, kMxcsrDefault);
  const Outputs tiny = wave::reference(Routine::process0dB, 1e-20f, 0.0f, 1e-20f);
  EXPECT_EQ(std::fpclassify(tiny.left), FP_SUBNORMAL);
}

} // namespace
