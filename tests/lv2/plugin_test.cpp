// The plugin through lilv, in process: every output sample against the plain reference of
// the curve fed control + CV, summed here in float, over block lengths, shared buffers,
// silent and streaming CV; zero-length runs; the caller's floating-point state; and no
// allocation in run.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "lv2_host.h"
#include "tests/support/fp_state.h"
#include "tests/support/reference.h"

// Allocation calls from anywhere in the process, the plugin's included, counted while
// `counting` is set.
namespace {
bool counting = false;
int allocations = 0;
} // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t size) {
  if (counting) ++allocations;
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  if (counting) ++allocations;
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  if (counting) ++allocations;
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** p, size_t alignment, size_t size) {
  *p = memalign(alignment, size);
  return *p != nullptr ? 0 : 12;
}
}

namespace {

using lv2host::Host;
using lv2host::Job;
using lv2host::Outputs;
using lv2host::Sharing;

const std::string bundle = OMBRELUNE_LV2_BUNDLE;
constexpr float negativeZero = -0.0f;

// Input: full scale and beyond, zeros of both signs, subnormals, then noise.
std::vector<float> makeInput(size_t n) {
  std::vector<float> v = {0.0f, negativeZero, 1.0f, -1.0f, 0.5f, -0.5f, 4.0f, -4.0f,
                          std::numeric_limits<float>::denorm_min(), -1e-40f, 1e-30f};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.5f, 1.5f);
  while (v.size() < n) v.push_back(d(rng));
  return v;
}

// A CV signal that streams, with stretches of +0.0, of -0.0 and of both mixed, each longer
// than two of the plugin's 1024-sample stretches, so whole stretches of every block
// length fall silent and streaming resumes after each.
std::vector<float> makeCv(size_t n, float spread, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-spread, spread);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t segment = (i / 2500) % 5;
    if (segment == 1) v[i] = 0.0f;
    else if (segment == 2) v[i] = negativeZero;
    else if (segment == 3) v[i] = (i % 3 == 0) ? negativeZero : 0.0f;
    else v[i] = d(rng);
  }
  return v;
}

reference::Formula formulaOfMode(float mode) {
  return mode >= 0.5f ? reference::Formula::minus6Db : reference::Formula::zeroDb;
}

// The first index where the plugin's outputs differ in bits from the reference, or -1.
long firstMismatch(const Job& job, const Outputs& out) {
  for (size_t i = 0; i < job.input.size(); ++i) {
    const float a = job.amount + (job.amountCv.empty() ? 0.0f : job.amountCv[i]);
    const float l = job.level + (job.levelCv.empty() ? 0.0f : job.levelCv[i]);
    const reference::Pair want = reference::shape(formulaOfMode(job.mode), job.input[i], a, l);
    if (support::bitsOf(out.left[i]) != support::bitsOf(want.left) ||
        support::bitsOf(out.right[i]) != support::bitsOf(want.right))
      return static_cast<long>(i);
  }
  return -1;
}

std::string describe(const Job& job, long index, const Outputs& out) {
  char text[256];
  std::snprintf(text, sizeof text, "amount %g level %g mode %g, first mismatch at %ld (left %a right %a)",
                job.amount, job.level, job.mode, index, index >= 0 ? out.left[index] : 0.0f,
                index >= 0 ? out.right[index] : 0.0f);
  return text;
}

struct CvCase {
  const char* name;
  bool connected;
  int kind; // 0 streaming with silent stretches, 1 all +0.0, 2 all -0.0, 3 spikes
};

// Silence but for the first and the last sample of each of the plugin's 1024-sample
// stretches, then for the last of each 7-sample block: a CV that differs only at a
// stretch's edge is not constant.
std::vector<float> makeSpikes(size_t n, float height) {
  std::vector<float> v(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const bool edge = i < 6144 ? (i % 1024 == 0 || i % 1024 == 1023) : i % 7 == 6;
    if (edge) v[i] = height;
  }
  return v;
}

struct BlockCase {
  const char* name;
  std::vector<uint32_t> blocks;
};

