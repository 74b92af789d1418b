// Randomized host sequences: a world of instances driven by random legal host actions, a
// small model of what each instance must do, and the checks made after every action.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "random.h"
#include "tools/standin_host/standin_host.h"

namespace hostile {

// The module every hostile test drives: the real library file in the Windows build, the
// module linked into the program natively. Loaded once and kept.
const standin::ModuleLibrary& hostileLibrary();
// True when the library is the one linked in, so the allocation seam reaches it.
bool libraryIsLinked();

enum class Routine { none, zeroDb, minus6Db, staticZeroDb };
const char* routineName(Routine routine);

// One concrete host action on one instance slot. Fields a to e mean what kind says.
struct Action {
  enum Kind : int32_t {
    create,  // a: Mode value written at once; refuse: the allocation fails
    open,    // a: pin count answered; refuse: the pin table's allocation fails
    request, // a: opcode (never 0 or 1), b: index, c: value, f: float value
    setMode, // a: the 16-bit Mode value the host writes
    fill,    // a: seed of the samples, b: buffer 0 to 4, c: pattern 0 to 3
    rewire,  // a: row of the wiring table
    status,  // a: pin index, b: status, c: sample clock, d: Input offset; probe: sample written there first
    event,   // a: type, word: index or word, b: value, c: time stamp, d: 16-bit value, e: pin count for open
    process, // a: start, b: count
    close,
  };
  Kind kind = create;
  int32_t slot = 0;
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  uint32_t word = 0;
  float f = 0.0f;
  float probe = 0.0f;
  bool refuse = false;
};
std::string describe(const Action& action);

struct WorldOptions {
  int32_t slots = 6;
  bool routineRecordChecks = true; // opcode 13 after every action; one thread only
  bool allocationFaults = false;   // needs libraryIsLinked()
  // Called once, just before the first block of the world is processed.
  std::function<void()> beforeFirstBlock;
};

class World {
public:
  explicit World(const WorldOptions& options);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // A random action legal in the present state.
  Action generate(Random& random);
  // Carries out one action and checks every invariant; empty when all hold, else what broke.
  // An action that the present state does not allow (possible after shrinking) is skipped.
  std::string execute(const Action& action);
  // Asks every live instance for its routine record and checks it.
  std::string checkAllRoutineRecords();
  // Closes every live instance, checking the answers.
  std::string closeAll();

  struct Slot;

private:
  std::string executeUnchecked(const Action& action, Slot& slot);
  std::string check(Slot& slot, const std::vector<standin::HostCall>& expected);
  std::string checkRoutineRecord(Slot& slot);
  std::string checkBuffers(Slot& slot);
  std::string learnOrCheckRoutine(Routine routine, uint32_t word);
  void wire(Slot& slot);
  void decideOnStatus(Slot& slot, std::vector<standin::HostCall>& expected);
  void setRoutine(Slot& slot, Routine routine, std::vector<standin::HostCall>& expected);

  WorldOptions options_;
  standin::ModuleFactory factory_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::array<uint32_t, 4> routineWords_{}; // learned function word of each routine; 0 unknown
  bool blockSeen_ = false;
  uint32_t infoAddress_ = 0; // the one ProcessRoutineInfo, once seen
};

// The outcome of one seeded sequence.
struct RunOutcome {
  bool failed = false;
  std::string message;
  std::vector<Action> actions; // the actions carried out, the failing one last
};

// Runs actionCount generated actions of seed; stops at the first failure. verbose prints
// every action as it is carried out.
RunOutcome runSeed(const WorldOptions& options, uint32_t seed, int32_t actionCount, bool verbose);
// Replays concrete actions in a fresh world; the message of the first failure, or empty.
std::string replay(const WorldOptions& options, const std::vector<Action>& actions);
// Removes actions from a failing list while it still fails, within a bounded number of
// replays; returns the shorter list.
std::vector<Action> shrink(const WorldOptions& options, std::vector<Action> actions, int32_t budget);

// What the stack of the running sequence was, for a note if the program dies.
void setCrashContext(uint32_t seed, int32_t step);
void installCrashNote();

} // namespace hostile
