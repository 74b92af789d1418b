// Calls back into the host, block-routine switching and the event entry.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "test_module.h"

namespace coretest {
namespace {

using HostCalls = CoreTest;
using ProcessRoutines = CoreTest;
using Events = CoreTest;

standin::HostCall callOf(ModuleRecord* record, int32_t opcode, int32_t index = 0,
                         int32_t value = 0, uint32_t pointer = 0) {
  return {record, opcode, index, value, pointer, 0.0f};
}

TEST_F(HostCalls, AnswersComeBackUnchanged) {
  make();
  host->pinCount = -5;
  host->sampleClock = 123456;
  host->bufferStartClock = INT32_MIN;
  int32_t count = 0, clock = 0, start = 0;
  inHostCall([&](TestModule& m) {
    count = m.callHost(HOST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f);
    start = m.callHost(HOST_GET_PIN_BUFFER_START, 3, 0, nullptr, 0.0f);
    clock = m.getSampleClock();
  });
  host->pinCount = 6; // the host takes a status only for a pin it counts
  inHostCall([&](TestModule& m) {
    m.getSampleClock();
    m.callHost(HOST_SET_PIN_STATUS, 2, 7, reinterpret_cast<void*>(uintptr_t{123456}), 0.0f);
  });
  EXPECT_EQ(count, -5);
  EXPECT_EQ(start, INT32_MIN);
  EXPECT_EQ(clock, 123456);
  ModuleRecord* record = &module->record;
  const std::vector<standin::HostCall> expected = {
      callOf(record, HOST_GET_PIN_COUNT), callOf(record, HOST_GET_PIN_BUFFER_START, 3),
      callOf(record, HOST_GET_SAMPLE_CLOCK), callOf(record, HOST_GET_SAMPLE_CLOCK),
      callOf(record, HOST_SET_PIN_STATUS, 2, 7, 123456)};
  EXPECT_EQ(host->calls, expected) << standin::describe(host->calls);
}

TEST_F(HostCalls, WithoutCallbackNothingIsSentAndTheAnswerIsZero) {
  make(false);
  host->pinCount = 9;
  host->sampleClock = 77;
  std::vector<int32_t> answers;
  inHostCall([&](TestModule& m) {
    for (int32_t opcode : std::initializer_list<int32_t>{HOST_GET_PIN_COUNT, HOST_GET_SAMPLE_CLOCK, HOST_GET_PIN_BUFFER,
                           HOST_GET_PIN_BUFFER_START, HOST_SET_PIN_STATUS, HOST_SLEEP,
                           HOST_PROCESS_ROUTINE_CHANGED, 99})
      answers.push_back(m.callHost(opcode, 1, 0, nullptr, 0.0f));
    answers.push_back(m.getSampleClock());
  });
  EXPECT_EQ(answers, std::vector<int32_t>(9, 0));
  EXPECT_TRUE(host->calls.empty());
}

TEST_F(ProcessRoutines, WithoutCallbackARoutineIsStillInstalled) {
  make(false);
  inHostCall([](TestModule& m) { m.setProcessRoutine(recordBlockRoutine()); });
  EXPECT_EQ(memberPointerWords(module->processRoutine),
            (MemberPointerWords{wordOf(&TestModule::recordBlock), 0}));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host->record()->processEntry),
            wordOf(&TestModule::recordBlock));
  EXPECT_TRUE(host->calls.empty());
}

struct RoutineCase {
  const char* name;
  bool installFirst;
  MemberPointerWords first; // installed before, when installFirst
  MemberPointerWords next;
  bool change;
  MemberPointerWords stored; // processRoutine afterwards
};

