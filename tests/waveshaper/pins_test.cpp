// The waveshaper's pin list as the host reads it, and what open installs.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "waveshaper_host.h"

namespace {

using wave::Routine;

// What the host finds in a record it filled with this byte before asking.
constexpr unsigned char kCallerByte = 0xA5;

// Expected properties of one pin. There is no column for flags and reserved, because the test
// expects both to stay unwritten for every pin.
struct PinRow {
  int32_t index;
  const char* name;
  int32_t direction;
  uint32_t datatype;
  const char* defaultValue;  // null: the field keeps what the caller put there
  const char* datatypeExtra; // likewise
};

// Each index must be below PIN_LIST_SIZE, since TextsOutliveTheInstance uses it to pick from an
// array of that size.
const PinRow kPinRows[] = {
    {PIN_MODE, "Mode", DIRECTION_INPUT, DATATYPE_LIST, "1", "0dB,-6dB"},
    {PIN_INPUT, "Input", DIRECTION_INPUT, DATATYPE_AUDIO, "0", nullptr},
    {PIN_AMOUNT, "Amount", DIRECTION_INPUT, DATATYPE_AUDIO, "0", "9.99,-9.99,9.99,-9.99"},
    {PIN_LEVEL, "Level", DIRECTION_INPUT, DATATYPE_AUDIO, "10", nullptr},
    {PIN_OUT_LEFT, "OutLeft", DIRECTION_OUTPUT, DATATYPE_AUDIO, nullptr, nullptr},
    {PIN_OUT_RIGHT, "OutRight", DIRECTION_OUTPUT, DATATYPE_AUDIO, nullptr, nullptr},
};

// The module's variable that the host is to write for each pin.
void* variableOf(Module& module, int32_t index) {
  // A new row in kPinRows needs a case here as well. Without one the null below is compared with
  // the address the module wrote, and the row fails.
  switch (index) {
  case PIN_MODE: return &module.mode;
  case PIN_INPUT: return &module.inputBuffer;
  case PIN_AMOUNT: return &module.amountBuffer;
  case PIN_LEVEL: return &module.levelBuffer;
  case PIN_OUT_LEFT: return &module.outLeftBuffer;
  case PIN_OUT_RIGHT: return &module.outRightBuffer;
  default: return nullptr;
  }
}

// The filler is non-zero so that a field the module set to null or 0 can be told from one it never
// touched.
PinProperties callerFilled() {
  PinProperties p;
  std::memset(&p, kCallerByte, sizeof p);
  return p;
}

// Looks at raw bytes, so a pointer field still holding the filler is never used as a pointer.
bool keptCallerBytes(const void* field, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(field);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != kCallerByte) return false;
  return true;
}

// The fatal assertion returns from this helper only: a null text ends this one check, and the
// calling test goes on to its next field.
void expectText(const char* actual, const char* expected, const char* field) {
  ASSERT_NE(actual, nullptr) << field;
  EXPECT_STREQ(actual, expected) << field;
}

