// Carrying out one action: on the instance through the stand-in host and, beside it, on the
// model, which writes down the host calls the action must bring and the samples every
// buffer must hold afterwards.
#include <climits>
#include <cstring>

#include "world_slot.h"

namespace hostile {

namespace {

int32_t saturatingSubtract(int32_t remaining, int32_t count) {
  const int64_t next = static_cast<int64_t>(remaining) - count;
  if (next < INT32_MIN) return INT32_MIN;
  if (next > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(next);
}

} // namespace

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
    const std::string failure = create(x, slot);
    if (!failure.empty() || !slot.alive()) return failure;
    break;
  }
  case Action::open:
    slot.host->pinCount = x.pinCount;
    {
      RefusedAllocations refused(x.refuse);
      slot.host->open();
    }
    modelOpen(slot, x.pinCount, x.refuse, expected);
    break;
  case Action::request: {
    const std::string failure = request(x, slot);
    if (!failure.empty()) return failure;
    break;
  }
  case Action::setMode:
    slot.mode = static_cast<int16_t>(x.mode);
    std::memcpy(slot.variables[PIN_MODE], &slot.mode, sizeof slot.mode);
    break;
  case Action::fill: fillBuffer(x, slot); break;
  case Action::rewire:
    slot.wiring = x.wiring >= 0 && x.wiring < kWiringCount ? x.wiring : 0;
    wire(slot);
    break;
  case Action::status: sendStatus(x, slot, expected); break;
  case Action::event: sendEvent(x, slot, expected); break;
  case Action::process: process(x, slot, expected); break;
  case Action::close: return close(slot);
  }
  return check(slot, expected);
}

std::string World::create(const Action& x, Slot& slot) {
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
  slot.routine = Routine::defaultProcess;
  slot.staticLeft = 0;
  slot.blockSize = 1024;
  slot.mode = static_cast<int16_t>(x.mode);
  for (int32_t pin = 0; pin < PIN_LIST_SIZE; ++pin) {
    PinProperties p{};
    if (!slot.host->pinProperties(pin, &p) || p.variable == nullptr)
      return "pin " + std::to_string(pin) + " lists no variable";
    slot.variables[pin] = p.variable;
  }
  std::memcpy(slot.variables[PIN_MODE], &slot.mode, sizeof slot.mode);
  wire(slot);
  return "";
}

// Open, by request or by a member call: the pin count asked, a new table for a count above
// 0 (none when its memory is refused), and the 0dB routine.
void World::modelOpen(Slot& slot, int32_t pinCount, bool refused,
                      std::vector<standin::HostCall>& expected) {
  expected.push_back({slot.record(), HOST_GET_PIN_COUNT, 0, 0, 0, 0.0f});
  if (pinCount > 0) {
    slot.tableSize = refused ? 0 : pinCount;
    slot.status.fill(STATUS_STOPPED);
  }
  setRoutine(slot, Routine::process0dB, expected);
  slot.opened = true;
  // A count of 0 or less keeps the table, which the host then still counts.
  slot.host->pinCount = slot.tableSize;
}

std::string World::request(const Action& x, Slot& slot) {
  std::array<uint32_t, 16> scratch;
  scratch.fill(kScratchBits);
  const int32_t result = slot.host->dispatch(x.opcode, x.index, x.value, scratch.data(), x.floatValue);
  bool untouched = true;
  for (uint32_t w : scratch) untouched = untouched && w == kScratchBits;
  if (x.opcode == OPCODE_SET_BLOCK_SIZE) slot.blockSize = x.value;
  if (x.opcode == OPCODE_GET_PIN_PROPERTIES && static_cast<uint32_t>(x.index) < PIN_LIST_SIZE) {
    PinProperties p;
    std::memcpy(&p, scratch.data(), sizeof p);
    if (result != 1) return "pin properties refused for a listed pin";
    if (p.variable != slot.variables[x.index]) return "pin variable moved";
    if (p.name == nullptr || std::strcmp(p.name, kPinNames[x.index]) != 0) return "pin name wrong";
    if (p.direction != kPinDirections[x.index] || p.datatype != kPinDatatypes[x.index])
      return "pin direction or datatype wrong";
    if (p.flags != kScratchBits || p.reserved != kScratchBits) return "pin properties wrote flags or reserved";
    for (size_t w = sizeof p / 4; w < scratch.size(); ++w)
      if (scratch[w] != kScratchBits) return "pin properties wrote past the record";
  } else if (x.opcode == OPCODE_GET_PROCESS_ROUTINE_INFO) {
    if (!untouched) return "opcode 13 wrote through the pointer";
    if (infoAddress_ == 0) infoAddress_ = static_cast<uint32_t>(result);
    if (static_cast<uint32_t>(result) != infoAddress_ || result == 0) return "opcode 13 answered another address";
  } else {
    if (result != 0) return "answered " + std::to_string(result) + " instead of 0";
    if (!untouched) return "wrote through the pointer";
  }
  return "";
}