TEST_F(ProcessRoutines, ChangeFollowsMemberPointerEquality) {
  const uint32_t D = wordOf(&SEModule_base::defaultProcess);
  const uint32_t R = wordOf(&TestModule::recordBlock);
  const uint32_t O = wordOf(&TestModule::otherBlock);
  ASSERT_NE(R, O);
  const RoutineCase cases[] = {
      {"the installed routine again", false, {}, {D, 0}, false, {D, 0}},
      {"the installed word, another adjustment", false, {}, {D, 4}, true, {D, 4}},
      {"a new routine", false, {}, {R, 0}, true, {R, 0}},
      {"another routine", true, {R, 0}, {O, 0}, true, {O, 0}},
      {"same word, adjustment changed", true, {R, 0}, {R, 4}, true, {R, 4}},
      {"same word, adjustment back", true, {R, 4}, {R, 0}, true, {R, 0}},
      {"null over a routine", true, {R, 0}, {0, 0}, true, {0, 0}},
      {"null over null, another adjustment", true, {0, 0}, {0, 8}, false, {0, 0}},
      {"null over null", true, {0, 0}, {0, 0}, false, {0, 0}},
  };
  for (const RoutineCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.reset();
    make();
    if (c.installFirst) {
      inHostCall([&](TestModule& m) {
        m.setProcessRoutine(routineOf(c.first.function, c.first.adjustment));
      });
    }
    clearCalls();
    inHostCall([&](TestModule& m) {
      m.setProcessRoutine(routineOf(c.next.function, c.next.adjustment));
    });
    EXPECT_EQ(memberPointerWords(module->processRoutine), c.stored);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host->record()->processEntry), c.stored.function);
    const std::vector<standin::HostCall> notice = {
        callOf(&module->record, HOST_PROCESS_ROUTINE_CHANGED)};
    EXPECT_EQ(host->calls, c.change ? notice : std::vector<standin::HostCall>{})
        << standin::describe(host->calls);
    EXPECT_TRUE(host->violations.empty()) << ::testing::PrintToString(host->violations);
  }
}

TEST_F(ProcessRoutines, SameRoutineTwiceSendsOneNotice) {
  make();
  inHostCall([](TestModule& m) {
    m.setProcessRoutine(recordBlockRoutine());
    m.setProcessRoutine(recordBlockRoutine());
  });
  EXPECT_EQ(host->routineChanges, 1);
  EXPECT_EQ(host->calls.size(), 1u);
}

TEST_F(ProcessRoutines, EntryIsTheRoutineCalledWithTheObjectFirst) {
  make();
  host->process(0, 64); // defaultProcess: nothing happens
  EXPECT_TRUE(journal.entries.empty());

  inHostCall([](TestModule& m) { m.setProcessRoutine(recordBlockRoutine()); });
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host->record()->processEntry),
            wordOf(&TestModule::recordBlock));
  EXPECT_EQ(memberPointerWords(module->processRoutine),
            (MemberPointerWords{wordOf(&TestModule::recordBlock), 0}));
  host->process(5, 7);
  host->process(0, 0);
  inHostCall([](TestModule& m) { m.setProcessRoutine(otherBlockRoutine()); });
  host->process(-1, INT32_MAX);
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"recordBlock(5, 7)", "recordBlock(0, 0)",
                                                       "otherBlock(-1, 2147483647)"}));
  EXPECT_EQ(host->routineChanges, 2);
}

HostEvent eventOf(int32_t type, int32_t value, uint32_t indexOrWord, int32_t timeStamp = 0) {
  HostEvent event{};
  event.timeStamp = timeStamp;
  event.type = type;
  event.value = value;
  event.indexOrWord = indexOrWord;
  return event;
}

const std::vector<PinSpec> threeAudioPins = {
    {DATATYPE_AUDIO, 0, 0}, {DATATYPE_AUDIO, 0, 1}, {DATATYPE_AUDIO, 0, 2}};

struct StatusCase {
  int32_t delivered;
  int32_t writtenByHandler; // what onPinStatusChange stores in the pin, or -100 for nothing
  int32_t after;
};

