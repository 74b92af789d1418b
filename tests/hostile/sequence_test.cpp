// Random host sequences over many instances at once. A fixed set of seeds runs with the
// other tests; the environment asks for longer runs or replays one sequence:
//   OMBRELUNE_FUZZ_SEEDS=N        N sequences from OMBRELUNE_FUZZ_FIRST_SEED (default 1)
//   OMBRELUNE_FUZZ_SECONDS=S      sequences one after another for S seconds
//   OMBRELUNE_FUZZ_ACTIONS=N      actions in each sequence (default 400)
//   OMBRELUNE_FUZZ_REPLAY=seed:length[:faults]  that sequence's first length actions, printed
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "waveshaper/kernels.h"
#include "world.h"

namespace hostile {
namespace {

constexpr uint32_t kFixedSeeds = 24;
constexpr int32_t kDefaultActions = 400;

int64_t environmentNumber(const char* name, int64_t otherwise) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return otherwise;
  return std::strtoll(text, nullptr, 10);
}

WorldOptions optionsFor(bool faults) {
  WorldOptions options;
  options.slots = 6;
  options.allocationFaults = faults;
  return options;
}

// Hosts built for 4-byte stack alignment call Windows modules at any multiple of 4.
void alignCallsFor(uint32_t seed) {
#if defined(_WIN32)
  static const int modulo[] = {12, 0, 4, 8};
  standin::setCallMisalignment(modulo[seed % 4]);
#else
  (void)seed;
#endif
}

std::string reportFailure(const WorldOptions& options, uint32_t seed, int32_t actionCount,
                          const RunOutcome& outcome) {
  const size_t length = outcome.actions.size();
  std::string text = "sequence seed " + std::to_string(seed) + " failed after action " + std::to_string(length) +
                     " of " + std::to_string(actionCount) + ":\n  " + outcome.message + "\n";
  text += "replay with OMBRELUNE_FUZZ_REPLAY=" + std::to_string(seed) + ":" + std::to_string(length) +
          (options.allocationFaults ? ":faults" : "") + "\n";
  const std::vector<Action> reduced = shrink(options, outcome.actions, 400);
  text += "shortest failing prefix: the first " + std::to_string(length) + " actions; these " +
          std::to_string(reduced.size()) + " of them fail as well:\n";
  for (const Action& action : reduced) text += "  " + describe(action) + "\n";
  text += "which fails with:\n  " + replay(options, reduced) + "\n";
  return text;
}

void runSequences(bool faults, uint32_t fixedSeeds = kFixedSeeds) {
  installCrashNote();
  const WorldOptions options = optionsFor(faults);
  const int32_t actions = static_cast<int32_t>(environmentNumber("OMBRELUNE_FUZZ_ACTIONS", kDefaultActions));
  const int64_t seconds = environmentNumber("OMBRELUNE_FUZZ_SECONDS", 0);
  const int64_t seeds = environmentNumber("OMBRELUNE_FUZZ_SEEDS", seconds > 0 ? INT32_MAX : fixedSeeds);
  const uint32_t first = static_cast<uint32_t>(environmentNumber("OMBRELUNE_FUZZ_FIRST_SEED", 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  int64_t ran = 0;
  for (uint32_t seed = first; ran < seeds; ++seed, ++ran) {
    if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
    alignCallsFor(seed);
    const RunOutcome outcome = runSeed(options, seed, actions, false);
    if (outcome.failed) {
      const std::string report = reportFailure(options, seed, actions, outcome);
      standin::setCallMisalignment(12);
      FAIL() << report;
    }
  }
  standin::setCallMisalignment(12);
  if (seconds > 0 || ran != fixedSeeds)
    std::printf("%lld sequences of %d actions from seed %u passed\n", static_cast<long long>(ran), actions, first);
  EXPECT_GT(ran, 0);
}

TEST(Sequences, RandomHostActions) { runSequences(false); }

TEST(Sequences, RandomHostActionsWithAllocationFaults) {
  if (!libraryIsLinked()) GTEST_SKIP() << "the allocation seam reaches only the module linked in";
  runSequences(true);
}

// The module linked in can be made to run each kernel path; every one the CPU has must
// pass the same sequences (the library file runs only the CPU's best).
TEST(Sequences, RandomHostActionsOnEveryKernelPath) {
  if (!libraryIsLinked()) GTEST_SKIP() << "only the module linked in can be told its kernel path";
  for (kernels::Path path : kernels::everyPath) {
    if (!kernels::usePath(path)) {
      std::printf("[  SKIPPED ] the %s path: this CPU lacks it\n", kernels::nameOf(path));
      continue;
    }
    SCOPED_TRACE(kernels::nameOf(path));
    runSequences(false, 8);
  }
  kernels::useBestPath();
}

TEST(Sequences, Replay) {
  const char* text = std::getenv("OMBRELUNE_FUZZ_REPLAY");
  if (text == nullptr || *text == '\0') GTEST_SKIP() << "OMBRELUNE_FUZZ_REPLAY=seed:length names a sequence";
  unsigned seed = 0;
  int length = 0;
  char faults[16] = "";
  ASSERT_GE(std::sscanf(text, "%u:%d:%15s", &seed, &length, faults), 2) << "expected seed:length[:faults]";
  const WorldOptions options = optionsFor(std::string(faults) == "faults");
  installCrashNote();
  alignCallsFor(seed);
  const RunOutcome outcome = runSeed(options, seed, length, true);
  standin::setCallMisalignment(12);
  EXPECT_FALSE(outcome.failed) << outcome.message;
}

} // namespace
} // namespace hostile
