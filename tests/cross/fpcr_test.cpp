// The module's block routines on AArch64 under the FPCR a caller may leave: flush-to-zero
// (and its half-precision twin), default NaN, each rounding mode, all at once. The outputs must
// be the reference's bits, computed under the IEEE default, and the caller's FPCR must be as it
// was afterwards. Built in the aarch64 tree and run under qemu-aarch64, which keeps FZ, DN and
// RMode; bits it does not implement read back as zero and are left out of the comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/grid.h"
#include "tests/support/reference.h"
#include "tests/support/routines.h"
#include "tests/support/samples.h"
#include "tools/standin_host/standin_host.h"
#include "waveshaper/module_pins.h"

namespace {

uint64_t readFpcr() {
  uint64_t v;
  __asm__ volatile("mrs %0, fpcr" : "=r"(v));
  return v;
}

void writeFpcr(uint64_t v) { __asm__ volatile("msr fpcr, %0" : : "r"(v)); }

using support::bitsOf;
using support::floatOf;

struct FpcrCase {
  const char* name;
  uint64_t fpcr;
};

constexpr uint64_t FZ = 1u << 24, DN = 1u << 25, FZ16 = 1u << 19;
constexpr uint64_t RP = 1u << 22, RM = 2u << 22, RZ = 3u << 22;

const FpcrCase kFpcrs[] = {
    {"default", 0},       {"FZ", FZ},    {"FZ16", FZ16},         {"DN", DN}, {"toward +inf", RP},
    {"toward -inf", RM},  {"toward 0", RZ}, {"all of them", FZ | FZ16 | DN | RZ},
};

// Denormals of both signs, zeros, Amounts near and at the poles, values whose rounding the
// mode decides.
const float kInputs[] = {0.0f, -0.0f, floatOf(0x00000001u), floatOf(0x807FFFFFu), floatOf(0x00800000u), 0.1f,
                         -0.3f, 0.7f, 1.0f, -1.0f, 1e-20f, -0.999f};
const float kAmounts[] = {0.0f, 0.1f, -0.37f, 0.5f, 0.9f, -0.99f, 1.0f, -1.0f, floatOf(0x00000010u), 0.999999f};
const float kLevels[] = {1.0f, -1.0f, 0.3f, floatOf(0x00000003u), 1e30f, 10.0f};
constexpr int32_t kCount = support::gridCount(kInputs, kAmounts);

class ModuleUnderFpcr : public ::testing::TestWithParam<support::RoutineCase> {};

TEST_P(ModuleUnderFpcr, ReferenceBitsAndTheCallersFpcrBack) {
  const support::RoutineCase routine = GetParam();
  standin::Instance host(standin::factoryOf(standin::ModuleLibrary::linked()));
  ASSERT_TRUE(host.alive());
  support::openOnGrid(host, routine.mode, kInputs, kAmounts, kLevels);
  const std::vector<float>& input = host.buffer(PIN_INPUT);
  const std::vector<float>& amount = host.buffer(PIN_AMOUNT);
  const std::vector<float>& level = host.buffer(PIN_LEVEL);
  std::vector<reference::Pair> want(kCount);
  for (int32_t i = 0; i < kCount; ++i) want[i] = reference::shape(routine.formula, input[i], amount[i], level[i]);
  host.sampleClock = 2; // the status decision reads a denormal Input: not silence

  const uint64_t original = readFpcr();
  for (const FpcrCase& c : kFpcrs) {
    SCOPED_TRACE(std::string(routine.name) + " under FPCR " + c.name);
    std::fill(host.buffer(PIN_OUT_LEFT).begin(), host.buffer(PIN_OUT_LEFT).end(), 7.0f);
    std::fill(host.buffer(PIN_OUT_RIGHT).begin(), host.buffer(PIN_OUT_RIGHT).end(), 7.0f);
    writeFpcr(c.fpcr);
    const uint64_t kept = readFpcr();
    host.sendStatus(PIN_INPUT, routine.inputStatus);
    host.process(0, kCount);
    const uint64_t after = readFpcr();
    writeFpcr(original);
    // What the processor kept of the setting: FZ, DN and RMode at least, or the case is void.
    ASSERT_EQ(kept & (FZ | DN | (3u << 22)), c.fpcr & (FZ | DN | (3u << 22)));
    ASSERT_EQ(after, kept);
    for (int32_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(bitsOf(host.buffer(PIN_OUT_LEFT)[i]), bitsOf(want[i].left))
          << "OutLeft " << i << ": input " << input[i] << " amount " << amount[i] << " level " << level[i];
      ASSERT_EQ(bitsOf(host.buffer(PIN_OUT_RIGHT)[i]), bitsOf(want[i].right))
          << "OutRight " << i << ": input " << input[i] << " amount " << amount[i] << " level " << level[i];
    }
  }
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Routines, ModuleUnderFpcr, ::testing::ValuesIn(support::kRoutines),
                         [](const ::testing::TestParamInfo<support::RoutineCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