TEST(Lv2Plugin, EverySampleIsTheCurveOfControlPlusCv) {
  const size_t n = 12500;
  const std::vector<float> input = makeInput(n);
  const CvCase cvCases[] = {
      {"streaming", true, 0}, {"all +0.0", true, 1}, {"all -0.0", true, 2}, {"spikes", true, 3}, {"unconnected", false, 0}};
  const BlockCase blockCases[] = {
      {"4096", {4096}}, {"1", {1}}, {"7", {7}}, {"0 between 1, 7 and 4096", {0, 1, 0, 7, 0, 4096}}, {"5000", {5000}}};
  const Sharing sharings[] = {Sharing::none, Sharing::inputIsOutLeft, Sharing::inputIsOutRight, Sharing::cvIsOutputs};
  // Controls: -0.0 shows in the outputs' signs through Level only; 0.5 + CV reaches 1.
  const float controls[][2] = {{0.0f, 1.0f}, {negativeZero, negativeZero}, {0.25f, -2.5f}, {-0.5f, 0.0f}};

  Host host(bundle);
  for (const CvCase& cv : cvCases) {
    for (const BlockCase& blocks : blockCases) {
      for (Sharing sharing : sharings) {
        for (const auto& control : controls) {
          for (float mode : {0.0f, 1.0f}) {
            Job job;
            job.input = input;
            if (cv.connected) {
              if (cv.kind == 0) {
                job.amountCv = makeCv(n, 0.5f, 11);
                job.levelCv = makeCv(n, 3.0f, 12);
              } else if (cv.kind == 3) {
                job.amountCv = makeSpikes(n, 0.25f);
                job.levelCv = makeSpikes(n, 2.0f);
              } else {
                job.amountCv.assign(n, cv.kind == 1 ? 0.0f : negativeZero);
                job.levelCv.assign(n, cv.kind == 1 ? 0.0f : negativeZero);
              }
            }
            job.amount = control[0];
            job.level = control[1];
            job.mode = mode;
            job.blocks = blocks.blocks;
            job.sharing = sharing;
            const Outputs out = host.render(job);
            const long bad = firstMismatch(job, out);
            ASSERT_EQ(bad, -1) << "CV " << cv.name << ", blocks " << blocks.name << ", sharing "
                               << static_cast<int>(sharing) << ": " << describe(job, bad, out);
          }
        }
      }
    }
  }
}

// A held sum must follow the control from one run to the next, in either instance.
TEST(Lv2Plugin, ControlsTakeEffectAtTheNextRun) {
  Host first(bundle), second(bundle);
  const std::vector<float> input = makeInput(64);
  const std::vector<float> silence(64, 0.0f);
  const float settings[][2] = {{0.1f, 1.0f}, {0.1f, 1.0f}, {-0.7f, 1.0f}, {-0.7f, 3.0f}, {0.0f, negativeZero}};
  for (Host* host : {&first, &second}) {
    for (const auto& setting : settings) {
      float amount = setting[0], level = setting[1], mode = 0.0f;
      std::vector<float> left(64), right(64);
      host->connect("amount", &amount);
      host->connect("level", &level);
      host->connect("mode", &mode);
      host->connect("input", const_cast<float*>(input.data()));
      host->connect("amount_cv", const_cast<float*>(silence.data()));
      host->connect("level_cv", const_cast<float*>(silence.data()));
      host->connect("out_left", left.data());
      host->connect("out_right", right.data());
      host->run(64);
      for (size_t i = 0; i < 64; ++i) {
        const reference::Pair want =
            reference::shape(reference::Formula::zeroDb, input[i], amount + 0.0f, level + 0.0f);
        ASSERT_EQ(support::bitsOf(left[i]), support::bitsOf(want.left)) << "amount " << amount << " at " << i;
        ASSERT_EQ(support::bitsOf(right[i]), support::bitsOf(want.right)) << "amount " << amount << " at " << i;
      }
    }
  }
}

// Mode is an integer port, but hosts may write any float: the nearest entry counts.
TEST(Lv2Plugin, ModeValuesSelectTheNearestEntry) {
  const struct {
    float mode;
    reference::Formula formula;
  } cases[] = {{0.0f, reference::Formula::zeroDb},   {1.0f, reference::Formula::minus6Db},
               {0.49f, reference::Formula::zeroDb},  {0.5f, reference::Formula::minus6Db},
               {-3.0f, reference::Formula::zeroDb},  {7.0f, reference::Formula::minus6Db},
               {std::nanf(""), reference::Formula::zeroDb}};
  Host host(bundle);
  for (const auto& c : cases) {
    Job job;
    job.input = makeInput(300);
    job.amount = 0.6f;
    job.mode = c.mode;
    const Outputs out = host.render(job);
    for (size_t i = 0; i < job.input.size(); ++i) {
      const reference::Pair want = reference::shape(c.formula, job.input[i], 0.6f, 1.0f);
      ASSERT_EQ(support::bitsOf(out.left[i]), support::bitsOf(want.left)) << "mode " << c.mode << " at " << i;
      ASSERT_EQ(support::bitsOf(out.right[i]), support::bitsOf(want.right)) << "mode " << c.mode << " at " << i;
    }
  }
}

