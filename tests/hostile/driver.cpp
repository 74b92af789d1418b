// Running the world: a seeded sequence of generated actions, a replay of concrete ones, and
// shrinking a failing list to fewer actions that still fail.
#include <algorithm>
#include <cstdio>

#include "world_slot.h"

namespace hostile {

std::string World::closeAll() {
  for (auto& slot : slots_) {
    if (!slot->alive()) continue;
    Action close;
    close.kind = Action::close;
    close.slot = slot->id;
    const std::string failure = execute(close);
    if (!failure.empty()) return failure;
  }
  return "";
}

RunOutcome runSeed(const WorldOptions& options, uint32_t seed, int32_t actionCount, bool verbose) {
  RunOutcome outcome;
  World world(options);
  Random random(seed);
  for (int32_t step = 0; step < actionCount; ++step) {
    setCrashContext(seed, step + 1);
    const Action action = world.generate(random);
    outcome.actions.push_back(action);
    if (verbose) std::printf("#%d %s\n", step + 1, describe(action).c_str());
    const std::string failure = world.execute(action);
    if (!failure.empty()) {
      outcome.failed = true;
      outcome.message = failure;
      return outcome;
    }
  }
  std::string failure = options.routineRecordChecks ? world.checkAllRoutineRecords() : "";
  if (failure.empty()) failure = world.closeAll();
  if (!failure.empty()) {
    outcome.failed = true;
    outcome.message = "at the end: " + failure;
  }
  setCrashContext(0, 0);
  return outcome;
}

std::string replay(const WorldOptions& options, const std::vector<Action>& actions) {
  World world(options);
  for (const Action& action : actions) {
    const std::string failure = world.execute(action);
    if (!failure.empty()) return failure;
  }
  std::string failure = options.routineRecordChecks ? world.checkAllRoutineRecords() : "";
  if (failure.empty()) failure = world.closeAll();
  return failure;
}

std::vector<Action> shrink(const WorldOptions& options, std::vector<Action> actions, int32_t budget) {
  for (size_t chunk = actions.size() / 2; chunk >= 1 && budget > 0; chunk /= 2) {
    for (size_t at = 0; at + 1 < actions.size() && budget > 0;) {
      // The failing action stays last; only what comes before it is cut.
      const size_t end = std::min(at + chunk, actions.size() - 1);
      std::vector<Action> candidate(actions.begin(), actions.begin() + at);
      candidate.insert(candidate.end(), actions.begin() + end, actions.end());
      --budget;
      if (!replay(options, candidate).empty()) {
        actions.swap(candidate);
      } else {
        at = end;
      }
    }
  }
  return actions;
}

} // namespace hostile