TEST(PinList, EachPinWritesItsFieldsAndLeavesTheRest) {
  standin::Instance host(standin::factoryOf(standin::ModuleLibrary::linked()));
  ASSERT_TRUE(host.alive());
  Module& module = wave::moduleOf(host);
  for (const PinRow& row : kPinRows) {
    SCOPED_TRACE(row.name);
    PinProperties p = callerFilled();
    ASSERT_TRUE(host.pinProperties(row.index, &p));
    // The address must lie in this very instance's object, because the host writes the pin's value
    // or buffer through it.
    EXPECT_EQ(p.variable, variableOf(module, row.index));
    EXPECT_EQ(p.direction, row.direction);
    EXPECT_EQ(p.datatype, row.datatype);
    expectText(p.name, row.name, "name");
    if (row.defaultValue != nullptr) {
      expectText(p.defaultValue, row.defaultValue, "defaultValue");
    } else {
      EXPECT_TRUE(keptCallerBytes(&p.defaultValue, sizeof p.defaultValue)) << "defaultValue written";
    }
    if (row.datatypeExtra != nullptr) {
      expectText(p.datatypeExtra, row.datatypeExtra, "datatypeExtra");
    } else {
      EXPECT_TRUE(keptCallerBytes(&p.datatypeExtra, sizeof p.datatypeExtra))
          << "datatypeExtra written";
    }
    EXPECT_TRUE(keptCallerBytes(&p.flags, sizeof p.flags)) << "flags written";
    EXPECT_TRUE(keptCallerBytes(&p.reserved, sizeof p.reserved)) << "reserved written";
  }
  // The streamed front() is evaluated only when the expectation fails, and then the list has an
  // entry.
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

TEST(PinList, IndexesOutsideTheListAreRefusedUntouched) {
  standin::Instance host(standin::factoryOf(standin::ModuleLibrary::linked()));
  ASSERT_TRUE(host.alive());
  // 6 is the first index past the end. The negative ones would slip through a check of the upper
  // bound alone, and 256 cut to one byte would pass as pin 0.
  for (int32_t index : {6, 7, -1, -2, 255, 256, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(index);
    PinProperties p = callerFilled();
    EXPECT_FALSE(host.pinProperties(index, &p));
    EXPECT_TRUE(keptCallerBytes(&p, sizeof p)) << "the refused record was written";
  }
  // Counted from 0 until refused, the list has exactly the six pins.
  EXPECT_EQ(host.listPins().size(), static_cast<size_t>(PIN_LIST_SIZE));
}

TEST(PinList, TextsOutliveTheInstance) {
  PinProperties saved[PIN_LIST_SIZE];
  {
    standin::Instance host(standin::factoryOf(standin::ModuleLibrary::linked()));
    for (int32_t i = 0; i < PIN_LIST_SIZE; ++i) {
      // Zeroed instead of filled with the marker, as only the texts are checked here and the null
      // columns are skipped.
      saved[i] = PinProperties{};
      ASSERT_TRUE(host.pinProperties(i, &saved[i]));
    }
  } // closed: the instance is gone, the texts must not be
  for (const PinRow& row : kPinRows) {
    SCOPED_TRACE(row.name);
    const PinProperties& p = saved[row.index];
    expectText(p.name, row.name, "name");
    if (row.defaultValue != nullptr) expectText(p.defaultValue, row.defaultValue, "defaultValue");
    if (row.datatypeExtra != nullptr)
      expectText(p.datatypeExtra, row.datatypeExtra, "datatypeExtra");
  }
}

// Whatever the host put in the Mode variable, open installs the 0dB routine, with one notice.
class OpenInstalls0dB : public ::testing::TestWithParam<int16_t> {};

TEST_P(OpenInstalls0dB, WhateverModeHolds) {
  standin::Instance host(standin::factoryOf(standin::ModuleLibrary::linked()));
  ASSERT_TRUE(host.alive());
  host.connectPins(64, GetParam());
  // Checked before open, so that the change seen afterwards can only come from open itself.
  EXPECT_EQ(wave::installedRoutine(host), Routine::defaultProcess);
  host.open();

  EXPECT_EQ(wave::installedRoutine(host), Routine::process0dB);
  // The whole list is compared, so an extra, missing or reordered call fails. The pin count is
  // asked for first, and the notice follows.
  const std::vector<standin::HostCall> expected = {
      {host.record(), HOST_GET_PIN_COUNT, 0, 0, 0, 0.0f},
      {host.record(), HOST_PROCESS_ROUTINE_CHANGED, 0, 0, 0, 0.0f},
  };
  EXPECT_EQ(host.calls, expected) << standin::describe(host.calls);
  EXPECT_EQ(host.routineChanges, 1);
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

// 0 and 1 are the two entries of the Mode list. The others lie outside it, up to the largest
// int16_t.
INSTANTIATE_TEST_SUITE_P(Modes, OpenInstalls0dB, ::testing::Values(0, 1, 2, -1, 32767));

TEST(Open, WithoutCallbackStillInstalls0dB) {
  standin::Instance host(standin::factoryOf(standin::ModuleLibrary::linked()), false);
  ASSERT_TRUE(host.alive());
  // Mode 1 would select the -6dB routine on a status change with the Input running; open must
  // install 0dB regardless.
  host.connectPins(64, 1);
  host.open();
  EXPECT_EQ(wave::installedRoutine(host), Routine::process0dB);
  EXPECT_TRUE(host.calls.empty()) << standin::describe(host.calls);

  // No notice could come, so the host reads the entry anew and reaches the 0dB routine.
  host.buffer(PIN_INPUT)[3] = 0.5f;
  // Inputs and results are exact binary fractions, which lets the floats be compared for equality.
  host.buffer(PIN_AMOUNT)[3] = 0.5f;
  host.buffer(PIN_LEVEL)[3] = 1.0f;
  // Starts at sample 3 and runs for one sample, the index filled above.
  host.process(3, 1);
  EXPECT_EQ(host.buffer(PIN_OUT_LEFT)[3], 0.75f);
  EXPECT_EQ(host.buffer(PIN_OUT_RIGHT)[3], 0.25f);
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

} // namespace