TEST(Lv2Plugin, ZeroLengthRunTouchesNoBuffer) {
  Host host(bundle);
  const uint32_t sentinel = 0x7FC0BEEF;
  float buffers[5][16];
  for (auto& b : buffers)
    for (float& s : b) std::memcpy(&s, &sentinel, sizeof s);
  float amount = 0.3f, level = 2.0f, mode = 1.0f;
  host.connect("amount", &amount);
  host.connect("level", &level);
  host.connect("mode", &mode);
  const char* ports[] = {"input", "out_left", "out_right", "amount_cv", "level_cv"};
  for (int p = 0; p < 5; ++p) host.connect(ports[p], buffers[p]);
  host.run(0);
  for (int p = 0; p < 5; ++p)
    for (float s : buffers[p]) ASSERT_EQ(support::bitsOf(s), sentinel) << ports[p];
}

struct FpState {
  uint16_t x87Control;
  uint32_t mxcsr;
};

FpState currentFpState() {
  FpState state;
  __asm__ volatile("fnstcw %0" : "=m"(state.x87Control) : : "memory");
  state.mxcsr = _mm_getcsr();
  return state;
}

void setFpState(uint16_t x87Control, uint32_t mxcsr) {
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(x87Control) : "memory");
  _mm_setcsr(mxcsr);
}

// What hosts leave the floating-point unit in when they call run.
struct CallerState {
  const char* name;
  uint16_t x87Control;
  uint32_t mxcsr;
};
const CallerState callerStates[] = {
    {"flush-to-zero, denormals-are-zero", 0x037F, 0x1F80 | 0x8040},
    {"round toward zero", 0x037F, 0x1F80 | 0x6000},
    {"round up, sticky flags set", 0x037F, 0x1F80 | 0x4000 | 0x003F},
    {"every exception unmasked", 0x037F, 0x0000},
    {"x87 24-bit precision, exceptions unmasked", 0x0040, 0x1F80},
};

// render() with the floating-point unit in the caller's state, then back in defaults; the
// outputs, and the state the plugin found and the one it left.
struct RenderInState {
  Outputs out;
  FpState before, after;
};
template <class Render> RenderInState renderIn(const CallerState& state, const FpState& defaults, Render&& render) {
  RenderInState r;
  setFpState(state.x87Control, state.mxcsr);
  r.before = currentFpState();
  r.out = render();
  r.after = currentFpState();
  setFpState(defaults.x87Control, defaults.mxcsr);
  return r;
}

// The first n samples of both outputs have want's bits.
void assertSameSamples(const Outputs& got, const Outputs& want, size_t n, const char* name) {
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(support::bitsOf(got.left[i]), support::bitsOf(want.left[i])) << name << " at " << i;
    ASSERT_EQ(support::bitsOf(got.right[i]), support::bitsOf(want.right[i])) << name << " at " << i;
  }
}

// Hosts run with flush-to-zero, other rounding, exceptions unmasked, x87 precision cut.
// The outputs are the default state's, nothing traps (an Amount of exactly 1 divides by
// zero), the caller's control bits come back exactly, and its sticky flags still raised,
// with none added that the same render does not raise under the default state.
TEST(Lv2Plugin, CallersFloatingPointStateNeitherMattersNorChanges) {
  const size_t n = 3000;
  Job job;
  job.input = makeInput(n);
  job.amountCv = makeCv(n, 0.5f, 21);
  job.amountCv[100] = 0.5f; // 0.5 + 0.5: Amount 1, the left curve's pole
  job.levelCv = makeCv(n, 2.0f, 22);
  job.amount = 0.5f;
  job.level = 0.5f;
  job.blocks = {0, 7, 1024};
  const FpState defaults = currentFpState();
  for (float mode : {0.0f, 1.0f}) {
    job.mode = mode;
    Host host(bundle);
    Outputs want;
    const uint32_t renderFlags = support::mxcsrFlagsRaisedBy([&] { want = host.render(job); });
    for (const CallerState& state : callerStates) {
      const RenderInState got = renderIn(state, defaults, [&] { return host.render(job); });
      EXPECT_TRUE(support::mxcsrGivenBack(got.before.mxcsr, got.after.mxcsr, renderFlags)) << state.name;
      EXPECT_EQ(got.after.x87Control, got.before.x87Control) << state.name;
      ASSERT_NO_FATAL_FAILURE(assertSameSamples(got.out, want, n, state.name));
    }
  }
}

