// Every vector path interrupted a thousand times in the middle of a stretch, and its outputs
// still the scalar loop's, bit for bit. What an interruption does depends on the system:
//  - natively, a signal whose handler fills every vector register the CPU has (zmm0-7 in
//    32-bit code, zmm0-31 in 64-bit, the mask registers, or the ymm or xmm registers on a CPU
//    without AVX-512) with ones and sets flush-to-zero in MXCSR: the kernel's own registers
//    and MXCSR must come back as they were;
//  - on Windows (Wine), the thread suspended, its whole context read and written back, and
//    resumed; between stretches the thread also takes an access violation that a vectored
//    handler passes over.
// The inputs hold denormals, so an MXCSR that came back changed would show in the outputs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include "waveshaper/kernels.h"

namespace {

using kernels::Formula;
using kernels::Path;
using kernels::Stretch;

constexpr int32_t kSamples = 16387; // long enough to be caught in the middle, and an odd tail
constexpr int kInterruptions = 1000;

struct Case {
  Formula formula;
  bool constantAmount;
  std::vector<float> input, amount, level, wantLeft, wantRight;
};

std::vector<Case> makeCases() {
  std::vector<Case> cases;
  for (Formula formula : {Formula::zeroDb, Formula::minus6Db}) {
    for (bool constant : {false, true}) {
      Case c{formula, constant, {}, {}, {}, {}, {}};
      std::mt19937 rng(static_cast<uint32_t>(cases.size()) * 31u + 5u);
      std::uniform_real_distribution<float> signal(-1.5f, 1.5f), amount(-0.95f, 0.95f), level(-2.0f, 2.0f);
      const float knob = amount(rng);
      for (int32_t i = 0; i < kSamples; ++i) {
        // Every fifth Input a denormal, whose output flush-to-zero would change.
        c.input.push_back(i % 5 == 0 ? signal(rng) * 1e-39f : signal(rng));
        c.amount.push_back(constant ? knob : amount(rng));
        c.level.push_back(level(rng));
      }
      c.wantLeft.resize(kSamples);
      c.wantRight.resize(kSamples);
      kernels::shapeScalar(formula, Stretch{c.input.data(), c.amount.data(), c.level.data(), c.wantLeft.data(),
                                            c.wantRight.data(), kSamples});
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

std::atomic<int> inKernel{0};
std::atomic<int> delivered{0};
std::atomic<int> caughtInKernel{0};

#if !defined(_WIN32)

// The handler's register fill, by what the CPU has. The registers are declared clobbered,
// so the handler's own code keeps nothing in them.
__attribute__((target("avx512f"))) void fillZmm() {
  __asm__ volatile("vpternlogd $0xff, %%zmm0, %%zmm0, %%zmm0\n\t"
                   "vmovdqa64 %%zmm0, %%zmm1\n\tvmovdqa64 %%zmm0, %%zmm2\n\tvmovdqa64 %%zmm0, %%zmm3\n\t"
                   "vmovdqa64 %%zmm0, %%zmm4\n\tvmovdqa64 %%zmm0, %%zmm5\n\tvmovdqa64 %%zmm0, %%zmm6\n\t"
                   "vmovdqa64 %%zmm0, %%zmm7\n\t"
                   "kxnorw %%k0, %%k0, %%k1\n\tkxnorw %%k0, %%k0, %%k2\n\tkxnorw %%k0, %%k0, %%k3\n\t"
                   "kxnorw %%k0, %%k0, %%k4\n\tkxnorw %%k0, %%k0, %%k5\n\tkxnorw %%k0, %%k0, %%k6\n\t"
                   "kxnorw %%k0, %%k0, %%k7"
                   ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "k1", "k2", "k3", "k4",
                       "k5", "k6", "k7");
#if defined(__x86_64__)
  __asm__ volatile("vmovdqa64 %%zmm0, %%zmm8\n\tvmovdqa64 %%zmm0, %%zmm9\n\tvmovdqa64 %%zmm0, %%zmm10\n\t"
                   "vmovdqa64 %%zmm0, %%zmm11\n\tvmovdqa64 %%zmm0, %%zmm12\n\tvmovdqa64 %%zmm0, %%zmm13\n\t"
                   "vmovdqa64 %%zmm0, %%zmm14\n\tvmovdqa64 %%zmm0, %%zmm15\n\tvmovdqa64 %%zmm0, %%zmm16\n\t"
                   "vmovdqa64 %%zmm0, %%zmm17\n\tvmovdqa64 %%zmm0, %%zmm18\n\tvmovdqa64 %%zmm0, %%zmm19\n\t"
                   "vmovdqa64 %%zmm0, %%zmm20\n\tvmovdqa64 %%zmm0, %%zmm21\n\tvmovdqa64 %%zmm0, %%zmm22\n\t"
                   "vmovdqa64 %%zmm0, %%zmm23\n\tvmovdqa64 %%zmm0, %%zmm24\n\tvmovdqa64 %%zmm0, %%zmm25\n\t"
                   "vmovdqa64 %%zmm0, %%zmm26\n\tvmovdqa64 %%zmm0, %%zmm27\n\tvmovdqa64 %%zmm0, %%zmm28\n\t"
                   "vmovdqa64 %%zmm0, %%zmm29\n\tvmovdqa64 %%zmm0, %%zmm30\n\tvmovdqa64 %%zmm0, %%zmm31"
                   ::: "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17",
                       "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
                       "xmm28", "xmm29", "xmm30", "xmm31");
#endif
}

__attribute__((target("avx"))) void fillYmm() {
  __asm__ volatile("vcmptrueps %%ymm0, %%ymm0, %%ymm0\n\t"
                   "vmovaps %%ymm0, %%ymm1\n\tvmovaps %%ymm0, %%ymm2\n\tvmovaps %%ymm0, %%ymm3\n\t"
                   "vmovaps %%ymm0, %%ymm4\n\tvmovaps %%ymm0, %%ymm5\n\tvmovaps %%ymm0, %%ymm6\n\t"
                   "vmovaps %%ymm0, %%ymm7"
                   ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#if defined(__x86_64__)
  __asm__ volatile("vmovaps %%ymm0, %%ymm8\n\tvmovaps %%ymm0, %%ymm9\n\tvmovaps %%ymm0, %%ymm10\n\t"
                   "vmovaps %%ymm0, %%ymm11\n\tvmovaps %%ymm0, %%ymm12\n\tvmovaps %%ymm0, %%ymm13\n\t"
                   "vmovaps %%ymm0, %%ymm14\n\tvmovaps %%ymm0, %%ymm15"
                   ::: "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

void fillXmm() {
  __asm__ volatile("pcmpeqd %%xmm0, %%xmm0\n\tmovdqa %%xmm0, %%xmm1\n\tmovdqa %%xmm0, %%xmm2\n\t"
                   "movdqa %%xmm0, %%xmm3\n\tmovdqa %%xmm0, %%xmm4\n\tmovdqa %%xmm0, %%xmm5\n\t"
                   "movdqa %%xmm0, %%xmm6\n\tmovdqa %%xmm0, %%xmm7"
                   ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}

void (*fillRegisters)() = fillXmm;

void onSignal(int) {
  if (inKernel.load(std::memory_order_relaxed)) caughtInKernel.fetch_add(1, std::memory_order_relaxed);
  fillRegisters();
  const uint32_t flushToZero = 0x9FC0;
  __asm__ volatile("ldmxcsr %0" : : "m"(flushToZero));
  delivered.fetch_add(1, std::memory_order_release);
}

// Interrupts the thread until it has been caught in a kernel often enough, one signal at a
// time; false if the thread stopped first.
bool interrupt(std::thread& worker, const std::atomic<int>& running) {
  const pthread_t thread = worker.native_handle();
  while (caughtInKernel.load() < kInterruptions) {
    if (!running.load()) return false;
    if (!inKernel.load()) continue;
    const int before = delivered.load(std::memory_order_acquire);
    if (pthread_kill(thread, SIGUSR2) != 0) return false;
    while (delivered.load(std::memory_order_acquire) == before)
      if (!running.load()) return false;
  }
  return true;
}

void betweenStretches() {}

struct Interruptions {
  Interruptions() {
    if (kernels::available(Path::avx512)) {
      fillRegisters = fillZmm;
    } else if (kernels::available(Path::avx)) {
      fillRegisters = fillYmm;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, &previous);
  }
  ~Interruptions() { sigaction(SIGUSR2, &previous, nullptr); }
  struct sigaction previous {};
};

#else

// A read of this address faults; the handler passes over the two-byte instruction.
LONG CALLBACK passOverTheFault(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
      e->ExceptionRecord->ExceptionInformation[1] != 0x10)
    return EXCEPTION_CONTINUE_SEARCH;
  e->ContextRecord->Eip += 2;
  return EXCEPTION_CONTINUE_EXECUTION;
}

std::atomic<int> faultsPassed{0};

void betweenStretches() {
  uintptr_t address = 0x10;
  __asm__ volatile("movl (%0), %0" : "+r"(address)::"memory"); // 8b /r: two bytes for a register
  faultsPassed.fetch_add(1);
}

bool interrupt(std::thread& worker, const std::atomic<int>& running) {
  HANDLE real = nullptr;
  // A handle of its own with the rights it needs, from the one the thread library keeps.
  if (!DuplicateHandle(GetCurrentProcess(), pthread_gethandle(worker.native_handle()), GetCurrentProcess(), &real,
                       THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, 0))
    return false;
  bool ok = true;
  while (ok && caughtInKernel.load() < kInterruptions) {
    if (!running.load()) {
      ok = false;
      break;
    }
    if (!inKernel.load()) continue;
    if (SuspendThread(real) == static_cast<DWORD>(-1)) {
      ok = false;
      break;
    }
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_FULL | CONTEXT_FLOATING_POINT | CONTEXT_EXTENDED_REGISTERS;
    if (GetThreadContext(real, &context)) {
      if (inKernel.load()) caughtInKernel.fetch_add(1);
      if (!SetThreadContext(real, &context)) ok = false;
    } else {
      ok = false;
    }
    delivered.fetch_add(1);
    ResumeThread(real);
  }
  CloseHandle(real);
  return ok;
}

struct Interruptions {
  Interruptions() : handler(AddVectoredExceptionHandler(1, passOverTheFault)) {}
  ~Interruptions() { RemoveVectoredExceptionHandler(handler); }
  void* handler;
};

#endif

class InterruptedPaths : public ::testing::TestWithParam<Path> {};

TEST_P(InterruptedPaths, OutputsAreTheScalarLoopsBitForBit) {
  const Path path = GetParam();
  if (!kernels::available(path))
    GTEST_SKIP() << "this CPU (or its operating system) lacks " << kernels::nameOf(path)
                 << ", so that path cannot run here";
  const std::vector<Case> cases = makeCases();
  const Interruptions interruptions;
  inKernel = 0;
  delivered = 0;
  caughtInKernel = 0;
#if defined(_WIN32)
  faultsPassed = 0;
#endif
  std::atomic<int> running{1}, stop{0};
  std::string failure;
  int stretches = 0;
  std::thread worker([&] {
    std::vector<float> left(kSamples), right(kSamples);
    for (size_t k = 0; !stop.load() && failure.empty(); ++k) {
      const Case& c = cases[k % cases.size()];
      const Stretch stretch{c.input.data(), c.amount.data(), c.level.data(), left.data(), right.data(), kSamples};
      inKernel.store(1);
      kernels::shapeWith(path, c.formula, stretch);
      inKernel.store(0);
      betweenStretches();
      ++stretches;
      for (int32_t i = 0; i < kSamples && failure.empty(); ++i) {
        if (std::memcmp(&left[i], &c.wantLeft[i], sizeof(float)) != 0 ||
            std::memcmp(&right[i], &c.wantRight[i], sizeof(float)) != 0)
          failure = std::string(c.formula == Formula::zeroDb ? "0dB" : "-6dB") +
                    (c.constantAmount ? ", constant" : ", streaming") + " Amount: sample " + std::to_string(i) +
                    " differs from the scalar loop's";
      }
    }
    running.store(0);
  });
  const bool interrupted = interrupt(worker, running);
  stop.store(1);
  worker.join();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(interrupted) << "the interruptions could not be made: " << caughtInKernel.load() << " caught in a kernel";
  EXPECT_GE(caughtInKernel.load(), kInterruptions);
  EXPECT_GT(stretches, 0);
#if defined(_WIN32)
  EXPECT_EQ(faultsPassed.load(), stretches) << "an access violation between stretches was not passed over";
#endif
  std::printf("%s: %d interruptions, %d in a kernel, over %d stretches\n", kernels::nameOf(path), delivered.load(),
              caughtInKernel.load(), stretches);
}

INSTANTIATE_TEST_SUITE_P(, InterruptedPaths, ::testing::Values(Path::sse2, Path::avx, Path::avx512),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(kernels::nameOf(info.param)); });

} // namespace
