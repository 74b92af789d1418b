// The block routines and the status decision under the floating-point state a caller may
// leave: x87 precision 24, 53 or 64 bits, every exception unmasked (x87 and SSE), SSE
// flush-to-zero and denormals-are-zero, each rounding mode, sticky flags already raised. The
// outputs must equal the reference, nothing may trap, the caller's control words must be as
// they were, and its MXCSR flags still raised, with none added but the curve's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "host/se_module_base.h"
#include "tests/support/fp_state.h"
#include "tests/support/grid.h"
#include "tests/support/routines.h"
#include "waveshaper/kernels.h"
#include "waveshaper/module.h"
#include "world.h"

namespace hostile {
namespace {

using support::currentFpState;
using support::FpState;
using support::kX87ExceptionFlags;
using support::RoutineCase;
using support::setFpState;

// Inputs, Amounts and Levels whose every pairing is shaped once: denormals of both signs,
// zeros, the Amount poles and past them, the edges of the curve.
const float kInputs[] = {0.0f, -0.0f, floatOf(0x00000001u), floatOf(0x807FFFFFu), floatOf(0x00800000u),
                         0.25f, -0.5f, 1.0f, -1.0f, 1.5f, 1e-20f, -3e38f};
const float kAmounts[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 9.99f, -9.99f,
                          floatOf(0x00000010u), 0.999999f, -0.999999f};
const float kLevels[] = {1.0f, -1.0f, 0.5f, floatOf(0x00000003u), 1e30f, 10.0f, 0.0f};
constexpr int32_t kCount = support::gridCount(kInputs, kAmounts);
constexpr int32_t kDenormalInput = 2; // index of a denormal Input sample

// Each routine on each kernel path: the module linked in can be told its path; the library
// file runs the CPU's best, so there the other paths are skipped.
class FloatingPointEnvironments : public ::testing::TestWithParam<std::tuple<RoutineCase, kernels::Path>> {
protected:
  void SetUp() override {
    const kernels::Path path = std::get<1>(GetParam());
    if (!kernels::available(path))
      GTEST_SKIP() << "this CPU (or its operating system) lacks " << kernels::nameOf(path)
                   << ", so that path cannot run here";
    if (!libraryIsLinked()) {
      if (path != kernels::bestChoice().path)
        GTEST_SKIP() << "the library file runs only the CPU's best path, " << kernels::nameOf(kernels::bestChoice().path);
    } else {
      ASSERT_TRUE(kernels::usePath(path));
    }
  }
  void TearDown() override { kernels::useBestPath(); }
};

TEST_P(FloatingPointEnvironments, RoutineMatchesReferenceAndGivesCallerControlBitsBack) {
  const RoutineCase routine = std::get<0>(GetParam());
  const FpState original = currentFpState();
  standin::Instance host(standin::factoryOf(hostileLibrary()));
  ASSERT_TRUE(host.alive());
  support::openOnGrid(host, routine.mode, kInputs, kAmounts, kLevels);
  const std::vector<float>& input = host.buffer(PIN_INPUT);
  const std::vector<float>& amount = host.buffer(PIN_AMOUNT);
  const std::vector<float>& level = host.buffer(PIN_LEVEL);
  std::vector<reference::Pair> want(kCount);
  const uint32_t curveFlags = support::mxcsrFlagsRaisedBy([&] {
    for (int32_t i = 0; i < kCount; ++i) want[i] = reference::shape(routine.formula, input[i], amount[i], level[i]);
  });
  // The status decision reads the Input at the clock: a denormal, which is not silence.
  host.sampleClock = kDenormalInput;

  for (uint16_t precision : {0x000, 0x200, 0x300}) {
    for (bool unmasked : {false, true}) {
      for (uint32_t flush : {0x0000u, 0x8000u}) {
        for (uint32_t daz : {0x00u, 0x40u}) {
          for (uint32_t rounding : {0u, 1u, 2u, 3u}) {
            for (uint32_t sticky : {0x00u, 0x3Fu}) {
              const uint16_t x87 =
                  static_cast<uint16_t>(0x0040 | (unmasked ? 0 : 0x3F) | precision | (rounding << 10));
              const uint32_t mxcsr = (unmasked ? 0 : 0x1F80u) | flush | daz | (rounding << 13) | sticky;
              std::fill(host.buffer(PIN_OUT_LEFT).begin(), host.buffer(PIN_OUT_LEFT).end(), 7.0f);
              std::fill(host.buffer(PIN_OUT_RIGHT).begin(), host.buffer(PIN_OUT_RIGHT).end(), 7.0f);
              const int32_t sleepsBefore = host.sleepRequests;

              setFpState(x87, mxcsr);
              host.sendStatus(PIN_INPUT, routine.inputStatus);
              host.process(0, kCount);
              const FpState after = currentFpState();
              setFpState(original.x87Control, original.mxcsr);

              SCOPED_TRACE(::testing::Message() << routine.name << " x87 " << std::hex << x87 << " mxcsr "
                                                << mxcsr);
              ASSERT_EQ(after.x87Control, x87);
              ASSERT_TRUE(support::mxcsrGivenBack(mxcsr, after.mxcsr, curveFlags));
              ASSERT_EQ(after.x87Status & kX87ExceptionFlags, 0) << "x87 flags left pending";
              ASSERT_EQ(host.reportedStatus[PIN_OUT_LEFT], routine.inputStatus);
              ASSERT_EQ(host.reportedStatus[PIN_OUT_RIGHT], routine.inputStatus);
              ASSERT_EQ(host.sleepRequests - sleepsBefore, routine.sleeps ? 1 : 0);
              for (int32_t i = 0; i < kCount; ++i) {
                ASSERT_TRUE(sameSample(bitsOf(want[i].left), bitsOf(host.buffer(PIN_OUT_LEFT)[i])))
                    << "OutLeft " << i << ": input " << std::hex << bitsOf(input[i]) << " amount "
                    << bitsOf(amount[i]) << " level " << bitsOf(level[i]) << " want " << bitsOf(want[i].left)
                    << " got " << bitsOf(host.buffer(PIN_OUT_LEFT)[i]);
                ASSERT_TRUE(sameSample(bitsOf(want[i].right), bitsOf(host.buffer(PIN_OUT_RIGHT)[i])))
                    << "OutRight " << i << ": input " << std::hex << bitsOf(input[i]) << " amount "
                    << bitsOf(amount[i]) << " level " << bitsOf(level[i]) << " want " << bitsOf(want[i].right)
                    << " got " << bitsOf(host.buffer(PIN_OUT_RIGHT)[i]);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Routines, FloatingPointEnvironments,
                         ::testing::Combine(::testing::ValuesIn(support::kRoutines), ::testing::ValuesIn(kernels::everyPath)),
                         [](const ::testing::TestParamInfo<std::tuple<RoutineCase, kernels::Path>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  kernels::nameOf(std::get<1>(info.param));
                         });

} // namespace
} // namespace hostile
