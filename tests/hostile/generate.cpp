// Random host actions, each legal in the state the world is in: before open a host only
// asks, sets and writes its buffers; after it, blocks, statuses and events come too. The
// draws are fixed in order, so a seed names one sequence for good.
#include "world_slot.h"

namespace hostile {

Action World::generate(Random& random) {
  Action x;
  x.slot = random.range(0, options_.slots - 1);
  const Slot& slot = *slots_[x.slot];
  const bool faults = options_.allocationFaults;
  if (!slot.alive()) {
    x.kind = Action::create;
    x.mode = random.pick({0, 1, 1, 2, -1});
    x.refuse = faults && random.chance(15);
    return x;
  }
  int32_t r = random.range(0, 99);
  if (!slot.opened) {
    x.kind = r < 35 ? Action::open : r < 75 ? Action::request : r < 85 ? Action::setMode
             : r < 95 ? Action::fill : Action::rewire;
  } else {
    x.kind = r < 34 ? Action::process : r < 56 ? Action::status : r < 64 ? Action::event
             : r < 76 ? Action::request : r < 84 ? Action::fill : r < 90 ? Action::setMode
             : r < 94 ? Action::rewire : r < 98 ? Action::open : Action::close;
  }
  switch (x.kind) {
  case Action::open:
    x.pinCount = random.chance(55) ? int32_t{PIN_LIST_SIZE} : random.range(-2, 12);
    x.refuse = faults && random.chance(10);
    break;
  case Action::request:
    // Known opcodes, unknown ones and the extremes; open and close have actions of their own.
    x.opcode = random.chance(85) ? random.pick({2, 3, 3, 3, 3, 4, 5, 6, 6, 6, 7, 8, 9, 10, 11, 12, 13, 13, 14, 15, 22,
                                                100, -1, -2, INT32_MIN, INT32_MAX})
                                 : static_cast<int32_t>(random.next());
    if (x.opcode == OPCODE_OPEN || x.opcode == OPCODE_CLOSE) x.opcode = OPCODE_GET_PROCESS_ROUTINE_INFO;
    x.index = random.chance(80) ? random.range(-3, 9) : static_cast<int32_t>(random.next());
    if (x.opcode == OPCODE_SET_BLOCK_SIZE) {
      x.value = random.chance(75) ? random.pick({1, 2, 64, 256, 600, 1024, 4096, 8192, random.range(1, 8192)})
                                  : random.pick({0, -1, -1024, INT32_MIN, INT32_MIN + 10, INT32_MIN + 5000, INT32_MAX});
    } else {
      x.value = static_cast<int32_t>(random.next());
    }
    x.floatValue = random.pick({44100.0f, 48000.0f, 96000.0f, 500.0f, 0.0f, -1.0f, floatOf(0x7FC00000u),
                                floatOf(0x7F800000u), floatOf(0x00000001u), 1e-30f});
    break;
  case Action::setMode:
    x.mode = random.pick({0, 1, 0, 1, 0, 1, 2, -1, 32767, -32768});
    break;
  case Action::fill:
    x.seed = random.next();
    x.buffer = random.range(0, 4);
    x.pattern = random.range(0, 3);
    break;
  case Action::rewire:
    x.wiring = random.range(0, kWiringCount - 1);
    break;
  case Action::status:
    x.pin = random.chance(75) ? random.pick({1, 1, 1, 1, 0, 2, 3, 4, 5})
                              : random.pick({-1, -3, 6, 7, 11, 12, 13, INT32_MIN, INT32_MAX});
    x.pinStatus = random.pick({0, 1, 2, 0, 1, 2, 2, 3, -1, -100, 1000, INT32_MIN, INT32_MAX});
    x.clock = static_cast<int32_t>(random.chance(20) ? INT32_MAX - random.range(0, 20) : random.next());
    x.inputOffset = random.range(0, kLength - 1);
    x.writesProbe = random.chance(50);
    x.probe = random.pick({0.0f, -0.0f, 0.25f, 1.0f, floatOf(0x00000001u), floatOf(0x80000001u),
                           floatOf(0x7FC00000u), floatOf(0x7F800001u)});
    break;
  case Action::event:
    r = random.range(0, 99);
    if (r < 40) {
      x.eventType = EVENT_CALL_MEMBER;
      x.word = memberCallWord(kMemberCalls[random.range(0, kMemberCallCount - 1)].slot);
      x.pinCount = random.chance(55) ? int32_t{PIN_LIST_SIZE} : random.range(-2, 12);
      x.refuse = faults && random.chance(10);
    } else if (r < 70) {
      x.eventType = EVENT_TYPE_2;
      x.word = random.next();
    } else {
      x.eventType = random.pick({1, 3, 6, 20, 22, -1, -21, 1000, INT32_MIN});
      x.word = random.next();
    }
    x.value = static_cast<int32_t>(random.next());
    x.timeStamp = static_cast<int32_t>(random.next());
    x.value16 = static_cast<int16_t>(random.next());
    break;
  case Action::process: {
    x.start = random.chance(50) ? 0 : random.range(0, kLength - 1);
    const int32_t room = kLength - x.start;
    r = random.range(0, 99);
    if (r < 10) x.count = 0;
    else if (r < 14) x.count = random.pick({-1, -7, -8192, INT32_MIN});
    else if (r < 54) x.count = random.range(1, room < 64 ? room : 64);
    else if (r < 84) x.count = random.range(1, room < 1024 ? room : 1024);
    else x.count = random.range(1, room < 8192 ? room : 8192);
    // Now and then exactly the samples left before the sleep request, or one either side.
    if (slot.routine == Routine::processStatic && slot.staticLeft > 1 && slot.staticLeft <= room &&
        random.chance(25))
      x.count = slot.staticLeft + random.range(-1, slot.staticLeft < room ? 1 : 0);
    break;
  }
  case Action::create:
  case Action::close:
    break;
  }
  return x;
}

} // namespace hostile