// The DAW form too, while its ramps and crossfades run: the same samples in every state.
TEST(Lv2Plugin, DawFormIgnoresTheCallersFloatingPointState) {
  lv2host::ControlJob job;
  job.input = makeInput(3000);
  job.controls = {{"amount", 0.5f}, {"gain", -3.0f}, {"invert", 0.0f}, {"mode", 0.0f}, {"enabled", 1.0f}};
  job.changes = {{100, "amount", -0.9f}, {150, "gain", 17.0f}, {700, "mode", 1.0f}, {720, "invert", 1.0f},
                 {1500, "enabled", 0.0f}, {1600, "enabled", 1.0f}};
  job.blocks = {0, 7, 1024};
  Host host(bundle, lv2host::dawFormUri);
  const FpState defaults = currentFpState();
  const Outputs want = host.render(job);
  for (const CallerState& state : callerStates) {
    const RenderInState got = renderIn(state, defaults, [&] { return host.render(job); });
    // The caller's control bits come back exactly and none of its sticky flags is lost.
    constexpr uint32_t flags = 0x003F;
    EXPECT_EQ(got.after.mxcsr & ~flags, got.before.mxcsr & ~flags) << state.name;
    EXPECT_EQ(got.before.mxcsr & flags & ~got.after.mxcsr, 0u) << state.name;
    ASSERT_NO_FATAL_FAILURE(assertSameSamples(got.out, want, job.input.size(), state.name));
  }
}

// Realtime: run allocates nothing, whatever the block length and CV.
TEST(Lv2Plugin, RunAllocatesNothing) {
  Host host(bundle);
  const size_t n = 9000;
  const std::vector<float> input = makeInput(n);
  std::vector<float> cv = makeCv(n, 0.5f, 31), left(n), right(n);
  float amount = 0.2f, level = 1.0f, mode = 0.0f;
  host.connect("amount", &amount);
  host.connect("level", &level);
  host.connect("mode", &mode);
  host.connect("input", const_cast<float*>(input.data()));
  host.connect("amount_cv", cv.data());
  host.connect("level_cv", cv.data());
  host.connect("out_left", left.data());
  host.connect("out_right", right.data());
  allocations = 0;
  counting = true;
  for (uint32_t length : {0u, 1u, 7u, 4096u, 9000u}) host.run(length);
  counting = false;
  EXPECT_EQ(allocations, 0);
  // The counter itself works: lilv allocates when it instantiates.
  counting = true;
  { Host another(bundle); }
  counting = false;
  EXPECT_GT(allocations, 0);
}

// Nor does the DAW form's, steady, ramping, crossfading or bypassed, its meters read as a
// window's host reads them.
TEST(Lv2Plugin, DawFormRunAllocatesNothing) {
  Host host(bundle, lv2host::dawFormUri);
  const size_t n = 9000;
  const std::vector<float> input = makeInput(n);
  std::vector<float> left(n), right(n);
  float controls[5] = {0.2f, 0.0f, 0.0f, 0.0f, 1.0f};
  const char* symbols[5] = {"amount", "gain", "invert", "mode", "enabled"};
  for (int c = 0; c < 5; ++c) host.connect(symbols[c], &controls[c]);
  float peaks[3] = {-100.0f, -100.0f, -100.0f};
  host.connect("peak_input", &peaks[0]);
  host.connect("peak_left", &peaks[1]);
  host.connect("peak_right", &peaks[2]);
  host.connect("input", const_cast<float*>(input.data()));
  host.connect("out_left", left.data());
  host.connect("out_right", right.data());
  allocations = 0;
  counting = true;
  for (uint32_t length : {0u, 1u, 7u, 4096u, 9000u}) {
    for (int c = 0; c < 5; ++c) {
      controls[c] = c == 1 ? -controls[c] - 1.0f : 1.0f - controls[c];
      host.run(length);
    }
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  for (float peak : peaks) EXPECT_GT(peak, -90.0f); // the meters ran
}

} // namespace