TEST_F(Events, StatusEventDeliversToThePinAndOneShotFallsBack) {
  const StatusCase cases[] = {
      {STATUS_ONE_SHOT, -100, STATUS_STOPPED},  {STATUS_RUNNING, -100, STATUS_RUNNING},
      {STATUS_STOPPED, -100, STATUS_STOPPED},   {-5, -100, -5},
      {INT32_MAX, -100, INT32_MAX},             {STATUS_ONE_SHOT, STATUS_RUNNING, STATUS_STOPPED},
      {STATUS_RUNNING, STATUS_ONE_SHOT, STATUS_ONE_SHOT},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE("delivered " + std::to_string(c.delivered) + ", handler writes " +
                 std::to_string(c.writtenByHandler));
    host.reset();
    make();
    openWith(threeAudioPins, 3);
    if (c.writtenByHandler != -100) {
      module->onStatus = [&](SEPin* pin) { pin->status = c.writtenByHandler; };
    }
    journal.entries.clear();
    clearCalls();
    // The time stamp plays no part: the status takes effect at once.
    sendEvent(eventOf(EVENT_PIN_STATUS, c.delivered, 1, 99999));
    EXPECT_EQ(journal.entries, std::vector<std::string>{"onPinStatusChange(1, " +
                                                        std::to_string(c.delivered) + ")"});
    EXPECT_EQ(module->pinTable[1].status, c.after);
    EXPECT_EQ(module->pinTable[0].status, STATUS_STOPPED);
    EXPECT_EQ(module->pinTable[2].status, STATUS_STOPPED);
    EXPECT_TRUE(host->calls.empty()) << standin::describe(host->calls);
  }
}

struct Value16Case {
  uint16_t field;  // bytes 12-13
  uint16_t after;  // bytes 14-15
  int16_t expected;
};

TEST_F(Events, TypeTwoPassesTheSixteenBitValueWithItsSign) {
  const Value16Case cases[] = {
      {0xFFFF, 0x0000, -1},     {0xFFFF, 0xFFFF, -1},   {0xFFFF, 0x1234, -1},
      {0x8000, 0x7FFF, -32768}, {0x7FFF, 0xFFFF, 32767}, {0x0000, 0xFFFF, 0},
  };
  make();
  for (const Value16Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "field 0x" << c.field << ", next 0x" << c.after);
    journal.entries.clear();
    HostEvent event = eventOf(EVENT_TYPE_2, -70000, 0xFFFFFFFF, 4321);
    std::memcpy(reinterpret_cast<char*>(&event) + 12, &c.field, 2);
    std::memcpy(reinterpret_cast<char*>(&event) + 14, &c.after, 2);
    sendEvent(event);
    EXPECT_EQ(journal.entries, std::vector<std::string>{"onEventType2(4321, -70000, " +
                                                        std::to_string(c.expected) + ")"});
  }
  EXPECT_TRUE(host->calls.empty());
}

struct MemberCallCase {
  const char* name;
  uint32_t word;
  std::vector<std::string> operations;
};

TEST_F(Events, MemberCallEventCallsByVirtualSlotOrAddress) {
  const uint32_t markA = wordOf(&TestModule::markA);
  const uint32_t markB = wordOf(&TestModule::markB);
  ASSERT_EQ(markA % 2, 0u);
  ASSERT_EQ(markB % 2, 0u);
  // Odd words: 1 + the byte offset of the slot. The destructor takes slots 0 and 1.
  const MemberCallCase cases[] = {
      {"open, slot 5", 21, {"open"}},
      {"close, slot 6", 25, {"close"}},
      {"reservedHook, slot 7", 29, {"reservedHook"}},
      {"onOpcode8, slot 15", 61, {"onOpcode8"}},
      {"markA by address", markA, {"markA"}},
      {"markB by address", markB, {"markB"}},
  };
  for (const MemberCallCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.reset();
    journal.entries.clear();
    make();
    journal.entries.clear();
    // Nothing but the word counts: the other fields hold noise.
    HostEvent event = eventOf(EVENT_CALL_MEMBER, 0x7777, c.word, -9);
    event.value16 = -2;
    sendEvent(event);
    EXPECT_EQ(journal.entries, c.operations);
  }
}

TEST_F(Events, OtherTypesAreIgnored) {
  make();
  openWith(threeAudioPins, 3);
  journal.entries.clear();
  clearCalls();
  for (int32_t type : {1, 3, 6, 20, 22, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(type);
    // Taken for a status event these would start pin 0; for a member call, run open.
    sendEvent(eventOf(type, STATUS_RUNNING, 0));
    sendEvent(eventOf(type, STATUS_RUNNING, 21));
    EXPECT_TRUE(journal.entries.empty()) << ::testing::PrintToString(journal.entries);
    EXPECT_TRUE(host->calls.empty()) << standin::describe(host->calls);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(module->pinTable[i].status, STATUS_STOPPED);
  }
}

} // namespace
} // namespace coretest
