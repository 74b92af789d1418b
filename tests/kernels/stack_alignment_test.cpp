// Each kernel path run by the module's block routines as a host calls them: through the
// record's process entry, entered with every stack misalignment a 32-bit host may give.
// AVX code that spills a 32-byte register must realign its own frame on Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/pins.h"
#include "tests/support/reference.h"
#include "tests/support/routines.h"
#include "tests/support/samples.h"
#include "tools/standin_host/standin_host.h"
#include "waveshaper/kernels.h"
#include "waveshaper/module.h"

namespace {

using kernels::Path;

using support::RoutineCase;

std::vector<int> misalignments() {
#if defined(_WIN32)
  return {0, 4, 8, 12};
#else
  return {12}; // the System V ABI's own alignment; the native build may rely on it
#endif
}

// Drives one instance through each routine, each misalignment, streaming and constant
// Amount, and checks every output sample.
void expectRoutinesMatch(const standin::ModuleFactory& factory, const std::string& what) {
  constexpr int32_t length = 300;
  constexpr int32_t start = 3;
  constexpr int32_t count = 263; // not a multiple of any width: the tail runs too
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> signal(-1.2f, 1.2f);
  for (const RoutineCase& routine : support::kRoutines) {
    for (int misalignment : misalignments()) {
      for (bool constant : {false, true}) {
        standin::Instance host(factory);
        ASSERT_TRUE(host.alive());
        host.connectPins(length, routine.mode);
        host.open();
        host.sendStatus(PIN_INPUT, routine.inputStatus);
        std::vector<float>& input = host.buffer(PIN_INPUT);
        std::vector<float>& amount = host.buffer(PIN_AMOUNT);
        std::vector<float>& level = host.buffer(PIN_LEVEL);
        for (int32_t i = 0; i < length; ++i) {
          input[i] = signal(rng);
          amount[i] = constant ? 0.375f : signal(rng) * 0.75f;
          level[i] = signal(rng);
        }
        standin::setCallMisalignment(misalignment);
        host.process(start, count);
        standin::setCallMisalignment(12);

        const std::string context = what + ", " + routine.name + ", stack at " +
                                    std::to_string(misalignment) + " mod 16, " +
                                    (constant ? "constant" : "streaming") + " amount";
        EXPECT_TRUE(host.violations.empty()) << context;
        const std::vector<float>& left = host.buffer(PIN_OUT_LEFT);
        const std::vector<float>& right = host.buffer(PIN_OUT_RIGHT);
        int wrong = 0;
        for (int32_t i = start; i < start + count; ++i) {
          const reference::Pair want = reference::shape(routine.formula, input[i], amount[i], level[i]);
          if (support::bitsOf(left[i]) != support::bitsOf(want.left) ||
              support::bitsOf(right[i]) != support::bitsOf(want.right))
            ++wrong;
        }
        EXPECT_EQ(wrong, 0) << context;
        EXPECT_EQ(left[start - 1], 0.0f) << context << ": wrote before the stretch";
        EXPECT_EQ(right[start + count], 0.0f) << context << ": wrote after the stretch";
      }
    }
  }
}

class LinkedModulePaths : public ::testing::TestWithParam<Path> {
protected:
  void SetUp() override {
    if (!kernels::usePath(GetParam())) GTEST_SKIP() << "this CPU lacks " << kernels::nameOf(GetParam());
  }
  void TearDown() override { kernels::useBestPath(); }
};

TEST_P(LinkedModulePaths, EachRoutineAtEveryStackAlignment) {
  expectRoutinesMatch(standin::factoryOf(standin::ModuleLibrary::linked()),
                      std::string("linked, ") + kernels::nameOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(, LinkedModulePaths, ::testing::ValuesIn(kernels::everyPath),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return std::string(kernels::nameOf(info.param));
                         });

#if defined(_WIN32)
// The library file users get, with the path it picks for this CPU.
TEST(LoadedLibrary, EachRoutineAtEveryStackAlignment) {
  std::string error;
  const standin::ModuleLibrary library = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &error);
  ASSERT_NE(library.makeModule, nullptr) << error;
  expectRoutinesMatch(standin::factoryOf(library), "library file");
}
#endif

} // namespace
