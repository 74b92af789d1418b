// Inside the world: the buffers every slot owns, the ways a host wires them, the pin list
// and member calls the world knows, and a slot with its model of the instance. Shared by
// the world's own files only.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/allocation.h"
#include "host/se_module_base.h"
#include "tests/support/routines.h"
#include "tests/support/samples.h"
#include "waveshaper/module_pins.h"
#include "world.h"

namespace hostile {

using support::Routine;

constexpr int32_t kGuard = 16;         // samples of guard on each side of a buffer
constexpr int32_t kLength = 8192 + 64; // samples a block may use
constexpr int32_t kArena = kGuard + kLength + kGuard;
constexpr uint32_t kScratchBits = 0xA5A5A5A5u;
using support::kGuardBits;

// Buffer (0 to 4) behind Input, Amount, Level, OutLeft and OutRight: separate, and the ways
// a host processes in place.
constexpr int32_t kWirings[][5] = {
    {0, 1, 2, 3, 4}, {0, 1, 2, 0, 4}, {0, 1, 2, 3, 0}, {0, 1, 2, 0, 0},
    {0, 1, 2, 1, 2}, {0, 1, 2, 3, 3}, {0, 0, 0, 3, 4}, {0, 1, 2, 2, 1},
};
constexpr int32_t kWiringCount = sizeof kWirings / sizeof kWirings[0];

const char* const kPinNames[PIN_LIST_SIZE] = {"Mode", "Input", "Amount", "Level", "OutLeft", "OutRight"};
const int32_t kPinDirections[PIN_LIST_SIZE] = {DIRECTION_INPUT,  DIRECTION_INPUT,  DIRECTION_INPUT,
                                               DIRECTION_INPUT,  DIRECTION_OUTPUT, DIRECTION_OUTPUT};
const uint32_t kPinDatatypes[PIN_LIST_SIZE] = {DATATYPE_LIST,  DATATYPE_AUDIO, DATATYPE_AUDIO,
                                               DATATYPE_AUDIO, DATATYPE_AUDIO, DATATYPE_AUDIO};

// The virtual operations a member-call event may name safely: they take no argument and
// return nothing or an integer, by the slots SEModule_base gives them.
struct MemberCall {
  const char* operation;
  uint32_t slot;
};
constexpr MemberCall kMemberCalls[] = {
    {"open", 5},           {"close", 6},          {"reservedHook", 7}, {"getBlockSize", 11},
    {"reservedQueryA", 13}, {"reservedQueryB", 14}, {"onOpcode8", 15},
};
constexpr int32_t kMemberCallCount = sizeof kMemberCalls / sizeof kMemberCalls[0];

// A member-call event's word: 1 + the slot's byte offset in the virtual table.
constexpr uint32_t memberCallWord(uint32_t slot) { return 4 * slot + 1; }
constexpr uint32_t kOpenWord = memberCallWord(5);

// An event that opens the instance again, and counts its pins anew.
inline bool callsOpen(const Action& x) {
  return x.kind == Action::event && x.eventType == EVENT_CALL_MEMBER && x.word == kOpenWord;
}

inline uint32_t wordOf(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

inline std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// Refuses the module's allocations for as long as it lives.
class RefusedAllocations {
public:
  explicit RefusedAllocations(bool active) : active_(active) {
    if (active_) se::setAllocationFilter(&refuseEverything);
  }
  ~RefusedAllocations() {
    if (active_) se::setAllocationFilter(nullptr);
  }

private:
  static bool refuseEverything(std::size_t) { return false; }
  bool active_;
};

struct World::Slot {
  int32_t id = 0;
  std::unique_ptr<standin::Instance> host;
  // The model of the instance.
  bool opened = false;
  int32_t tableSize = 0; // entries; the first min(tableSize, 6) are bound
  std::array<int32_t, PIN_LIST_SIZE> status{};
  Routine routine = Routine::defaultProcess;
  int32_t staticLeft = 0;
  int32_t blockSize = 1024;
  int16_t mode = 0;
  int32_t wiring = 0;
  // What the host holds.
  ModuleRecord snapshot{};
  std::array<void*, PIN_LIST_SIZE> variables{};
  std::array<std::vector<float>, 5> actual;   // the host's buffers, with guards
  std::array<std::vector<float>, 5> expected; // what they must hold

  bool alive() const { return host && host->alive(); }
  int32_t bound() const { return tableSize < PIN_LIST_SIZE ? tableSize : PIN_LIST_SIZE; }
  ModuleRecord* record() const { return host->record(); }
  int32_t arenaOf(int32_t pin) const { return kWirings[wiring][pin - PIN_INPUT]; }
};

} // namespace hostile
