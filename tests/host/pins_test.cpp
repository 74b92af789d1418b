// The pin table open builds from a module's list, and the pins' own operations.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "host/allocation.h"
#include "test_module.h"

namespace coretest {
namespace {

using PinTable = CoreTest;
using Pins = CoreTest;

constexpr uint32_t REPEATABLE = PIN_FLAG_REPEATABLE;
constexpr uint32_t NO_ENTRY = PIN_FLAG_NO_ENTRY;
constexpr uint32_t FORCE_ENTRY = PIN_FLAG_FORCE_ENTRY;

uint32_t addressWord(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// Datatypes that give a pin storage of its own when the list names no variable.
bool hasOwnStorage(uint32_t datatype) {
  return datatype == 0 || datatype == 4 || datatype == 5 || datatype == 6 || datatype == 8;
}

// What one table entry should hold: bound to list pin listPin (-1: left unbound), and
// filled when it is a copy of the last pin made to fill the table.
struct Entry {
  int listPin;
  bool filled = false;
};

struct WalkCase {
  const char* name;
  std::vector<PinSpec> list;
  int32_t count;
  std::vector<int32_t> queries; // list indexes getPinProperties is asked for, in order
  std::vector<Entry> entries;   // the whole table; empty for none
  std::vector<int32_t> bufferRequests; // HOST_GET_PIN_BUFFER indexes, in order
};

// Like the waveshaper's: Mode, then Input, Amount, Level, OutLeft, OutRight.
const std::vector<PinSpec> sixPins = {
    {DATATYPE_LIST, 0, 0},  {DATATYPE_AUDIO, 0, 1}, {DATATYPE_AUDIO, 0, 2},
    {DATATYPE_AUDIO, 0, 3}, {DATATYPE_AUDIO, 0, 4}, {DATATYPE_AUDIO, 0, 5}};

std::vector<PinSpec> fourAudioPinsWithThirdFlagged(uint32_t flags) {
  return {{DATATYPE_AUDIO, 0, 0}, {DATATYPE_AUDIO, 0, 1}, {DATATYPE_AUDIO, flags, 2},
          {DATATYPE_AUDIO, 0, 3}};
}

std::vector<PinSpec> listPinThenAudioFlagged(uint32_t flags) {
  return {{DATATYPE_LIST, 0, 0}, {DATATYPE_AUDIO, flags, 1}};
}

std::vector<int32_t> bufferRequests(const std::vector<standin::HostCall>& calls) {
  std::vector<int32_t> indexes;
  for (const standin::HostCall& call : calls)
    if (call.opcode == HOST_GET_PIN_BUFFER) indexes.push_back(call.index);
  return indexes;
}

class PinWalk : public CoreTest {
protected:
  void expectTable(const WalkCase& c) {
    EXPECT_EQ(module->pinQueries, c.queries);
    for (const PinProperties& asked : module->pinQueryRecords) {
      const PinProperties zero{};
      EXPECT_EQ(std::memcmp(&asked, &zero, sizeof zero), 0) << "a query got an uncleared record";
    }
    EXPECT_EQ(bufferRequests(host->calls), c.bufferRequests);
    if (c.entries.empty()) {
      EXPECT_EQ(module->pinTable, nullptr);
      EXPECT_EQ(module->pinCount(), 0);
      return;
    }
    ASSERT_NE(module->pinTable, nullptr);
    ASSERT_EQ(module->pinCount(), static_cast<int32_t>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE("table entry " + std::to_string(i));
      expectEntry(module->pinTable[i], static_cast<int32_t>(i), c.list, c.entries[i]);
    }
  }

  void expectEntry(const SEPin& pin, int32_t i, const std::vector<PinSpec>& list, Entry entry) {
    if (entry.listPin < 0) {
      EXPECT_EQ(pin.owner, nullptr) << "bound, though nothing should have been";
      EXPECT_EQ(module->getPin(i), nullptr);
      return;
    }
    const PinSpec& listed = list[entry.listPin];
    EXPECT_EQ(pin.owner, static_cast<SEModule_base*>(module));
    EXPECT_EQ(pin.index, i);
    EXPECT_EQ(pin.status, STATUS_STOPPED);
    EXPECT_EQ(pin.datatype, listed.datatype);
    EXPECT_EQ(module->getPin(i), &pin);
    if (!entry.filled && listed.slot >= 0) {
      EXPECT_EQ(pin.variable, &module->variables[listed.slot]);
      EXPECT_EQ(pin.storage, 0u);
    } else if (listed.datatype == DATATYPE_AUDIO) {
      EXPECT_EQ(pin.variable, &pin.storage);
      EXPECT_EQ(pin.storage, addressWord(host->buffer(i).data()));
    } else if (hasOwnStorage(listed.datatype)) {
      EXPECT_EQ(pin.variable, &pin.storage);
      EXPECT_EQ(pin.storage, 0u);
    } else {
      EXPECT_EQ(pin.variable, nullptr);
    }
  }
};

TEST_F(PinWalk, TableFollowsListFlagsAndHostCount) {
  const Entry unbound{-1};
  const WalkCase cases[] = {
      {"six pins, count 6", sixPins, 6, {0, 1, 2, 3, 4, 5, 6, 5},
       {{0}, {1}, {2}, {3}, {4}, {5}}, {}},
      {"six pins, count 4: the query after the fourth ends the walk", sixPins, 4,
       {0, 1, 2, 3, 4, 3}, {{0}, {1}, {2}, {3}}, {}},
      {"six pins, count 0", sixPins, 0, {0, -1}, {}, {}},
      {"six pins, negative count", sixPins, -3, {0, -1}, {}, {}},
      {"empty list, count 3: entries stay unbound", {}, 3, {0, -1},
       {unbound, unbound, unbound}, {}},
      {"six pins, count 8: last pin not repeatable", sixPins, 8, {0, 1, 2, 3, 4, 5, 6, 5},
       {{0}, {1}, {2}, {3}, {4}, {5}, unbound, unbound}, {}},
      {"third pin without entry shifts the fourth to entry 2",
       fourAudioPinsWithThirdFlagged(NO_ENTRY), 3, {0, 1, 2, 3, 4, 3}, {{0}, {1}, {3}}, {}},
      {"third pin without entry, count 4", fourAudioPinsWithThirdFlagged(NO_ENTRY), 4,
       {0, 1, 2, 3, 4, 3}, {{0}, {1}, {3}, unbound}, {}},
      {"no entry cancelled by force entry", fourAudioPinsWithThirdFlagged(NO_ENTRY | FORCE_ENTRY),
       4, {0, 1, 2, 3, 4, 3}, {{0}, {1}, {2}, {3}}, {}},
      {"force entry alone", fourAudioPinsWithThirdFlagged(FORCE_ENTRY), 4, {0, 1, 2, 3, 4, 3},
       {{0}, {1}, {2}, {3}}, {}},
      {"other flag bits are ignored", fourAudioPinsWithThirdFlagged(0x4007 | 0x10000), 4,
       {0, 1, 2, 3, 4, 3}, {{0}, {1}, {2}, {3}}, {}},
      {"repeatable audio last, count 5: copies ask for their buffers",
       listPinThenAudioFlagged(REPEATABLE), 5, {0, 1, 2, 1},
       {{0}, {1}, {1, true}, {1, true}, {1, true}}, {2, 3, 4}},
      {"repeatable last without entry: nothing filled", listPinThenAudioFlagged(REPEATABLE | NO_ENTRY),
       5, {0, 1, 2, 1}, {{0}, unbound, unbound, unbound, unbound}, {}},
      {"repeatable last, no entry but forced", listPinThenAudioFlagged(REPEATABLE | NO_ENTRY | FORCE_ENTRY),
       5, {0, 1, 2, 1}, {{0}, {1}, {1, true}, {1, true}, {1, true}}, {2, 3, 4}},
      {"repeatable last, count below the list: nothing filled", listPinThenAudioFlagged(REPEATABLE),
       1, {0, 1, 0}, {{0}}, {}},
      {"repeatable last, count equal to the list", listPinThenAudioFlagged(REPEATABLE), 2,
       {0, 1, 2, 1}, {{0}, {1}}, {}},
      {"repeatable not last: nothing filled",
       {{DATATYPE_AUDIO, REPEATABLE, 0}, {DATATYPE_LIST, 0, 1}}, 4, {0, 1, 2, 1},
       {{0}, {1}, unbound, unbound}, {}},
      {"repeatable audio pin without variable", {{DATATYPE_AUDIO, REPEATABLE}}, 3, {0, 1, 0},
       {{0}, {0, true}, {0, true}}, {0, 1, 2}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.reset();
    make();
    openWith(c.list, c.count);
    expectTable(c);
    EXPECT_TRUE(host->violations.empty()) << ::testing::PrintToString(host->violations);
  }
}

TEST_F(PinWalk, WithoutCallbackThereIsNoTable) {
  make(false);
  module->setPins(sixPins);
  host->open();
  EXPECT_EQ(module->pinTable, nullptr);
  EXPECT_EQ(module->pinQueries, (std::vector<int32_t>{0, -1}));
}

TEST_F(PinWalk, FillUpStorageFollowsTheDatatype) {
  const std::pair<uint32_t, bool> datatypes[] = {
      {0, true},  {1, false}, {2, false}, {3, false}, {4, true},          {5, true},
      {6, true},  {7, false}, {8, true},  {9, false}, {10, false},        {0xFFFFFFFF, false},
      {0x80000005, false},
  };
  for (const auto& [datatype, ownStorage] : datatypes) {
    SCOPED_TRACE("datatype " + std::to_string(datatype));
    ASSERT_EQ(hasOwnStorage(datatype), ownStorage);
    host.reset();
    make();
    const std::vector<PinSpec> list = {{datatype, REPEATABLE}};
    openWith(list, 3);
    const std::vector<int32_t> requests =
        datatype == DATATYPE_AUDIO ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{};
    expectTable({"", list, 3, {0, 1, 0}, {{0}, {0, true}, {0, true}}, requests});
    if (datatype == DATATYPE_LIST) {
      int16_t value = -1;
      std::memcpy(&value, module->pinTable[2].variable, sizeof value);
      EXPECT_EQ(value, 0);
    }
  }
}

TEST_F(Pins, BindTakesAVariableAndClearsWhatWasThere) {
  make();
  uint32_t variable = 0;
  SEPin pin;
  pin.status = STATUS_RUNNING;
  pin.storage = 0xDEADBEEF;
  inHostCall([&](TestModule& m) { pin.bind(&m, 3, DATATYPE_AUDIO, &variable); });
  EXPECT_EQ(pin.owner, static_cast<SEModule_base*>(module));
  EXPECT_EQ(pin.index, 3);
  EXPECT_EQ(pin.datatype, static_cast<uint32_t>(DATATYPE_AUDIO));
  EXPECT_EQ(pin.status, STATUS_STOPPED);
  EXPECT_EQ(pin.variable, &variable);
  EXPECT_EQ(pin.storage, 0u);
  EXPECT_TRUE(host->calls.empty()) << "a pin with a variable asks for no buffer";
}

TEST_F(Pins, BindWithoutVariableSetsUpOwnStorage) {
  make();
  SEPin list, audio, none;
  list.storage = audio.storage = none.storage = 0xDEADBEEF;
  inHostCall([&](TestModule& m) {
    list.bind(&m, 0, DATATYPE_LIST, nullptr);
    audio.bind(&m, 3, DATATYPE_AUDIO, nullptr);
    none.bind(&m, 1, 2, nullptr);
  });
  EXPECT_EQ(list.variable, &list.storage);
  EXPECT_EQ(list.storage, 0u);
  EXPECT_EQ(audio.variable, &audio.storage);
  EXPECT_EQ(audio.storage, addressWord(host->buffer(3).data()));
  EXPECT_EQ(none.variable, nullptr);
  // The buffer is asked for with the pin's own index.
  const std::vector<standin::HostCall> expected = {
      {&module->record, HOST_GET_PIN_BUFFER, 3, 0, 0, 0.0f}};
  EXPECT_EQ(host->calls, expected) << standin::describe(host->calls);
}

TEST_F(Pins, SendStatusMakesOneHostCallAndKeepsThePinsStatus) {
  struct Case {
    int32_t pin, time, status;
  };
  const Case cases[] = {{4, 480, STATUS_RUNNING}, {0, -3, STATUS_ONE_SHOT}, {2, 0, STATUS_STOPPED}};
  make();
  openWith({{DATATYPE_AUDIO, REPEATABLE}}, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE("pin " + std::to_string(c.pin));
    clearCalls();
    host->sampleClock = c.time;
    inHostCall([&](TestModule& m) {
      m.getSampleClock();
      m.getPin(c.pin)->sendStatus(c.time, c.status);
    });
    const std::vector<standin::HostCall> expected = {
        {&module->record, HOST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f},
        {&module->record, HOST_SET_PIN_STATUS, c.pin, c.status, static_cast<uint32_t>(c.time), 0.0f}};
    EXPECT_EQ(host->calls, expected) << standin::describe(host->calls);
    EXPECT_EQ(module->pinTable[c.pin].status, STATUS_STOPPED);
    EXPECT_EQ(host->reportedStatus[c.pin], c.status);
  }
}

TEST_F(Pins, CurrentSampleReadsTheBufferAtClockMinusStart) {
  struct Case {
    int32_t pin, clock, start, sample;
  };
  const Case cases[] = {
      {0, 300, 260, 40},
      {0, 260, 260, 0},
      {1, 300, 260, 40}, // own storage holding the host's buffer
      {1, 1023, 0, 1023},
      {0, INT32_MIN + 3, INT32_MAX - 1, 5}, // the clock wrapped between the two
  };
  make();
  // Pin 0 gets its buffer written into the module's variable, pin 1 asks for it.
  openWith({{DATATYPE_AUDIO, 0, 0}, {DATATYPE_AUDIO}}, 2);
  host->connectPins(1024);
  for (int32_t pin : {0, 1})
    for (int k = 0; k < 1024; ++k) host->buffer(pin)[k] = static_cast<float>(pin * 10000 + k);

  for (const Case& c : cases) {
    SCOPED_TRACE("pin " + std::to_string(c.pin) + ", clock " + std::to_string(c.clock));
    clearCalls();
    host->sampleClock = c.clock;
    host->bufferStartClock = c.start;
    float sample = -1.0f;
    inHostCall([&](TestModule& m) { sample = m.getPin(c.pin)->currentSample(); });
    EXPECT_EQ(sample, static_cast<float>(c.pin * 10000 + c.sample));
    const std::vector<standin::HostCall> expected = {
        {&module->record, HOST_GET_PIN_BUFFER_START, c.pin, 0, 0, 0.0f},
        {&module->record, HOST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f}};
    EXPECT_EQ(host->calls, expected) << standin::describe(host->calls);
  }
}

// --- What the core does where the host or the list leave things open.

TEST_F(PinTable, OpenAgainReplacesTheTable) {
  make();
  openWith({{DATATYPE_AUDIO, 0, 0}, {DATATYPE_AUDIO, 0, 1}, {DATATYPE_AUDIO, 0, 2}}, 3);
  ASSERT_EQ(module->pinCount(), 3);
  module->pinQueries.clear();
  // The first table is freed; the leak checker of the sanitized build would report it.
  host->pinCount = 2;
  host->open();
  ASSERT_NE(module->pinTable, nullptr);
  EXPECT_EQ(module->pinCount(), 2);
  EXPECT_EQ(module->pinQueries, (std::vector<int32_t>{0, 1, 2, 1}));
  EXPECT_EQ(module->getPin(1)->variable, &module->variables[1]);
  EXPECT_EQ(module->getPin(2), nullptr);
}

TEST_F(PinTable, OpenAgainWithoutCountKeepsTheTable) {
  make();
  openWith({{DATATYPE_AUDIO, 0, 0}, {DATATYPE_AUDIO, 0, 1}}, 2);
  SEPin* table = module->pinTable;
  host->pinCount = 0;
  host->open();
  EXPECT_EQ(module->pinTable, table);
  EXPECT_EQ(module->pinCount(), 2);
  EXPECT_EQ(module->getPin(1)->variable, &module->variables[1]);
}

TEST_F(PinTable, GetPinAnswersOnlyBoundEntries) {
  make();
  EXPECT_EQ(module->getPin(0), nullptr) << "no table yet";
  // Two listed pins, four counted: entries 2 and 3 stay unbound.
  openWith({{DATATYPE_AUDIO, 0, 0}, {DATATYPE_AUDIO, 0, 1}}, 4);
  const std::pair<int32_t, int> cases[] = {{0, 0},  {1, 1},  {2, -1},       {3, -1},
                                           {4, -1}, {-1, -1}, {INT32_MIN, -1}, {INT32_MAX, -1}};
  for (const auto& [index, entry] : cases) {
    SCOPED_TRACE(index);
    EXPECT_EQ(module->getPin(index), entry < 0 ? nullptr : &module->pinTable[entry]);
  }
}

TEST_F(PinTable, StatusForAPinWithoutBoundEntryIsIgnored) {
  struct Case {
    const char* name;
    int32_t count; // 0: no open at all
    uint32_t index;
  };
  const Case cases[] = {
      {"before open", 0, 0},          {"index equal to the count", 4, 4},
      {"index far outside", 4, 1000}, {"index -1", 4, 0xFFFFFFFF},
      {"index 0x80000000", 4, 0x80000000}, {"entry left unbound", 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.reset();
    make();
    if (c.count > 0) openWith({{DATATYPE_AUDIO, 0, 0}, {DATATYPE_AUDIO, 0, 1}}, c.count);
    journal.entries.clear();
    clearCalls();
    HostEvent event{};
    event.type = EVENT_PIN_STATUS;
    event.value = STATUS_RUNNING;
    event.indexOrWord = c.index;
    sendEvent(event);
    EXPECT_TRUE(journal.entries.empty()) << ::testing::PrintToString(journal.entries);
    EXPECT_TRUE(host->calls.empty());
    for (int32_t i = 0; i < module->pinCount(); ++i)
      EXPECT_EQ(module->pinTable[i].status, STATUS_STOPPED) << i;
  }
}

std::vector<std::size_t> refusedRequests;

bool refuseAll(std::size_t bytes) {
  refusedRequests.push_back(bytes);
  return false;
}

// Refuses every allocation while it lives.
struct RefusingAllocations {
  RefusingAllocations() {
    refusedRequests.clear();
    se::setAllocationFilter(&refuseAll);
  }
  ~RefusingAllocations() { se::setAllocationFilter(nullptr); }
};

TEST_F(PinTable, TableThatCannotBeAllocatedLeavesAWorkingModuleWithoutPins) {
  make();
  module->setPins(sixPins);
  host->pinCount = 6;
  {
    RefusingAllocations refusing;
    host->open();
  }
  ASSERT_EQ(refusedRequests.size(), 1u);
  EXPECT_GE(refusedRequests[0], 6 * sizeof(SEPin));
  EXPECT_EQ(module->pinTable, nullptr);
  EXPECT_EQ(module->pinCount(), 0);
  EXPECT_EQ(module->pinQueries, (std::vector<int32_t>{0, -1}));

  journal.entries.clear();
  HostEvent event{};
  event.type = EVENT_PIN_STATUS;
  event.value = STATUS_RUNNING;
  sendEvent(event);
  EXPECT_TRUE(journal.entries.empty());
  EXPECT_EQ(module->getPin(0), nullptr);

  host->setBlockSize(128);
  EXPECT_EQ(module->getBlockSize(), 128);
  inHostCall([](TestModule& m) { m.setProcessRoutine(recordBlockRoutine()); });
  host->process(0, 8);
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"setBlockSize(128)", "recordBlock(0, 8)"}));
  closeModule();
}

} // namespace
} // namespace coretest
