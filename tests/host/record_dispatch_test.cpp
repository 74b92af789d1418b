// The ModuleRecord, construction, the dispatcher's opcodes and destruction, driven through
// the record's dispatcher entry.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "host/module_factory.h"
#include "test_module.h"

namespace coretest {
namespace {

using Dispatcher = CoreTest;

// Reads the first 48 bytes as twelve 32-bit words, so a test sees the layout itself: a field that
// moved or changed size shows up as a wrong word, which comparing field by field would miss.
std::vector<uint32_t> recordWords(const ModuleRecord* record) {
  std::vector<uint32_t> words(12);
  std::memcpy(words.data(), record, 48);
  return words;
}

uint32_t addressWord(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

TEST_F(Dispatcher, NewRecordHoldsItsWordsInOrder) {
  make();
  const ModuleRecord* record = host->record();
  const uint32_t defaultWord = wordOf(&SEModule_base::defaultProcess);
  const std::vector<uint32_t> expected = {
      0x5345504C, 1, addressWord(host.get()), addressWord(module), 0,
      addressWord(reinterpret_cast<const void*>(record->dispatcherEntry)), defaultWord,
      addressWord(reinterpret_cast<const void*>(record->eventEntry)), 0, 0, 0, 0};
  EXPECT_EQ(recordWords(record), expected);
  EXPECT_NE(record->dispatcherEntry, nullptr);
  EXPECT_NE(record->eventEntry, nullptr);

  // The magic word is stored low byte first: 0x5345504C lies in memory as 4C 50 45 53, so a host
  // comparing bytes and one comparing the word agree.
  const unsigned char magicBytes[4] = {0x4C, 0x50, 0x45, 0x53};
  EXPECT_EQ(std::memcmp(record, magicBytes, 4), 0);
}

TEST_F(Dispatcher, RecordSitsAtByteEightOfTheObjectItNames) {
  make();
  const char* object = reinterpret_cast<const char*>(host->record()->object);
  EXPECT_EQ(reinterpret_cast<const char*>(host->record()) - object, 8);
  EXPECT_EQ(host->record()->object, module);
  // The callback sits before it, at byte 4.
  HostCallback callback;
  std::memcpy(&callback, object + 4, sizeof callback);
  EXPECT_EQ(callback, module->hostCallback);
  EXPECT_NE(callback, nullptr);
}

// The exports reach whatever module the program defines through the factory: here the
// plain base, with no pins and the default routine.
TEST(CoreExports, HandOutTheModuleTheProgramDefines) {
  const standin::ModuleLibrary library = standin::ModuleLibrary::linked();
  ModuleProperties properties{};
  ASSERT_EQ(library.getModuleProperties(0, &properties), 1);
  EXPECT_EQ(properties.name, MODULE_NAME);
  EXPECT_EQ(properties.identifier, MODULE_NAME);
  EXPECT_EQ(properties.aboutText, MODULE_ABOUT);

  standin::Instance host(standin::factoryOf(library));
  ASSERT_TRUE(host.alive());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host.record()->processEntry),
            wordOf(&SEModule_base::defaultProcess));
  host.open();
  // Opening a module without pins costs one host call, and since the default routine stays in
  // place the host hears of no change.
  EXPECT_EQ(host.calls.size(), 1u) << standin::describe(host.calls);
  EXPECT_EQ(host.routineChanges, 0);
  EXPECT_EQ(host.close(), 1);
  EXPECT_TRUE(host.violations.empty()) << ::testing::PrintToString(host.violations);
}

TEST_F(Dispatcher, ConstructionSetsDefaultsAndCallsNothing) {
  make();
  EXPECT_TRUE(host->calls.empty()) << standin::describe(host->calls);
  EXPECT_TRUE(journal.entries.empty());
  EXPECT_EQ(module->getSampleRate(), 44100.0f);
  EXPECT_EQ(module->getBlockSize(), 1024);
  EXPECT_EQ(module->pinTable, nullptr);
  EXPECT_EQ(memberPointerWords(module->processRoutine),
            (MemberPointerWords{wordOf(&SEModule_base::defaultProcess), 0}));
}

TEST_F(Dispatcher, WithoutCallbackTheObjectKeepsNull) {
  make(false);
  EXPECT_EQ(module->hostCallback, nullptr);
  uint32_t word;
  // Byte 4 is read raw as well, so the null is checked where the record test finds the callback,
  // not just through the member.
  std::memcpy(&word, reinterpret_cast<const char*>(module) + 4, sizeof word);
  EXPECT_EQ(word, 0u);
}

// The first five fields are the dispatch arguments, with the pointer kept as an integer so that a
// row can hold values that are never dereferenced. The rest is what a freshly made module and its
// host must show afterwards.
struct OpcodeCase {
  int32_t opcode;
  int32_t index;
  int32_t value;
  uintptr_t pointer;
  float floatValue;
  std::vector<std::string> operations;
  std::vector<int32_t> hostOpcodes;
  float sampleRate;
  int32_t blockSize;
};

TEST_F(Dispatcher, EachOpcodeRunsItsOperationAndAnswersZero) {
  // Unless a row's own opcode changes them, the rate and block size stay at the constructed 44100
  // and 1024. A block size of -8 is stored as given, so no range check applies on the way. Opcode
  // -12 compares as 4294967284 and thus matches nothing.
  const OpcodeCase cases[] = {
      {OPCODE_OPEN, 0, 0, 0, 0.0f, {"open"}, {HOST_GET_PIN_COUNT}, 44100.0f, 1024},
      // OPCODE_SET_SAMPLE_RATE reads only the float, OPCODE_SET_BLOCK_SIZE only the value.
      {OPCODE_SET_SAMPLE_RATE, 3, 7, 0x40, 500.0f, {"setSampleRate(500)"}, {}, 500.0f, 1024},
      {OPCODE_SET_BLOCK_SIZE, 3, 256, 0x40, 99.5f, {"setBlockSize(256)"}, {}, 44100.0f, 256},
      {OPCODE_SET_BLOCK_SIZE, 0, -8, 0, 0.0f, {"setBlockSize(-8)"}, {}, 44100.0f, -8},
      // Opcode 8 passes the index on only when it is 1 or more.
      {OPCODE_8, 0, 5, 0, 1.0f, {"onOpcode8"}, {}, 44100.0f, 1024},
      {OPCODE_8, -3, 0, 0, 0.0f, {"onOpcode8"}, {}, 44100.0f, 1024},
      {OPCODE_8, 1, 0, 0, 0.0f, {"onOpcode8", "onOpcode8Index(1)"}, {}, 44100.0f, 1024},
      {OPCODE_8, 2, 0, 0, 0.0f, {"onOpcode8", "onOpcode8Index(2)"}, {}, 44100.0f, 1024},
      {OPCODE_12, 3, 9, 0x1234, 2.0f, {"onOpcode12(9, 3, 0x1234)"}, {}, 44100.0f, 1024},
      // No action: every other opcode, negative ones compared as large unsigned numbers.
      {4, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {5, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {7, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {9, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {10, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {11, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {14, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {1000, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {-1, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {-12, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
      {INT32_MIN, 1, 1, 0x10, 1.0f, {}, {}, 44100.0f, 1024},
  };
  for (const OpcodeCase& c : cases) {
    SCOPED_TRACE("opcode " + std::to_string(c.opcode) + ", index " + std::to_string(c.index));
    // The old instance goes first and the journal is emptied after it, because a module's
    // destructor writes to the journal; the other order could leave its entry in the next case's
    // list.
    host.reset();
    journal.entries.clear();
    make();
    const int32_t result =
        host->dispatch(c.opcode, c.index, c.value, reinterpret_cast<void*>(c.pointer), c.floatValue);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(journal.entries, c.operations);
    std::vector<int32_t> hostOpcodes;
    for (const standin::HostCall& call : host->calls) hostOpcodes.push_back(call.opcode);
    EXPECT_EQ(hostOpcodes, c.hostOpcodes);
    EXPECT_EQ(module->getSampleRate(), c.sampleRate);
    EXPECT_EQ(module->getBlockSize(), c.blockSize);
    EXPECT_EQ(memberPointerWords(module->processRoutine),
              memberPointerWords(defaultRoutine()));
    EXPECT_TRUE(host->violations.empty()) << ::testing::PrintToString(host->violations);
  }
}

TEST_F(Dispatcher, RateAndBlockSizeMayComeInAnyState) {
  make();
  host->setSampleRate(48000.0f);
  openWith({{DATATYPE_AUDIO, 0, 0}}, 1);
  host->setBlockSize(64);
  host->setSampleRate(96000.0f);
  EXPECT_EQ(module->getSampleRate(), 96000.0f);
  EXPECT_EQ(module->getBlockSize(), 64);
  EXPECT_EQ(module->sampleRate, 96000.0f);
  EXPECT_EQ(module->blockSize, 64);
}

TEST_F(Dispatcher, PinPropertiesGetTheHostsOwnRecordUncleared) {
  make();
  module->setPins({{DATATYPE_LIST, 0, 0}, {DATATYPE_AUDIO, PIN_FLAG_REPEATABLE, 1}});
  PinProperties hostRecord;
  // A fill pattern instead of zeros makes clearing visible: had the dispatcher zeroed the record
  // or passed one of its own, the copy taken on arrival would differ from asSent.
  std::memset(&hostRecord, 0xA5, sizeof hostRecord);
  PinProperties asSent = hostRecord;

  EXPECT_EQ(host->dispatch(OPCODE_GET_PIN_PROPERTIES, 1, 0, &hostRecord), 1);
  EXPECT_EQ(module->pinQueries, std::vector<int32_t>{1});
  EXPECT_EQ(module->lastQueryRecord, &hostRecord);
  EXPECT_EQ(std::memcmp(&module->pinQueryRecords[0], &asSent, sizeof asSent), 0)
      << "the record reached getPinProperties changed";
  EXPECT_EQ(std::memcmp(&hostRecord, &module->pins[1], sizeof hostRecord), 0);
}

TEST_F(Dispatcher, PinPropertiesRefusedForIndexesOutsideTheList) {
  make();
  module->setPins({{DATATYPE_LIST, 0, 0}, {DATATYPE_AUDIO, 0, 1}});
  // With two pins, 0 and 1 are valid and 2 is the first index past the end. The negative ones
  // check that a sign does not slip through as a small index. A refusal answers 0 and must leave
  // every byte of the record as sent.
  for (int32_t index : {2, 3, -1, INT32_MIN}) {
    SCOPED_TRACE(index);
    PinProperties hostRecord;
    std::memset(&hostRecord, 0x5A, sizeof hostRecord);
    const PinProperties asSent = hostRecord;
    EXPECT_EQ(host->dispatch(OPCODE_GET_PIN_PROPERTIES, index, 0, &hostRecord), 0);
    EXPECT_EQ(std::memcmp(&hostRecord, &asSent, sizeof hostRecord), 0);
  }
}

TEST_F(Dispatcher, BaseClassHasNoPinsAndAnswersDefaults) {
  makeBase();
  PinProperties hostRecord;
  std::memset(&hostRecord, 0x33, sizeof hostRecord);
  const PinProperties asSent = hostRecord;
  EXPECT_EQ(host->dispatch(OPCODE_GET_PIN_PROPERTIES, 0, 0, &hostRecord), 0);
  EXPECT_EQ(std::memcmp(&hostRecord, &asSent, sizeof hostRecord), 0);

  SEModule_base* base = host->record()->object;
  // The host's count sets the table size even though the base describes no pin: four entries exist
  // and each stays null.
  host->pinCount = 4;
  host->open();
  EXPECT_EQ(base->pinCount(), 4); // a table of unbound entries
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(base->getPin(i), nullptr) << i;
  host->dispatch(OPCODE_SET_SAMPLE_RATE, 0, 0, nullptr, 22050.0f);
  EXPECT_EQ(base->getSampleRate(), 22050.0f);
  EXPECT_EQ(base->reservedQueryA(), 0);
  EXPECT_EQ(base->reservedQueryB(), 0);
  host->process(0, 16); // defaultProcess: nothing
  EXPECT_EQ(host->close(), 1);
}

TEST_F(Dispatcher, CloseRunsCloseThenDestroysAndAnswersOne) {
  make();
  openWith({{DATATYPE_AUDIO, 0, 0}, {DATATYPE_AUDIO, PIN_FLAG_REPEATABLE}}, 3);
  journal.entries.clear();
  EXPECT_EQ(host->close(), 1);
  // Closing has destroyed the object, so the fixture's pointer would dangle. The journal belongs
  // to the fixture and can still be read.
  module = nullptr;
  // The destructor neither calls close again nor the host.
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"close", "destroyed"}));
  EXPECT_FALSE(host->alive());
}

// Closing has to cope with a pin table that was never created, and still runs the same two steps
// without calling the host.
TEST_F(Dispatcher, ModuleNeverOpenedClosesCleanly) {
  make();
  EXPECT_EQ(module->pinTable, nullptr);
  EXPECT_EQ(host->close(), 1);
  module = nullptr;
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"close", "destroyed"}));
  EXPECT_TRUE(host->calls.empty());
}

// The dispatcher's 32-bit answer carries an address. One above 0x7FFFFFFF arrives negative, for
// example 0x80001000 as -2147479552, and converting it to a 32-bit uintptr_t gives the same bits
// back; with wider pointers this would not work.
const ProcessRoutineInfo* askRoutineInfo(standin::Instance& instance) {
  const int32_t answer = instance.dispatch(OPCODE_GET_PROCESS_ROUTINE_INFO);
  return reinterpret_cast<const ProcessRoutineInfo*>(static_cast<uintptr_t>(answer));
}

MemberPointerWords wordsAt(const void* address) {
  MemberPointerWords words;
  std::memcpy(&words, address, sizeof words);
  return words;
}

TEST_F(Dispatcher, RoutineInfoNamesTheAskingObjectsMember) {
  make();
  // Every request writes all four fields.
  processRoutineInfo = {7, 7, nullptr, 7};
  const ProcessRoutineInfo* info = askRoutineInfo(*host);
  ASSERT_EQ(info, &processRoutineInfo);
  EXPECT_EQ(info->format, 1);
  EXPECT_EQ(info->routineSize, 8);
  EXPECT_EQ(info->routine, &module->processRoutine);
  EXPECT_EQ(info->tag, 1002);
  EXPECT_EQ(wordsAt(info->routine),
            (MemberPointerWords{wordOf(&SEModule_base::defaultProcess), 0}));
}

TEST_F(Dispatcher, RoutineInfoShowsLaterChangesThroughItsMember) {
  make();
  const ProcessRoutineInfo* info = askRoutineInfo(*host);
  // info is not asked for again: it points at the module's own processRoutine, so the new function
  // word shows through the old answer. The change is made inside a host call, as module code would
  // make it.
  inHostCall([](TestModule& m) { m.setProcessRoutine(recordBlockRoutine()); });
  EXPECT_EQ(wordsAt(info->routine),
            (MemberPointerWords{wordOf(&TestModule::recordBlock), 0}));
}

TEST_F(Dispatcher, RoutineInfoIsOneRecordForAllInstances) {
  make();
  // Declared before second, so it is destroyed after it: the other module's destructor writes to
  // this journal, which must outlive the module.
  Journal otherJournal;
  TestModule* other = nullptr;
  standin::Instance second([&](HostCallback callback, void* hostHandle) -> ModuleRecord* {
    other = new (std::nothrow) TestModule(callback, hostHandle, &otherJournal);
    return other != nullptr ? &other->record : nullptr;
  });
  ASSERT_TRUE(second.alive());

  const ProcessRoutineInfo* first = askRoutineInfo(*host);
  EXPECT_EQ(first->routine, &module->processRoutine);
  // The second request overwrites the shared record, so first, unchanged as a pointer, now names
  // the other object's member. A host has to use the answer before it asks another instance.
  const ProcessRoutineInfo* again = askRoutineInfo(second);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->routine, &other->processRoutine);
  EXPECT_TRUE(second.violations.empty()) << ::testing::PrintToString(second.violations);
}

} // namespace
} // namespace coretest
