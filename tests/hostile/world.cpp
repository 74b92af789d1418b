#include "world.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "host/allocation.h"
#include "host/se_module_base.h"
#include "waveshaper/module.h"

namespace hostile {

namespace {

constexpr int32_t kGuard = 16;            // samples of guard on each side of a buffer
constexpr int32_t kLength = 8192 + 64;    // samples a block may use
constexpr int32_t kArena = kGuard + kLength + kGuard;
constexpr uint32_t kGuardBits = 0x7FA5A5A5u; // a signalling NaN no routine produces
constexpr uint32_t kScratchBits = 0xA5A5A5A5u;

// Buffer (0 to 4) behind Input, Amount, Level, OutLeft and OutRight: separate, and the ways
// a host processes in place.
constexpr int32_t kWirings[][5] = {
    {0, 1, 2, 3, 4}, {0, 1, 2, 0, 4}, {0, 1, 2, 3, 0}, {0, 1, 2, 0, 0},
    {0, 1, 2, 1, 2}, {0, 1, 2, 3, 3}, {0, 0, 0, 3, 4}, {0, 1, 2, 2, 1},
};
constexpr int32_t kWiringCount = sizeof kWirings / sizeof kWirings[0];

const char* const kPinNames[PIN_LIST_SIZE] = {"Mode", "Input", "Amount", "Level", "OutLeft", "OutRight"};
const int32_t kPinDirections[PIN_LIST_SIZE] = {0, 0, 0, 0, 1, 1};
const uint32_t kPinDatatypes[PIN_LIST_SIZE] = {0, 5, 5, 5, 5, 5};

bool refuseEverything(std::size_t) { return false; }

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
  bool active_;
};

int32_t saturatingSubtract(int32_t remaining, int32_t count) {
  const int64_t next = static_cast<int64_t>(remaining) - count;
  if (next < INT32_MIN) return INT32_MIN;
  if (next > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(next);
}

uint32_t wordOf(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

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

} // namespace

const standin::ModuleLibrary& hostileLibrary() {
#if defined(_WIN32)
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

bool libraryIsLinked() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

const char* routineName(Routine routine) {
  switch (routine) {
  case Routine::none: return "defaultProcess";
  case Routine::zeroDb: return "process0dB";
  case Routine::minus6Db: return "processMinus6dB";
  case Routine::staticZeroDb: return "processStatic";
  }
  return "?";
}

std::string describe(const Action& x) {
  std::ostringstream out;
  out << "slot " << x.slot << " " << kindName(x.kind);
  switch (x.kind) {
  case Action::create: out << " mode " << x.a << (x.refuse ? " (allocation refused)" : ""); break;
  case Action::open: out << " pinCount " << x.a << (x.refuse ? " (allocation refused)" : ""); break;
  case Action::request:
    out << " opcode " << x.a << " index " << x.b << " value " << x.c << " float " << hex(bitsOf(x.f));
    break;
  case Action::setMode: out << " " << x.a; break;
  case Action::fill: out << " buffer " << x.b << " seed " << static_cast<uint32_t>(x.a) << " pattern " << x.c; break;
  case Action::rewire: out << " wiring " << x.a; break;
  case Action::status:
    out << " pin " << x.a << " value " << x.b << " clock " << x.c << " offset " << x.d;
    if (x.e != 0) out << " probe " << hex(bitsOf(x.probe));
    break;
  case Action::event:
    out << " type " << x.a << " word " << x.word << " value " << x.b << " time " << x.c << " value16 " << x.d;
    if (x.a == EVENT_CALL_MEMBER && x.word == 21) out << " pinCount " << x.e << (x.refuse ? " (allocation refused)" : "");
    break;
  case Action::process: out << " start " << x.a << " count " << x.b; break;
  case Action::close: break;
  }
  return out.str();
}

struct World::Slot {
  int32_t id = 0;
  std::unique_ptr<standin::Instance> host;
  // The model of the instance.
  bool opened = false;
  int32_t tableSize = 0; // entries; the first min(tableSize, 6) are bound
  std::array<int32_t, PIN_LIST_SIZE> status{};
  Routine routine = Routine::none;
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

World::World(const WorldOptions& options)
    : options_(options), factory_(standin::factoryOf(hostileLibrary())) {
  for (int32_t i = 0; i < options_.slots; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->id = i;
    Random random(0x5107u + static_cast<uint32_t>(i));
    for (int32_t k = 0; k < 5; ++k) {
      slot->actual[k].assign(kArena, floatOf(kGuardBits));
      for (int32_t s = 0; s < kLength; ++s) slot->actual[k][kGuard + s] = random.sample(k < 3 ? k : 0);
      slot->expected[k] = slot->actual[k];
    }
    slots_.push_back(std::move(slot));
  }
  if (libraryIsLinked()) {
    // Natively the routines' addresses are known; under Wine they are learned as they appear.
    routineWords_[static_cast<int>(Routine::none)] =
        memberPointerWords(&SEModule_base::defaultProcess).function;
    routineWords_[static_cast<int>(Routine::zeroDb)] =
        memberPointerWords(static_cast<ProcessRoutine>(&Module::process0dB)).function;
    routineWords_[static_cast<int>(Routine::minus6Db)] =
        memberPointerWords(static_cast<ProcessRoutine>(&Module::processMinus6dB)).function;
    routineWords_[static_cast<int>(Routine::staticZeroDb)] =
        memberPointerWords(static_cast<ProcessRoutine>(&Module::processStatic)).function;
  }
}

World::~World() = default;

Action World::generate(Random& random) {
  Action x;
  x.slot = random.range(0, options_.slots - 1);
  const Slot& slot = *slots_[x.slot];
  const bool faults = options_.allocationFaults;
  if (!slot.alive()) {
    x.kind = Action::create;
    x.a = random.pick({0, 1, 1, 2, -1});
    x.refuse = faults && random.chance(15);
    return x;
  }
  int32_t r = random.range(0, 99);
  if (!slot.opened) {
    // Before open a host only asks, sets and writes its buffers.
    x.kind = r < 35 ? Action::open : r < 75 ? Action::request : r < 85 ? Action::setMode
             : r < 95 ? Action::fill : Action::rewire;
  } else {
    x.kind = r < 34 ? Action::process : r < 56 ? Action::status : r < 64 ? Action::event
             : r < 76 ? Action::request : r < 84 ? Action::fill : r < 90 ? Action::setMode
             : r < 94 ? Action::rewire : r < 98 ? Action::open : Action::close;
  }
  switch (x.kind) {
  case Action::open:
    x.a = random.chance(55) ? 6 : random.range(-2, 12);
    x.refuse = faults && random.chance(10);
    break;
  case Action::request:
    x.a = random.chance(85) ? random.pick({2, 3, 3, 3, 3, 4, 5, 6, 6, 6, 7, 8, 9, 10, 11, 12, 13, 13, 14, 15, 22, 100, -1,
                                           -2, INT32_MIN, INT32_MAX})
                            : static_cast<int32_t>(random.next());
    if (x.a == 0 || x.a == 1) x.a = 13;
    x.b = random.chance(80) ? random.range(-3, 9) : static_cast<int32_t>(random.next());
    if (x.a == 3) {
      x.c = random.chance(75) ? random.pick({1, 2, 64, 256, 600, 1024, 4096, 8192, random.range(1, 8192)})
                              : random.pick({0, -1, -1024, INT32_MIN, INT32_MIN + 10, INT32_MIN + 5000, INT32_MAX});
    } else {
      x.c = static_cast<int32_t>(random.next());
    }
    x.f = random.pick({44100.0f, 48000.0f, 96000.0f, 500.0f, 0.0f, -1.0f, floatOf(0x7FC00000u),
                       floatOf(0x7F800000u), floatOf(0x00000001u), 1e-30f});
    break;
  case Action::setMode:
    x.a = random.pick({0, 1, 0, 1, 0, 1, 2, -1, 32767, -32768});
    break;
  case Action::fill:
    x.a = static_cast<int32_t>(random.next());
    x.b = random.range(0, 4);
    x.c = random.range(0, 3);
    break;
  case Action::rewire:
    x.a = random.range(0, kWiringCount - 1);
    break;
  case Action::status:
    x.a = random.chance(75) ? random.pick({1, 1, 1, 1, 0, 2, 3, 4, 5})
                            : random.pick({-1, -3, 6, 7, 11, 12, 13, INT32_MIN, INT32_MAX});
    x.b = random.pick({0, 1, 2, 0, 1, 2, 2, 3, -1, -100, 1000, INT32_MIN, INT32_MAX});
    x.c = static_cast<int32_t>(random.chance(20) ? INT32_MAX - random.range(0, 20) : random.next());
    x.d = random.range(0, kLength - 1);
    x.e = random.chance(50) ? 1 : 0;
    x.probe = random.pick({0.0f, -0.0f, 0.25f, 1.0f, floatOf(0x00000001u), floatOf(0x80000001u),
                           floatOf(0x7FC00000u), floatOf(0x7F800001u)});
    break;
  case Action::event:
    r = random.range(0, 99);
    if (r < 40) {
      x.a = EVENT_CALL_MEMBER;
      // Slots that take no argument and return nothing or an integer: open, close,
      // reservedHook, getBlockSize, reservedQueryA, reservedQueryB, onOpcode8.
      x.word = random.pick({21u, 25u, 29u, 45u, 53u, 57u, 61u});
      x.e = random.chance(55) ? 6 : random.range(-2, 12);
      x.refuse = faults && random.chance(10);
    } else if (r < 70) {
      x.a = EVENT_TYPE_2;
      x.word = random.next();
    } else {
      x.a = random.pick({1, 3, 6, 20, 22, -1, -21, 1000, INT32_MIN});
      x.word = random.next();
    }
    x.b = static_cast<int32_t>(random.next());
    x.c = static_cast<int32_t>(random.next());
    x.d = static_cast<int16_t>(random.next());
    break;
  case Action::process: {
    x.a = random.chance(50) ? 0 : random.range(0, kLength - 1);
    const int32_t room = kLength - x.a;
    r = random.range(0, 99);
    if (r < 10) x.b = 0;
    else if (r < 14) x.b = random.pick({-1, -7, -8192, INT32_MIN});
    else if (r < 54) x.b = random.range(1, room < 64 ? room : 64);
    else if (r < 84) x.b = random.range(1, room < 1024 ? room : 1024);
    else x.b = random.range(1, room < 8192 ? room : 8192);
    // Now and then exactly the samples left before the sleep request, or one either side.
    if (slot.routine == Routine::staticZeroDb && slot.staticLeft > 1 && slot.staticLeft <= room && random.chance(25))
      x.b = slot.staticLeft + random.range(-1, slot.staticLeft < room ? 1 : 0);
    break;
  }
  case Action::create:
  case Action::close:
    break;
  }
  return x;
}

void World::wire(Slot& slot) {
  for (int32_t pin = PIN_INPUT; pin <= PIN_OUT_RIGHT; ++pin) {
    float* data = slot.actual[slot.arenaOf(pin)].data() + kGuard;
    std::memcpy(slot.variables[pin], &data, sizeof data);
  }
}

void World::setRoutine(Slot& slot, Routine routine, std::vector<standin::HostCall>& expected) {
  if (routine == slot.routine) return;
  slot.routine = routine;
  expected.push_back({slot.record(), HOST_PROCESS_ROUTINE_CHANGED, 0, 0, 0, 0.0f});
}

void World::decideOnStatus(Slot& slot, std::vector<standin::HostCall>& expected) {
  // Without an Input entry there is nothing to decide from.
  if (slot.bound() <= PIN_INPUT) return;
  ModuleRecord* record = slot.record();
  const standin::Instance& host = *slot.host;
  int32_t reported = slot.status[PIN_INPUT];
  const bool running = reported >= STATUS_RUNNING;
  if (!running) {
    expected.push_back({record, HOST_GET_PIN_BUFFER_START, PIN_INPUT, 0, 0, 0.0f});
    expected.push_back({record, HOST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f});
    const uint32_t offset = static_cast<uint32_t>(host.sampleClock) - static_cast<uint32_t>(host.bufferStartClock);
    const uint32_t bits = bitsOf(slot.expected[slot.arenaOf(PIN_INPUT)][kGuard + offset]);
    if ((bits & 0x7FFFFFFFu) == 0) reported = STATUS_ONE_SHOT;
  }
  for (int32_t output : {PIN_OUT_LEFT, PIN_OUT_RIGHT}) {
    if (output >= slot.bound()) continue;
    expected.push_back({record, HOST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f});
    expected.push_back({record, HOST_SET_PIN_STATUS, output, reported, static_cast<uint32_t>(host.sampleClock), 0.0f});
  }
  if (!running) {
    slot.staticLeft = slot.blockSize;
    setRoutine(slot, Routine::staticZeroDb, expected);
  } else if (slot.mode == 0) {
    setRoutine(slot, Routine::zeroDb, expected);
  } else if (slot.mode == 1) {
    setRoutine(slot, Routine::minus6Db, expected);
  }
}

std::string World::execute(const Action& action) {
  if (action.slot < 0 || action.slot >= options_.slots) return "";
  Slot& slot = *slots_[action.slot];
  const bool alive = slot.alive();
  if (alive == (action.kind == Action::create)) return "";
  const bool needsOpen = action.kind == Action::status || action.kind == Action::event ||
                         action.kind == Action::process;
  if (needsOpen && !slot.opened) return "";
  if (alive) slot.host->calls.clear();
  std::string failure = executeUnchecked(action, slot);
  if (!failure.empty()) return describe(action) + ": " + failure;
  return "";
}

std::string World::executeUnchecked(const Action& x, Slot& slot) {
  std::vector<standin::HostCall> expected;
  switch (x.kind) {
  case Action::create: {
    {
      RefusedAllocations refused(x.refuse);
      slot.host = std::make_unique<standin::Instance>(factory_);
    }
    if (x.refuse) {
      const bool made = slot.host->alive();
      const bool called = !slot.host->calls.empty();
      slot.host.reset();
      if (made) return "makeModule answered a record although its memory was refused";
      if (called) return "a refused makeModule called the host";
      return "";
    }
    if (!slot.host->alive()) {
      slot.host.reset();
      return "makeModule refused";
    }
    slot.snapshot = *slot.record();
    slot.opened = false;
    slot.tableSize = 0;
    slot.status.fill(STATUS_STOPPED);
    slot.routine = Routine::none;
    slot.staticLeft = 0;
    slot.blockSize = 1024;
    slot.mode = static_cast<int16_t>(x.a);
    for (int32_t pin = 0; pin < PIN_LIST_SIZE; ++pin) {
      PinProperties p{};
      if (!slot.host->pinProperties(pin, &p) || p.variable == nullptr)
        return "pin " + std::to_string(pin) + " lists no variable";
      slot.variables[pin] = p.variable;
    }
    std::memcpy(slot.variables[PIN_MODE], &slot.mode, sizeof slot.mode);
    wire(slot);
    break;
  }
  case Action::open: {
    slot.host->pinCount = x.a;
    {
      RefusedAllocations refused(x.refuse);
      slot.host->open();
    }
    expected.push_back({slot.record(), HOST_GET_PIN_COUNT, 0, 0, 0, 0.0f});
    if (x.a > 0) {
      slot.tableSize = x.refuse ? 0 : x.a;
      slot.status.fill(STATUS_STOPPED);
    }
    setRoutine(slot, Routine::zeroDb, expected);
    slot.opened = true;
    // A count of 0 or less keeps the table, which the host then still counts.
    slot.host->pinCount = slot.tableSize;
    break;
  }
  case Action::request: {
    std::array<uint32_t, 16> scratch;
    scratch.fill(kScratchBits);
    const int32_t result = slot.host->dispatch(x.a, x.b, x.c, scratch.data(), x.f);
    bool untouched = true;
    for (uint32_t w : scratch) untouched = untouched && w == kScratchBits;
    if (x.a == OPCODE_SET_BLOCK_SIZE) slot.blockSize = x.c;
    if (x.a == OPCODE_GET_PIN_PROPERTIES && static_cast<uint32_t>(x.b) < PIN_LIST_SIZE) {
      PinProperties p;
      std::memcpy(&p, scratch.data(), sizeof p);
      if (result != 1) return "pin properties refused for a listed pin";
      if (p.variable != slot.variables[x.b]) return "pin variable moved";
      if (p.name == nullptr || std::strcmp(p.name, kPinNames[x.b]) != 0) return "pin name wrong";
      if (p.direction != kPinDirections[x.b] || p.datatype != kPinDatatypes[x.b]) return "pin direction or datatype wrong";
      if (p.flags != kScratchBits || p.reserved != kScratchBits) return "pin properties wrote flags or reserved";
      for (size_t w = sizeof p / 4; w < scratch.size(); ++w)
        if (scratch[w] != kScratchBits) return "pin properties wrote past the record";
    } else if (x.a == OPCODE_GET_PROCESS_ROUTINE_INFO) {
      if (!untouched) return "opcode 13 wrote through the pointer";
      if (infoAddress_ == 0) infoAddress_ = static_cast<uint32_t>(result);
      if (static_cast<uint32_t>(result) != infoAddress_ || result == 0) return "opcode 13 answered another address";
    } else {
      if (result != 0) return "answered " + std::to_string(result) + " instead of 0";
      if (!untouched) return "wrote through the pointer";
    }
    break;
  }
  case Action::setMode:
    slot.mode = static_cast<int16_t>(x.a);
    std::memcpy(slot.variables[PIN_MODE], &slot.mode, sizeof slot.mode);
    break;
  case Action::fill: {
    Random random(static_cast<uint32_t>(x.a));
    const int32_t role = x.b < 3 ? x.b : 0;
    // Patterns: every sample new; one value throughout (a constant Amount lets a kernel
    // compute the factors once); runs of one value; one value with a few that differ only in
    // the sign of zero or a NaN's payload.
    const int32_t pattern = x.c & 3;
    float value = random.sample(role);
    for (int32_t s = 0; s < kLength; ++s) {
      float sample = value;
      if (pattern == 0 || (pattern == 2 && random.chance(3))) value = sample = random.sample(role);
      if (pattern == 3 && random.chance(1)) sample = random.pick({0.0f, -0.0f, floatOf(0x7FC00001u), floatOf(0xFFC00000u)});
      slot.actual[x.b][kGuard + s] = sample;
      slot.expected[x.b][kGuard + s] = sample;
    }
    break;
  }
  case Action::rewire:
    slot.wiring = x.a >= 0 && x.a < kWiringCount ? x.a : 0;
    wire(slot);
    break;
  case Action::status: {
    standin::Instance& host = *slot.host;
    host.sampleClock = x.c;
    host.bufferStartClock = static_cast<int32_t>(static_cast<uint32_t>(x.c) - static_cast<uint32_t>(x.d));
    if (x.e != 0) {
      slot.actual[slot.arenaOf(PIN_INPUT)][kGuard + x.d] = x.probe;
      slot.expected[slot.arenaOf(PIN_INPUT)][kGuard + x.d] = x.probe;
    }
    host.sendStatus(x.a, x.b);
    // A status for an index outside the table, or for an unbound entry, is ignored.
    if (static_cast<uint32_t>(x.a) < static_cast<uint32_t>(slot.bound())) {
      slot.status[x.a] = x.b;
      decideOnStatus(slot, expected);
      if (x.b == STATUS_ONE_SHOT) slot.status[x.a] = STATUS_STOPPED;
    }
    break;
  }
  case Action::event: {
    HostEvent event{};
    event.timeStamp = x.c;
    event.type = x.a;
    event.value = x.b;
    event.value16 = static_cast<int16_t>(x.d);
    event.unused = 0xFFFF;
    event.indexOrWord = x.word;
    const bool opens = x.a == EVENT_CALL_MEMBER && x.word == 21;
    if (opens) slot.host->pinCount = x.e;
    {
      RefusedAllocations refused(opens && x.refuse);
      slot.host->sendEvent(event);
    }
    if (opens) {
      expected.push_back({slot.record(), HOST_GET_PIN_COUNT, 0, 0, 0, 0.0f});
      if (x.e > 0) {
        slot.tableSize = x.refuse ? 0 : x.e;
        slot.status.fill(STATUS_STOPPED);
      }
      setRoutine(slot, Routine::zeroDb, expected);
      slot.host->pinCount = slot.tableSize;
    }
    break;
  }
  case Action::process: {
    if (!blockSeen_) {
      blockSeen_ = true;
      if (options_.beforeFirstBlock) options_.beforeFirstBlock();
    }
    slot.host->process(x.a, x.b);
    if (slot.routine != Routine::none && x.b > 0) {
      const Formula formula = slot.routine == Routine::minus6Db ? Formula::minus6Db : Formula::zeroDb;
      const int32_t* w = kWirings[slot.wiring];
      for (int32_t i = kGuard + x.a; i < kGuard + x.a + x.b; ++i) {
        const reference::Pair out = reference::shape(formula, slot.expected[w[0]][i], slot.expected[w[1]][i],
                                               slot.expected[w[2]][i]);
        slot.expected[w[3]][i] = out.left;
        slot.expected[w[4]][i] = out.right;
      }
    }
    if (slot.routine == Routine::staticZeroDb) {
      slot.staticLeft = saturatingSubtract(slot.staticLeft, x.b);
      if (slot.staticLeft <= 0) expected.push_back({slot.record(), HOST_SLEEP, 0, 0, 0, 0.0f});
    }
    break;
  }
  case Action::close: {
    const std::vector<std::string> violations = slot.host->violations;
    const int32_t result = slot.host->close();
    const bool called = !slot.host->calls.empty();
    slot.host.reset();
    slot.opened = false;
    if (result != 1) return "close answered " + std::to_string(result);
    if (called) return "close called the host";
    if (!violations.empty()) return "violations: " + violations.front();
    return "";
  }
  }
  return check(slot, expected);
}

std::string World::learnOrCheckRoutine(Routine routine, uint32_t word) {
  uint32_t& known = routineWords_[static_cast<int>(routine)];
  if (known == 0) {
    for (uint32_t other : routineWords_)
      if (other == word) return std::string("the entry of another routine stands for ") + routineName(routine);
    known = word;
  }
  if (word != known)
    return std::string("processEntry ") + hex(word) + " is not " + routineName(routine) + " (" + hex(known) + ")";
  return "";
}

std::string World::check(Slot& slot, const std::vector<standin::HostCall>& expected) {
  standin::Instance& host = *slot.host;
  // With fewer than six entries the clock a skipped output would have asked is nobody's
  // business; with all six the calls must come exactly as listed.
  std::vector<standin::HostCall> want = expected;
  std::vector<standin::HostCall> got = host.calls;
  if (slot.bound() < PIN_LIST_SIZE) {
    auto dropClock = [](std::vector<standin::HostCall>& calls) {
      std::vector<standin::HostCall> kept;
      for (const standin::HostCall& c : calls)
        if (c.opcode != HOST_GET_SAMPLE_CLOCK) kept.push_back(c);
      calls.swap(kept);
    };
    dropClock(want);
    dropClock(got);
  }
  if (!(want == got))
    return "host calls differ\nexpected:\n" + standin::describe(want) + "actual:\n" + standin::describe(got);
  if (!host.violations.empty()) {
    std::string text = "stand-in host noted: " + host.violations.front();
    host.violations.clear();
    return text;
  }
  ModuleRecord now = *slot.record();
  const uint32_t entry = wordOf(reinterpret_cast<const void*>(now.processEntry));
  now.processEntry = slot.snapshot.processEntry;
  if (std::memcmp(&now, &slot.snapshot, sizeof now) != 0) return "record words other than processEntry changed";
  std::string failure = learnOrCheckRoutine(slot.routine, entry);
  if (failure.empty() && options_.routineRecordChecks) failure = checkRoutineRecord(slot);
  if (failure.empty()) failure = checkBuffers(slot);
  return failure;
}

std::string World::checkRoutineRecord(Slot& slot) {
  standin::Instance& host = *slot.host;
  host.calls.clear();
  const int32_t answer = host.dispatch(OPCODE_GET_PROCESS_ROUTINE_INFO);
  if (!host.calls.empty()) return "opcode 13 called the host";
  if (answer == 0) return "opcode 13 answered null";
  if (infoAddress_ == 0) infoAddress_ = static_cast<uint32_t>(answer);
  if (static_cast<uint32_t>(answer) != infoAddress_) return "opcode 13 answered another address";
  const auto* info = reinterpret_cast<const ProcessRoutineInfo*>(static_cast<uintptr_t>(static_cast<uint32_t>(answer)));
  if (info->format != 1 || info->routineSize != 8 || info->tag != 1002) return "ProcessRoutineInfo fields wrong";
  ModuleRecord* record = slot.record();
  if (info->routine != static_cast<void*>(&record->object->processRoutine))
    return "ProcessRoutineInfo names another member than the object's processRoutine";
  MemberPointerWords words;
  std::memcpy(&words, info->routine, sizeof words);
  if (words.function != wordOf(reinterpret_cast<const void*>(record->processEntry)))
    return "processEntry " + hex(wordOf(reinterpret_cast<const void*>(record->processEntry))) +
           " differs from processRoutine's function word " + hex(words.function);
  if (words.adjustment != 0) return "processRoutine's adjustment is " + std::to_string(words.adjustment);
  return "";
}

std::string World::checkBuffers(Slot& slot) {
  static const char* const names[] = {"buffer 0", "buffer 1", "buffer 2", "buffer 3", "buffer 4"};
  for (int32_t k = 0; k < 5; ++k) {
    std::vector<float>& actual = slot.actual[k];
    std::vector<float>& expected = slot.expected[k];
    if (std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)) == 0) continue;
    for (int32_t i = 0; i < kArena; ++i) {
      const uint32_t want = bitsOf(expected[i]);
      const uint32_t got = bitsOf(actual[i]);
      if (sameSample(want, got)) {
        expected[i] = actual[i]; // another NaN; keep the two in step
        continue;
      }
      const int32_t sample = i - kGuard;
      const char* where = sample < 0 || sample >= kLength ? " (guard)" : "";
      return std::string(names[k]) + " sample " + std::to_string(sample) + where + ": expected " + hex(want) +
             " got " + hex(got);
    }
  }
  return "";
}

std::string World::checkAllRoutineRecords() {
  for (auto& slot : slots_) {
    if (!slot->alive()) continue;
    const std::string failure = checkRoutineRecord(*slot);
    if (!failure.empty()) return "slot " + std::to_string(slot->id) + ": " + failure;
  }
  return "";
}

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
