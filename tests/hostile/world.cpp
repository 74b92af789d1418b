// The world and its slots: the library every hostile test drives, what an action says, and
// the buffers each slot starts with.
#include "world.h"

#include <cstdlib>
#include <sstream>

#include "waveshaper/module.h"
#include "world_slot.h"

namespace hostile {

namespace {

const char* kindName(Action::Kind kind) {
  switch (kind) {
  case Action::create: return "create";
  case Action::open: return "open";
  case Action::request: return "request";
  case Action::setMode: return "setMode";
  case Action::fill: return "fill";
  case Action::rewire: return "rewire";
  case Action::status: return "status";
  case Action::event: return "event";
  case Action::process: return "process";
  case Action::close: return "close";
  }
  return "?";
}

// Searches kMemberCalls for the entry whose slot encodes to this word, so slot 5 gives 4 * 5 + 1 =
// 21 and the word 21 reads as "open". A word matching no entry gives "?".
const char* memberCallName(uint32_t word) {
  for (const MemberCall& call : kMemberCalls)
    if (memberCallWord(call.slot) == word) return call.operation;
  return "?";
}

} // namespace

const standin::ModuleLibrary& hostileLibrary() {
#if defined(_WIN32)
  // A function-local static is initialized once even when threads race to it. A failed load aborts
  // the program, since no test can run without the module.
  static const standin::ModuleLibrary library = [] {
    std::string error;
    standin::ModuleLibrary loaded = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &error);
    if (loaded.makeModule == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return loaded;
  }();
#else
  static const standin::ModuleLibrary library = standin::ModuleLibrary::linked();
#endif
  return library;
}

// Tests skip allocation faults and forced kernel paths when this is false.
bool libraryIsLinked() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

std::string describe(const Action& x) {
  std::ostringstream out;
  out << "slot " << x.slot << " " << kindName(x.kind);
  switch (x.kind) {
  case Action::create: out << " mode " << x.mode << (x.refuse ? " (allocation refused)" : ""); break;
  case Action::open: out << " pinCount " << x.pinCount << (x.refuse ? " (allocation refused)" : ""); break;
  case Action::request:
    // Floats are printed as their bits, which keeps apart values that decimal text would blur:
    // -0.0f reads 0x80000000, and a NaN shows its payload.
    out << " opcode " << x.opcode << " index " << x.index << " value " << x.value << " float "
        << hex(bitsOf(x.floatValue));
    break;
  case Action::setMode: out << " " << x.mode; break;
  case Action::fill: out << " buffer " << x.buffer << " seed " << x.seed << " pattern " << x.pattern; break;
  case Action::rewire: out << " wiring " << x.wiring; break;
  case Action::status:
    out << " pin " << x.pin << " value " << x.pinStatus << " clock " << x.clock << " offset " << x.inputOffset;
    if (x.writesProbe) out << " probe " << hex(bitsOf(x.probe));
    break;
  case Action::event:
    out << " type " << x.eventType << " word " << x.word;
    if (x.eventType == EVENT_CALL_MEMBER) out << " (" << memberCallName(x.word) << ")";
    out << " value " << x.value << " time " << x.timeStamp << " value16 " << x.value16;
    // pinCount and refuse matter to an event only when it is a member call of open, so other
    // events leave them out.
    if (callsOpen(x)) out << " pinCount " << x.pinCount << (x.refuse ? " (allocation refused)" : "");
    break;
  case Action::process: out << " start " << x.start << " count " << x.count; break;
  case Action::close: break;
  }
  return out.str();
}

World::World(const WorldOptions& options)
    : options_(options), factory_(standin::factoryOf(hostileLibrary())) {
  for (int32_t i = 0; i < options_.slots; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->id = i;
    // The seed depends on the slot alone, not on the sequence, so a fresh world made for a replay
    // or for shrinking starts with the same samples.
    Random random(0x5107u + static_cast<uint32_t>(i));
    for (int32_t k = 0; k < 5; ++k) {
      // The whole arena takes the guard pattern first; the loop below then overwrites only indexes
      // 16 to 8271 of 8288, leaving 16 guard samples at each end.
      slot->actual[k].assign(kArena, floatOf(kGuardBits));
      for (int32_t s = 0; s < kLength; ++s) slot->actual[k][kGuard + s] = random.sample(k < 3 ? k : 0);
      // Copied after the fill, so model and host buffers start out equal, guards included.
      slot->expected[k] = slot->actual[k];
    }
    slots_.push_back(std::move(slot));
  }
  if (libraryIsLinked()) {
    // Natively the routines' addresses are known; under Wine they are learned as they appear.
    auto known = [this](Routine routine, ProcessRoutine member) {
      routineWords_[static_cast<size_t>(routine)] = memberPointerWords(member).function;
    };
    known(Routine::defaultProcess, &SEModule_base::defaultProcess);
    // The cast is required: a pointer to a derived class's member does not convert implicitly to
    // one of its base.
    known(Routine::process0dB, static_cast<ProcessRoutine>(&Module::process0dB));
    known(Routine::processMinus6dB, static_cast<ProcessRoutine>(&Module::processMinus6dB));
    known(Routine::processStatic, static_cast<ProcessRoutine>(&Module::processStatic));
  }
}

// Defined here, where Slot is complete; world.h only declares it, and destroying the unique_ptr
// elements needs the full type.
World::~World() = default;

} // namespace hostile
