// Randomized host sequences: a world of instances driven by random legal host actions, a
// small model of what each instance must do, and the checks made after every action.
// world.cpp holds the world and its slots, generate.cpp the actions, model.cpp how each is
// carried out and what the model expects, checks.cpp the checks, driver.cpp the seeded
// runs, replays and shrinking.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "random.h"
#include "tests/support/routines.h"
#include "tools/standin_host/standin_host.h"

namespace hostile {

// The module every hostile test drives: the real library file in the Windows build, the
// module linked into the program natively. Loaded once and kept.
const standin::ModuleLibrary& hostileLibrary();
// True when the library is the one linked in, so the allocation seam reaches it.
bool libraryIsLinked();

// One concrete host action on one instance slot. Each field belongs to the kinds named
// beside it and keeps its default in the others.
struct Action {
  enum Kind : int32_t {
    create,  // the instance, with the Mode value written at once
    open,    // by request
    request, // any opcode but open and close, through the dispatcher entry
    setMode, // the host writes a new Mode value
    fill,    // new samples in one of the five buffers
    rewire,  // the pins point at other buffers: separate or in place
    status,  // a status event, the Input's sample at the clock written first or not
    event,   // an event of any type; a member call of open counts pins again
    process, // one block
    close,
  };
  Kind kind = create;
  int32_t slot = 0;

  int32_t mode = 0;     // create, setMode: the 16-bit Mode value the host writes
  int32_t pinCount = 0; // open, event calling open: what the host answers when asked
  bool refuse = false;  // create, open, event calling open: the allocation fails

  int32_t opcode = 0;      // request: never OPCODE_OPEN or OPCODE_CLOSE
  int32_t index = 0;       // request
  int32_t value = 0;       // request; event: its 32-bit value
  float floatValue = 0.0f; // request

  uint32_t seed = 0;   // fill: of the samples
  int32_t buffer = 0;  // fill: 0 to 4
  int32_t pattern = 0; // fill: 0 to 3, see fillBuffer

  int32_t wiring = 0; // rewire: row of the wiring table

  int32_t pin = 0;            // status: table index
  int32_t pinStatus = 0;      // status: the value sent
  int32_t clock = 0;          // status: the host's sample clock
  int32_t inputOffset = 0;    // status: where the clock falls in the Input buffer
  bool writesProbe = false;   // status: probe is written at inputOffset first
  float probe = 0.0f;

  int32_t eventType = 0; // event
  uint32_t word = 0;     // event: pin index or member-call word
  int32_t timeStamp = 0; // event
  int16_t value16 = 0;   // event

  int32_t start = 0; // process
  int32_t count = 0; // process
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
  // model.cpp: carries out an action on the instance and, beside it, on the model.
  std::string executeUnchecked(const Action& action, Slot& slot);
  std::string create(const Action& action, Slot& slot);
  std::string request(const Action& action, Slot& slot);
  void fillBuffer(const Action& action, Slot& slot);
  void sendStatus(const Action& action, Slot& slot, std::vector<standin::HostCall>& expected);
  void sendEvent(const Action& action, Slot& slot, std::vector<standin::HostCall>& expected);
  void process(const Action& action, Slot& slot, std::vector<standin::HostCall>& expected);
  std::string close(Slot& slot);
  void wire(Slot& slot);
  void modelOpen(Slot& slot, int32_t pinCount, bool refused, std::vector<standin::HostCall>& expected);
  void decideOnStatus(Slot& slot, std::vector<standin::HostCall>& expected);
  void setRoutine(Slot& slot, support::Routine routine, std::vector<standin::HostCall>& expected);

  // checks.cpp: what must hold after every action.
  std::string check(Slot& slot, const std::vector<standin::HostCall>& expected);
  std::string checkRoutineRecord(Slot& slot);
  std::string checkBuffers(Slot& slot);
  std::string learnOrCheckRoutine(support::Routine routine, uint32_t word);

  WorldOptions options_;
  standin::ModuleFactory factory_;
  std::vector<std::unique_ptr<Slot>> slots_;
  // The learned function word of each routine, by support::Routine; 0 while unknown.
  std::array<uint32_t, 5> routineWords_{};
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
