// A hundred thousand lives of the real library (create, open, close) must leave the
// process no bigger than it found it. The measure is the process's committed private
// memory, summed over its address space with VirtualQuery: every heap commits from there,
// and the sum does not depend on how Wine or the kernel keep their own counters (under
// Wine, GetProcessMemoryInfo's PrivateUsage stays 0). A companion case proves that the same
// measure, with the same slack, catches a leak of a single small allocation per life.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/entry.h"
#include "host/host_callback.h"
#include "tools/standin_host/standin_host.h"

namespace {

constexpr int kLives = 100000;
constexpr int kWarmUp = 2000;
// Heap bookkeeping may settle by a few pages; a leak of even 16 bytes per life comes to
// well over a megabyte over kLives.
constexpr long long kSlack = 512 * 1024;

long long privateBytes() {
  long long total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* at = nullptr;
  while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
      total += static_cast<long long>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break; // wrapped past the top of the address space
    at = next;
  }
  return total;
}

// Answers the pin count, so that open builds a pin table; nothing else is needed here.
int32_t SE_CALL leanHost(ModuleRecord*, int32_t opcode, int32_t, int32_t, void*, float) {
  return opcode == HOST_GET_PIN_COUNT ? 6 : 0;
}

class Lives : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    library = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &error);
    ASSERT_NE(library.makeModule, nullptr) << error;
  }

  // One life; counts lives that went wrong rather than asserting inside the loop.
  void life() {
    ModuleRecord* r = library.makeModule(0, 1, &leanHost, nullptr);
    if (r == nullptr) {
      ++failures;
      return;
    }
    r->dispatcherEntry(r, OPCODE_OPEN, 0, 0, nullptr, 0.0f);
    if (r->dispatcherEntry(r, OPCODE_CLOSE, 0, 0, nullptr, 0.0f) != 1) ++failures;
  }

  // Growth of private memory over kLives runs of cycle, after a warm-up.
  template <typename Cycle>
  long long growth(Cycle cycle) {
    for (int i = 0; i < kWarmUp; ++i) cycle();
    const long long before = privateBytes();
    for (int i = 0; i < kLives; ++i) cycle();
    const long long after = privateBytes();
    EXPECT_GT(before, 0) << "VirtualQuery found no committed memory";
    return after - before;
  }

  standin::ModuleLibrary library;
  int failures = 0;
};

TEST_F(Lives, HundredThousandLivesLeaveNoMemoryBehind) {
  const long long grown = growth([this] { life(); });
  EXPECT_EQ(failures, 0);
  EXPECT_LT(grown, kSlack) << "private memory grew by " << grown << " bytes over " << kLives
                           << " lives";
}

TEST_F(Lives, TheMeasureCatchesOneSmallLeakPerLife) {
  std::vector<void*> leaked;
  leaked.reserve(kLives + kWarmUp);
  const long long grown = growth([&] {
    life();
    leaked.push_back(std::malloc(16));
  });
  for (void* p : leaked) std::free(p);
  EXPECT_EQ(failures, 0);
  EXPECT_GT(grown, kSlack) << "a leak of 16 bytes per life went unseen: " << grown << " bytes";
}

} // namespace
