// processStatic's countdown: it falls by each block's count, and from the call in which it
// reaches zero on, every call ends with one HOST_SLEEP.
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "waveshaper_host.h"

namespace {

using standin::HostCall;
using wave::Routine;

struct Block {
  int32_t count;
  int32_t left; // staticSamplesLeft after the call
  bool sleeps;  // the call ends with HOST_SLEEP
};

struct CountdownCase {
  const char* name;
  int32_t blockSize; // where the status change starts the countdown
  std::vector<Block> blocks;
  // Set on the object after the status change: some 2^31 samples without a change take
  // the countdown there, too many to run.
  std::optional<int32_t> startAt = std::nullopt;
};

void PrintTo(const CountdownCase& c, std::ostream* out) { *out << c.name; }

const CountdownCase kCountdownCases[] = {
    {"Blocks1024", 1024, {{1024, 0, true}, {1024, -1024, true}, {1024, -2048, true}}},
    {"Blocks600", 1024, {{600, 424, false}, {600, -176, true}, {600, -776, true}, {600, -1376, true}}},
    {"EmptyBlockBeforeDue", 1024, {{0, 1024, false}, {1000, 24, false}, {0, 24, false}}},
    {"EmptyBlocksOnceDue", 1024, {{1024, 0, true}, {0, 0, true}, {0, 0, true}}},
    {"SmallBlocks", 256, {{100, 156, false}, {100, 56, false}, {56, 0, true}, {1, -1, true}}},
    {"OddSizes", 10, {{3, 7, false}, {7, 0, true}, {1, -1, true}}},
    {"BlockSizeZero", 0, {{0, 0, true}, {5, -5, true}}},
    // Nothing is written for a negative count, but it is subtracted like any other.
    {"NegativeCount", 16, {{-4, 20, false}, {20, 0, true}}},
    // Near the smallest 32-bit value it stops there instead of wrapping round to a large
    // positive count, and the requests keep coming; negative counts stop at the largest.
    {"StopsAtTheFloor", 1024, {{100, INT32_MIN, true}, {600, INT32_MIN, true}, {0, INT32_MIN, true}},
     INT32_MIN + 100},
    {"JumpsToTheFloor", 1024, {{600, INT32_MIN, true}, {1, INT32_MIN, true}}, INT32_MIN + 100},
    {"StopsAtTheCeiling", 1024, {{-5, INT32_MAX, false}, {-1, INT32_MAX, false}}, INT32_MAX - 2},
    {"MostNegativeCount", 1024, {{INT32_MIN, 0, true}, {INT32_MIN, INT32_MAX, false}}, INT32_MIN},
};

class Countdown : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(Countdown, SleepsFromTheCallThatReachesZero) {
  const CountdownCase& c = GetParam();
  wave::OpenedModule opened(1024);
  standin::Instance& host = opened.host;
  host.setBlockSize(c.blockSize);
  wave::install(host, Routine::processStatic);
  Module& module = wave::moduleOf(host);
  EXPECT_EQ(module.staticSamplesLeft, c.blockSize);
  if (c.startAt) module.staticSamplesLeft = *c.startAt;

  const HostCall sleep = {host.record(), HOST_SLEEP, 0, 0, 0, 0.0f};
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    const Block& block = c.blocks[i];
    SCOPED_TRACE("call " + std::to_string(i + 1) + " of " + std::to_string(block.count));
    host.calls.clear();
    host.process(0, block.count);
    EXPECT_EQ(module.staticSamplesLeft, block.left);
    EXPECT_EQ(host.calls, block.sleeps ? std::vector<HostCall>{sleep} : std::vector<HostCall>{})
        << standin::describe(host.calls);
    EXPECT_EQ(wave::installedRoutine(host), Routine::processStatic);
  }
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Table, Countdown, ::testing::ValuesIn(kCountdownCases),
                         [](const ::testing::TestParamInfo<CountdownCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Countdown, AStatusChangeWhileStaticStartsItAgain) {
  wave::OpenedModule opened(1024);
  standin::Instance& host = opened.host;
  wave::install(host, Routine::processStatic);
  Module& module = wave::moduleOf(host);
  host.process(0, 1000);
  host.process(0, 1000);
  EXPECT_EQ(host.sleepRequests, 1);
  host.sendStatus(PIN_LEVEL, STATUS_RUNNING);
  EXPECT_EQ(module.staticSamplesLeft, 1024);
  host.process(0, 1000);
  EXPECT_EQ(host.sleepRequests, 1); // 24 left: not yet
  host.process(0, 24);
  EXPECT_EQ(host.sleepRequests, 2);
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

} // namespace