// Patterns: every sample new; one value throughout (a constant Amount lets a kernel compute
// the factors once); runs of one value; one value with a few that differ only in the sign
// of zero or a NaN's payload.
void World::fillBuffer(const Action& x, Slot& slot) {
  Random random(x.seed);
  const int32_t role = x.buffer < 3 ? x.buffer : 0;
  const int32_t pattern = x.pattern & 3;
  float value = random.sample(role);
  for (int32_t s = 0; s < kLength; ++s) {
    float sample = value;
    if (pattern == 0 || (pattern == 2 && random.chance(3))) value = sample = random.sample(role);
    if (pattern == 3 && random.chance(1)) sample = random.pick({0.0f, -0.0f, floatOf(0x7FC00001u), floatOf(0xFFC00000u)});
    slot.actual[x.buffer][kGuard + s] = sample;
    slot.expected[x.buffer][kGuard + s] = sample;
  }
}

void World::sendStatus(const Action& x, Slot& slot, std::vector<standin::HostCall>& expected) {
  standin::Instance& host = *slot.host;
  host.sampleClock = x.clock;
  host.bufferStartClock = static_cast<int32_t>(static_cast<uint32_t>(x.clock) - static_cast<uint32_t>(x.inputOffset));
  if (x.writesProbe) {
    slot.actual[slot.arenaOf(PIN_INPUT)][kGuard + x.inputOffset] = x.probe;
    slot.expected[slot.arenaOf(PIN_INPUT)][kGuard + x.inputOffset] = x.probe;
  }
  host.sendStatus(x.pin, x.pinStatus);
  // A status for an index outside the table, or for an unbound entry, is ignored.
  if (static_cast<uint32_t>(x.pin) < static_cast<uint32_t>(slot.bound())) {
    slot.status[x.pin] = x.pinStatus;
    decideOnStatus(slot, expected);
    if (x.pinStatus == STATUS_ONE_SHOT) slot.status[x.pin] = STATUS_STOPPED;
  }
}

void World::sendEvent(const Action& x, Slot& slot, std::vector<standin::HostCall>& expected) {
  HostEvent event{};
  event.timeStamp = x.timeStamp;
  event.type = x.eventType;
  event.value = x.value;
  event.value16 = x.value16;
  event.unused = 0xFFFF;
  event.indexOrWord = x.word;
  const bool opens = callsOpen(x);
  if (opens) slot.host->pinCount = x.pinCount;
  {
    RefusedAllocations refused(opens && x.refuse);
    slot.host->sendEvent(event);
  }
  if (opens) modelOpen(slot, x.pinCount, x.refuse, expected);
}

void World::process(const Action& x, Slot& slot, std::vector<standin::HostCall>& expected) {
  if (!blockSeen_) {
    blockSeen_ = true;
    if (options_.beforeFirstBlock) options_.beforeFirstBlock();
  }
  slot.host->process(x.start, x.count);
  if (slot.routine != Routine::defaultProcess && x.count > 0) {
    const Formula formula = support::formulaOf(slot.routine);
    const int32_t* w = kWirings[slot.wiring];
    for (int32_t i = kGuard + x.start; i < kGuard + x.start + x.count; ++i) {
      const reference::Pair out =
          reference::shape(formula, slot.expected[w[0]][i], slot.expected[w[1]][i], slot.expected[w[2]][i]);
      slot.expected[w[3]][i] = out.left;
      slot.expected[w[4]][i] = out.right;
    }
  }
  if (slot.routine == Routine::processStatic) {
    slot.staticLeft = saturatingSubtract(slot.staticLeft, x.count);
    if (slot.staticLeft <= 0) expected.push_back({slot.record(), HOST_SLEEP, 0, 0, 0, 0.0f});
  }
}

std::string World::close(Slot& slot) {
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

// The module's status decision: only the Input's status counts; a stopped Input reads its
// sample at the clock, and silence is reported as a one-shot; each output is told with a
// clock fetched for it; a stopped Input installs processStatic with a full countdown.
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
    setRoutine(slot, Routine::processStatic, expected);
  } else if (slot.mode == MODE_0DB) {
    setRoutine(slot, Routine::process0dB, expected);
  } else if (slot.mode == MODE_MINUS_6DB) {
    setRoutine(slot, Routine::processMinus6dB, expected);
  }
}

} // namespace hostile
