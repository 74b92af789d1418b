// Instances each driven by a thread of its own, processing at once. Every thread waits at a
// start line before its first block, so the first blocks of the program, and with them the
// first choice of kernel, come from all threads together.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "world.h"

namespace hostile {
namespace {

class StartLine {
public:
  explicit StartLine(int parties) : waiting_(parties) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      open_.notify_all();
      return;
    }
    open_.wait(lock, [this] { return waiting_ == 0; });
  }

private:
  std::mutex mutex_;
  std::condition_variable open_;
  int waiting_;
};

TEST(Threads, InstancesOnTheirOwnThreadsMatchTheReference) {
  constexpr int kThreads = 8;
  constexpr int32_t kActions = 300;
  installCrashNote();
  hostileLibrary(); // loaded before any thread starts
  StartLine line(kThreads);
  std::vector<std::unique_ptr<World>> worlds;
  std::vector<std::string> failures(kThreads);
  std::vector<int> started(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    WorldOptions options;
    options.slots = 2;
    // ProcessRoutineInfo is one record for all instances: only the main thread asks for it.
    options.routineRecordChecks = false;
    options.beforeFirstBlock = [&line, &started, t] {
      started[t] = 1;
      line.arriveAndWait();
    };
    worlds.push_back(std::make_unique<World>(options));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint32_t seed = 7000u + static_cast<uint32_t>(t);
      Random random(seed);
      for (int32_t step = 0; step < kActions; ++step) {
        setCrashContext(seed, step + 1);
        const Action action = worlds[t]->generate(random);
        const std::string failure = worlds[t]->execute(action);
        if (!failure.empty()) {
          failures[t] = "thread " + std::to_string(t) + " (seed " + std::to_string(seed) + ", action " +
                        std::to_string(step + 1) + "): " + failure;
          break;
        }
      }
      if (!started[t]) line.arriveAndWait(); // never holds the others back
      setCrashContext(0, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(failures[t].empty()) << failures[t];
    EXPECT_TRUE(started[t]) << "thread " << t << " processed no block";
    EXPECT_EQ(worlds[t]->checkAllRoutineRecords(), "");
    EXPECT_EQ(worlds[t]->closeAll(), "");
  }
}

} // namespace
} // namespace hostile
