// Hosts that fail the module: memory refused when an instance or its pin table is made, and
// answers outside what a host owes (too few pins counted, events for pins that have no
// entry). The module must answer null or go on without pins, and leak and crash nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "host/allocation.h"
#include "host/se_module_base.h"
#include "waveshaper/module.h"
#include "world.h"

namespace hostile {
namespace {

constexpr int32_t kBlock = 32;

standin::ModuleFactory factory() { return standin::factoryOf(hostileLibrary()); }

// Fills Input, Amount and Level with samples that make both outputs differ from the input.
void fillInputs(standin::Instance& host, float input) {
  for (int32_t i = 0; i < kBlock; ++i) {
    host.buffer(PIN_INPUT)[i] = input;
    host.buffer(PIN_AMOUNT)[i] = 0.5f;
    host.buffer(PIN_LEVEL)[i] = 1.0f;
  }
}

// Both outputs of the block equal the 0dB reference.
::testing::AssertionResult processesZeroDb(standin::Instance& host) {
  std::fill(host.buffer(PIN_OUT_LEFT).begin(), host.buffer(PIN_OUT_LEFT).end(), 9.0f);
  std::fill(host.buffer(PIN_OUT_RIGHT).begin(), host.buffer(PIN_OUT_RIGHT).end(), 9.0f);
  host.process(0, kBlock);
  for (int32_t i = 0; i < kBlock; ++i) {
    const reference::Pair want = reference::shape(Formula::zeroDb, host.buffer(PIN_INPUT)[i], host.buffer(PIN_AMOUNT)[i],
                                            host.buffer(PIN_LEVEL)[i]);
    if (bitsOf(host.buffer(PIN_OUT_LEFT)[i]) != bitsOf(want.left) ||
        bitsOf(host.buffer(PIN_OUT_RIGHT)[i]) != bitsOf(want.right))
      return ::testing::AssertionFailure() << "sample " << i << " differs from the 0dB reference";
  }
  return ::testing::AssertionSuccess();
}

#if !defined(_WIN32)
// Counts the module's allocation requests and refuses the ones chosen.
struct AllocationLog {
  static int requests;
  static int refuseFrom; // requests numbered from 1; this one and later are refused
  static bool filter(std::size_t) { return ++requests < refuseFrom; }
};
int AllocationLog::requests = 0;
int AllocationLog::refuseFrom = INT_MAX;

class AllocationFaults : public ::testing::Test {
protected:
  void SetUp() override {
    AllocationLog::requests = 0;
    AllocationLog::refuseFrom = INT_MAX;
    se::setAllocationFilter(&AllocationLog::filter);
  }
  void TearDown() override { se::setAllocationFilter(nullptr); }
};

TEST_F(AllocationFaults, RefusedInstanceIsNullAndCallsNothing) {
  AllocationLog::refuseFrom = 1;
  standin::Instance host(factory());
  EXPECT_FALSE(host.alive());
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(AllocationLog::requests, 1);
  // Memory back: the next request succeeds.
  AllocationLog::refuseFrom = INT_MAX;
  standin::Instance next(factory());
  EXPECT_TRUE(next.alive());
}

// The n-th open of an instance finds no memory for its table; later opens get it again.
struct RefusedOpen {
  int32_t refusedOpen;  // which open (1, 2, ...) is refused
  int32_t opens;        // how many opens in all
  bool pinsAfterwards;  // whether the last open left a table
};

class RefusedPinTable : public AllocationFaults, public ::testing::WithParamInterface<RefusedOpen> {};

TEST_P(RefusedPinTable, ModuleGoesOnWithoutPinsAndProcesses) {
  const RefusedOpen c = GetParam();
  standin::Instance host(factory());
  ASSERT_TRUE(host.alive());
  host.connectPins(kBlock);
  fillInputs(host, 0.25f);
  for (int32_t n = 1; n <= c.opens; ++n) {
    // Requests so far: the instance, then one table per open before this one.
    AllocationLog::refuseFrom = n == c.refusedOpen ? AllocationLog::requests + 1 : INT_MAX;
    host.open();
  }
  AllocationLog::refuseFrom = INT_MAX;
  EXPECT_EQ(host.routineChanges, 1); // process0dB, at the first open
  host.calls.clear();
  host.sendStatus(PIN_INPUT, STATUS_RUNNING);
  if (c.pinsAfterwards) {
    EXPECT_EQ(host.reportedStatus[PIN_OUT_LEFT], STATUS_RUNNING);
    EXPECT_EQ(host.reportedStatus[PIN_OUT_RIGHT], STATUS_RUNNING);
  } else {
    EXPECT_TRUE(host.calls.empty()) << standin::describe(host.calls);
  }
  EXPECT_TRUE(processesZeroDb(host));
  EXPECT_EQ(host.close(), 1);
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Opens, RefusedPinTable,
                         ::testing::Values(RefusedOpen{1, 1, false}, RefusedOpen{2, 2, false},
                                           RefusedOpen{1, 2, true}, RefusedOpen{2, 3, true}));

// Blocks, status changes and requests take no memory; only making an instance and its
// table do.
TEST_F(AllocationFaults, OnlyCreationAndOpenAllocate) {
  standin::Instance host(factory());
  ASSERT_TRUE(host.alive());
  EXPECT_EQ(AllocationLog::requests, 1);
  host.connectPins(kBlock);
  host.setBlockSize(kBlock);
  host.open();
  EXPECT_EQ(AllocationLog::requests, 2);
  fillInputs(host, 0.0f);
  AllocationLog::refuseFrom = AllocationLog::requests + 1; // anything further is refused
  host.sendStatus(PIN_INPUT, STATUS_STOPPED);
  host.process(0, kBlock);
  host.sendStatus(PIN_INPUT, STATUS_RUNNING);
  host.dispatch(OPCODE_GET_PROCESS_ROUTINE_INFO);
  EXPECT_TRUE(processesZeroDb(host));
  EXPECT_EQ(AllocationLog::requests, 2);
  EXPECT_EQ(host.sleepRequests, 1);
}
#endif

// A host that counts fewer (or more) pins than the list: what one status change on the
// Input (or, without an Input entry, on the Mode) leads to.
struct CountedPins {
  int32_t count;
  bool decides;   // Input has an entry: the status change is acted on
  bool leftTold;  // OutLeft has an entry
  bool rightTold; // OutRight has an entry
};

class FewPinsCounted : public ::testing::TestWithParam<CountedPins> {};

TEST_P(FewPinsCounted, StatusChangeUsesOnlyEntriesThatExist) {
  const CountedPins c = GetParam();
  standin::Instance host(factory());
  ASSERT_TRUE(host.alive());
  host.pinCount = c.count;
  host.connectPins(kBlock);
  host.setBlockSize(kBlock);
  fillInputs(host, 0.25f);
  host.open();
  host.calls.clear();
  // A status for an index the table has, or the Input when it has none.
  host.sendStatus(c.count >= 2 ? PIN_INPUT : PIN_MODE, STATUS_STOPPED);
  EXPECT_EQ(host.reportedStatus[PIN_OUT_LEFT], c.leftTold ? STATUS_STOPPED : -1000);
  EXPECT_EQ(host.reportedStatus[PIN_OUT_RIGHT], c.rightTold ? STATUS_STOPPED : -1000);
  EXPECT_EQ(host.routineChanges, c.decides ? 2 : 1);
  if (!c.decides) {
    EXPECT_TRUE(host.calls.empty()) << standin::describe(host.calls);
  }
  host.process(0, kBlock);
  EXPECT_TRUE(processesZeroDb(host));
  EXPECT_EQ(host.sleepRequests, c.decides ? 2 : 0); // static after the status change
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Counts, FewPinsCounted,
                         ::testing::Values(CountedPins{-2, false, false, false}, CountedPins{0, false, false, false},
                                           CountedPins{1, false, false, false}, CountedPins{2, true, false, false},
                                           CountedPins{4, true, false, false}, CountedPins{5, true, true, false},
                                           CountedPins{6, true, true, true}, CountedPins{12, true, true, true}));

// Status events for indexes without a bound entry change nothing and call nothing, with six
// pins counted and with twelve (entries 6 to 11 stay unbound).
TEST(EventsOutsideTheTable, AreIgnored) {
  for (int32_t count : {6, 12}) {
    for (int32_t index : {-1, 6, 7, 11, 12, 100, INT32_MIN, INT32_MAX}) {
      standin::Instance host(factory());
      ASSERT_TRUE(host.alive());
      host.pinCount = count;
      host.connectPins(kBlock);
      host.open();
      host.calls.clear();
      for (int32_t status : {0, 1, 2, -1})
        host.sendStatus(index, status);
      EXPECT_TRUE(host.calls.empty()) << "count " << count << " index " << index << "\n"
                                      << standin::describe(host.calls);
      EXPECT_EQ(host.routineChanges, 1);
      EXPECT_TRUE(host.violations.empty()) << host.violations.front();
    }
  }
}

} // namespace
} // namespace hostile
