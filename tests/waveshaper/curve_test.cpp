// The curve as the host sees it in the output buffers: every routine against the plain
// reference, bit for bit, over stretches of many offsets and lengths, with the samples
// around each stretch untouched and with outputs sharing the inputs' buffers.
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "waveshaper_host.h"

namespace {

using wave::Outputs;
using wave::Routine;

constexpr int32_t kLength = 700;
// Written into output buffers before a block, to see where a routine wrote.
using support::kGuardBits;
using support::kRoutines;
using support::RoutineCase;

const float kInf = std::numeric_limits<float>::infinity();
const float kDenormal = std::numeric_limits<float>::denorm_min();

// How Amount runs over a stretch; the kernels may take a constant Amount apart.
enum class AmountKind { streaming, constant, constantButOne };

// Seeded signals over every sample of the three input buffers: Input in [-2, 2], Amount in
// [-3, 3] (past both poles), Level in [-20, 20], with exact values mixed in. A constant
// Amount takes one of the exact values over the whole stretch; constantButOne then
// changes one sample of it.
void fillSignals(standin::Instance& host, uint32_t seed, AmountKind kind, int32_t start,
                 int32_t count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> input(-2.0f, 2.0f);
  std::uniform_real_distribution<float> amount(-3.0f, 3.0f);
  std::uniform_real_distribution<float> level(-20.0f, 20.0f);
  std::uniform_int_distribution<int> pick(0, 15);
  const float exactInputs[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, kDenormal};
  const float exactAmounts[] = {1.0f, -1.0f, 0.0f, -0.0f, 0.5f, -0.5f, 3.0f, -3.0f};
  const float exactLevels[] = {0.0f, 1.0f, -1.0f, 20.0f};
  std::vector<float>& x = host.buffer(PIN_INPUT);
  std::vector<float>& a = host.buffer(PIN_AMOUNT);
  std::vector<float>& l = host.buffer(PIN_LEVEL);
  for (int32_t i = 0; i < kLength; ++i) {
    const int roll = pick(random);
    x[i] = roll == 0 ? exactInputs[pick(random) % 8] : input(random);
    a[i] = roll == 1 ? exactAmounts[pick(random) % 8] : amount(random);
    l[i] = roll == 2 ? exactLevels[pick(random) % 4] : level(random);
  }
  if (kind == AmountKind::streaming || count <= 0) return;
  const float constant = exactAmounts[seed % 8];
  for (int32_t i = start; i < start + count; ++i) a[i] = constant;
  if (kind == AmountKind::constantButOne) {
    // The last sample, the second or one in the middle: wherever a scan may stop short.
    const int32_t offsets[] = {count - 1, count > 1 ? 1 : 0, count / 2};
    a[start + offsets[seed % 3]] = amount(random);
  }
}

void fillGuards(std::vector<float>& buffer) {
  for (float& sample : buffer) sample = support::floatOf(kGuardBits);
}

// The five buffers as they must look after a block: the originals, with the reference
// stored at each index of the stretch in the module's order, OutLeft first.
struct Image {
  std::array<std::vector<float>, PIN_LIST_SIZE> buffers;
  std::array<std::vector<char>, PIN_LIST_SIZE> computed; // a NaN there may have any payload
};

Image expectedImage(standin::Instance& host, Routine routine, int32_t start, int32_t count,
                    int32_t leftTarget, int32_t rightTarget) {
  Image image;
  for (int32_t pin = PIN_INPUT; pin < PIN_LIST_SIZE; ++pin) {
    image.buffers[pin] = host.buffer(pin);
    image.computed[pin].assign(kLength, 0);
  }
  const std::vector<float> x = host.buffer(PIN_INPUT);
  const std::vector<float> a = host.buffer(PIN_AMOUNT);
  const std::vector<float> l = host.buffer(PIN_LEVEL);
  for (int32_t i = start; count > 0 && i < start + count; ++i) {
    const Outputs out = wave::reference(routine, x[i], a[i], l[i]);
    image.buffers[leftTarget][i] = out.left;
    image.computed[leftTarget][i] = 1;
    image.buffers[rightTarget][i] = out.right;
    image.computed[rightTarget][i] = 1;
  }
  return image;
}

// Reports the first few differing samples of every buffer.
void expectImage(standin::Instance& host, const Image& image) {
  static const char* const names[] = {"Mode", "Input", "Amount", "Level", "OutLeft", "OutRight"};
  for (int32_t pin = PIN_INPUT; pin < PIN_LIST_SIZE; ++pin) {
    const std::vector<float>& actual = host.buffer(pin);
    int reported = 0;
    for (int32_t i = 0; i < kLength && reported < 4; ++i) {
      const float want = image.buffers[pin][i];
      const bool same = image.computed[pin][i] ? support::sameSample(want, actual[i])
                                               : support::bitsOf(actual[i]) == support::bitsOf(want);
      if (!same) {
        ++reported;
        ADD_FAILURE() << names[pin] << "[" << i << "] is " << actual[i] << " (bits 0x"
                      << std::hex << support::bitsOf(actual[i]) << "), expected " << want
                      << " (bits 0x" << support::bitsOf(want) << std::dec << ")"
                      << (image.computed[pin][i] ? "" : ", a sample outside the stretch");
      }
    }
  }
}

struct Stretch {
  int32_t start;
  int32_t count;
};

// Offsets and lengths around every width a vector path may take, and a stretch that ends
// at the buffers' last sample.
const Stretch kStretches[] = {
    {0, 1},    {1, 7},    {3, 64},  {0, 600},  {5, 600},   {17, 1},   {2, 2},
    {7, 3},    {9, 4},    {11, 5},  {4, 8},    {6, 15},    {1, 16},   {13, 17},
    {2, 31},   {8, 33},   {3, 63},  {1, 65},   {90, 600},  {kLength - 37, 37},
    {0, 0},    {20, 0},   {20, -1}, {20, -600}, {20, INT32_MIN},
};

// Where each output writes: its own buffer or one of the inputs'.
struct Aliasing {
  const char* name;
  int32_t leftTarget;
  int32_t rightTarget;
};

void PrintTo(const Aliasing& c, std::ostream* out) { *out << c.name; }

const Aliasing kAliasings[] = {
    {"OwnBuffers", PIN_OUT_LEFT, PIN_OUT_RIGHT},
    {"OutLeftOnInput", PIN_INPUT, PIN_OUT_RIGHT},
    {"OutRightOnInput", PIN_OUT_LEFT, PIN_INPUT},
    {"BothOnInput", PIN_INPUT, PIN_INPUT},
    {"OutLeftOnAmountOutRightOnLevel", PIN_AMOUNT, PIN_LEVEL},
    {"OutLeftOnLevelOutRightOnAmount", PIN_LEVEL, PIN_AMOUNT},
};

class CurveBlocks : public ::testing::TestWithParam<Aliasing> {};

const char* kindName(AmountKind kind) {
  switch (kind) {
  case AmountKind::streaming: return "streaming";
  case AmountKind::constant: return "constant";
  default: return "constant but one";
  }
}

// One routine over every stretch, through the kernel path chosen.
void runStretches(kernels::Path path, Routine routine, const Aliasing& aliasing, uint32_t& seed) {
  wave::PathChoice choice(path);
  wave::OpenedModule opened(kLength);
  standin::Instance& host = opened.host;
  // processStatic is installed in mode 1 and must still give the 0dB formula.
  wave::install(host, routine, 1);
  wave::pointOutput(host, PIN_OUT_LEFT, host.buffer(aliasing.leftTarget).data());
  wave::pointOutput(host, PIN_OUT_RIGHT, host.buffer(aliasing.rightTarget).data());
  const AmountKind kinds[] = {AmountKind::streaming, AmountKind::constant,
                              AmountKind::constantButOne};
  for (const Stretch& stretch : kStretches) {
    for (AmountKind kind : kinds) {
      SCOPED_TRACE("start " + std::to_string(stretch.start) + ", count " +
                   std::to_string(stretch.count) + ", Amount " + kindName(kind));
      fillSignals(host, seed++, kind, stretch.start, stretch.count);
      fillGuards(host.buffer(PIN_OUT_LEFT));
      fillGuards(host.buffer(PIN_OUT_RIGHT));
      const Image image = expectedImage(host, routine, stretch.start, stretch.count,
                                        aliasing.leftTarget, aliasing.rightTarget);
      host.process(stretch.start, stretch.count);
      expectImage(host, image);
    }
  }
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
}

TEST_P(CurveBlocks, EqualTheReferenceAndTouchNothingElse) {
  uint32_t seed = 1;
  for (kernels::Path path : wave::availablePaths()) {
    for (const RoutineCase& each : kRoutines) {
      const Routine routine = each.routine;
      SCOPED_TRACE(std::string(kernels::nameOf(path)) + ", " + wave::routineName(routine));
      runStretches(path, routine, GetParam(), seed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Aliasings, CurveBlocks, ::testing::ValuesIn(kAliasings),
                         [](const ::testing::TestParamInfo<Aliasing>& info) {
                           return std::string(info.param.name);
                         });

// One block over the samples given, through the routine; the outputs of each index.
std::vector<Outputs> run(Routine routine, const std::vector<float>& x, const std::vector<float>& a,
                         const std::vector<float>& l) {
  wave::OpenedModule opened(static_cast<int32_t>(x.size()));
  standin::Instance& host = opened.host;
  wave::install(host, routine, 1);
  host.buffer(PIN_INPUT) = x;
  host.buffer(PIN_AMOUNT) = a;
  host.buffer(PIN_LEVEL) = l;
  host.calls.clear();
  host.process(0, static_cast<int32_t>(x.size()));
  // Only processStatic asks anything of the host in a block, and only once it is due.
  if (routine != Routine::processStatic) {
    EXPECT_TRUE(host.calls.empty()) << standin::describe(host.calls);
  }
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
  std::vector<Outputs> out(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    out[i] = {host.buffer(PIN_OUT_LEFT)[i], host.buffer(PIN_OUT_RIGHT)[i]};
  return out;
}

struct ValueCase {
  Routine routine;
  float x, a, l;
  float left, right;
};

// The curve's documented points.
const ValueCase kValues[] = {
    {Routine::process0dB, 0.5f, 0.5f, 1.0f, 0.75f, 0.25f},
    {Routine::processStatic, 0.5f, 0.5f, 1.0f, 0.75f, 0.25f},
    {Routine::processMinus6dB, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f},
    {Routine::process0dB, 0.25f, 0.5f, 1.0f, 0.5f, 0.1f},
    {Routine::processStatic, 0.25f, 0.5f, 1.0f, 0.5f, 0.1f},
    {Routine::processMinus6dB, 0.25f, 0.5f, 1.0f, 0.375f, 0.125f},
    // Amount -0.5 swaps the channels.
    {Routine::process0dB, 0.5f, -0.5f, 1.0f, 0.25f, 0.75f},
    {Routine::process0dB, 0.25f, -0.5f, 1.0f, 0.1f, 0.5f},
    {Routine::processMinus6dB, 0.25f, -0.5f, 1.0f, 0.125f, 0.375f},
    // A negated Input negates both outputs.
    {Routine::process0dB, -0.5f, 0.5f, 1.0f, -0.75f, -0.25f},
    {Routine::processMinus6dB, -0.25f, 0.5f, 1.0f, -0.375f, -0.125f},
    // Level scales as it comes.
    {Routine::process0dB, 0.5f, 0.5f, -4.0f, -3.0f, -1.0f},
};

TEST(CurveValues, DocumentedPoints) {
  for (const RoutineCase& each : kRoutines) {
    const Routine routine = each.routine;
    std::vector<float> x, a, l;
    std::vector<const ValueCase*> rows;
    for (const ValueCase& c : kValues) {
      if (c.routine != routine) continue;
      x.push_back(c.x);
      a.push_back(c.a);
      l.push_back(c.l);
      rows.push_back(&c);
    }
    const std::vector<Outputs> out = run(routine, x, a, l);
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(std::string(wave::routineName(routine)) + " x " + std::to_string(rows[i]->x) +
                   " a " + std::to_string(rows[i]->a) + " l " + std::to_string(rows[i]->l));
      EXPECT_EQ(support::bitsOf(out[i].left), support::bitsOf(rows[i]->left)) << out[i].left;
      EXPECT_EQ(support::bitsOf(out[i].right), support::bitsOf(rows[i]->right)) << out[i].right;
    }
  }
}

TEST(CurveValues, AmountZeroGivesInputTimesLevel) {
  const float inputs[] = {0.3f, -1.7f, 2.0f, -0.0f, 1e-30f, 0.999f};
  const float levels[] = {1.0f, -20.0f, 3.25f, 0.1f};
  for (const RoutineCase& each : kRoutines) {
    const Routine routine = each.routine;
    std::vector<float> x, a, l;
    for (float xi : inputs)
      for (float li : levels) {
        for (float zero : {0.0f, -0.0f}) {
          x.push_back(xi);
          a.push_back(zero);
          l.push_back(li);
        }
      }
    const std::vector<Outputs> out = run(routine, x, a, l);
    for (size_t i = 0; i < x.size(); ++i) {
      const float product = static_cast<float>(static_cast<double>(x[i]) * l[i]);
      EXPECT_EQ(support::bitsOf(out[i].left), support::bitsOf(product))
          << wave::routineName(routine) << " x " << x[i] << " l " << l[i];
      EXPECT_EQ(support::bitsOf(out[i].right), support::bitsOf(product))
          << wave::routineName(routine) << " x " << x[i] << " l " << l[i];
    }
  }
}

// Input ±1 in the 0dB formula, ±0.5 in the -6dB formula, give ±l and ±0.5·l on both
// outputs for every Amount strictly between the poles.
TEST(CurveValues, FullScaleMapsToLevel) {
  const float amounts[] = {-0.99999994f, -0.9f, -0.5f, -0.1f, 0.0f, 0.2f, 0.5f, 0.75f, 0.99999994f};
  const float levels[] = {1.0f, -1.0f, 3.5f, -7.25f, 20.0f};
  for (const RoutineCase& each : kRoutines) {
    const Routine routine = each.routine;
    const float scale = routine == Routine::processMinus6dB ? 0.5f : 1.0f;
    std::vector<float> x, a, l;
    for (float ai : amounts)
      for (float li : levels)
        for (float sign : {1.0f, -1.0f}) {
          x.push_back(sign * scale);
          a.push_back(ai);
          l.push_back(li);
        }
    const std::vector<Outputs> out = run(routine, x, a, l);
    for (size_t i = 0; i < x.size(); ++i) {
      const float want = x[i] * l[i]; // exact: a power of two times l
      EXPECT_EQ(support::bitsOf(out[i].left), support::bitsOf(want))
          << wave::routineName(routine) << " x " << x[i] << " a " << a[i] << " l " << l[i];
      EXPECT_EQ(support::bitsOf(out[i].right), support::bitsOf(want))
          << wave::routineName(routine) << " x " << x[i] << " a " << a[i] << " l " << l[i];
    }
  }
}

// At Amount 1 the left factor is infinite and every OutLeft sample NaN; at -1 the same for
// OutRight. The other channel keeps its curve.
TEST(CurveValues, PolesGiveNaNOnOneChannel) {
  const float inputs[] = {0.0f, -0.0f, 0.5f, -0.25f, 0.999f, 1.5f, -2.0f, kDenormal};
  for (const RoutineCase& each : kRoutines) {
    const Routine routine = each.routine;
    std::vector<float> x, a, l;
    for (float pole : {1.0f, -1.0f})
      for (float xi : inputs) {
        x.push_back(xi);
        a.push_back(pole);
        l.push_back(2.5f);
      }
    const std::vector<Outputs> out = run(routine, x, a, l);
    for (size_t i = 0; i < x.size(); ++i) {
      SCOPED_TRACE(std::string(wave::routineName(routine)) + " x " + std::to_string(x[i]) +
                   " a " + std::to_string(a[i]));
      const Outputs want = wave::reference(routine, x[i], a[i], l[i]);
      const float nanSide = a[i] > 0 ? out[i].left : out[i].right;
      const float otherSide = a[i] > 0 ? out[i].right : out[i].left;
      const float otherWant = a[i] > 0 ? want.right : want.left;
      EXPECT_TRUE(std::isnan(nanSide)) << nanSide;
      EXPECT_TRUE(support::sameSample(otherWant, otherSide)) << otherSide << " vs " << otherWant;
    }
  }
}

// Bit-for-bit symmetries over random signals: -Amount swaps the channels, -Input negates
// both outputs.
TEST(CurveSymmetry, NegatedAmountSwapsAndNegatedInputNegates) {
  constexpr size_t n = 333;
  std::mt19937 random(42);
  std::uniform_real_distribution<float> input(-2.0f, 2.0f);
  std::uniform_real_distribution<float> amount(-3.0f, 3.0f);
  std::uniform_real_distribution<float> level(-20.0f, 20.0f);
  std::vector<float> x(n), a(n), l(n), minusX(n), minusA(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = i % 17 == 0 ? 0.0f : input(random);
    a[i] = i % 19 == 0 ? 1.0f : amount(random);
    l[i] = level(random);
    minusX[i] = -x[i];
    minusA[i] = -a[i];
  }
  for (const RoutineCase& each : kRoutines) {
    const Routine routine = each.routine;
    SCOPED_TRACE(wave::routineName(routine));
    const std::vector<Outputs> plain = run(routine, x, a, l);
    const std::vector<Outputs> swapped = run(routine, x, minusA, l);
    const std::vector<Outputs> negated = run(routine, minusX, a, l);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(support::sameSample(plain[i].right, swapped[i].left)) << "index " << i;
      EXPECT_TRUE(support::sameSample(plain[i].left, swapped[i].right)) << "index " << i;
      EXPECT_TRUE(support::sameSample(-plain[i].left, negated[i].left)) << "index " << i;
      EXPECT_TRUE(support::sameSample(-plain[i].right, negated[i].right)) << "index " << i;
    }
  }
}

// Far outside the usual ranges the reference still decides, infinities and all.
TEST(CurveValues, ExtremesFollowTheReference) {
  const float inputs[] = {kInf, -kInf, 3e38f, -1e-38f, 1.0f, -1.0f, kDenormal};
  const float amounts[] = {0.0f, 0.9f, -0.9f, 1e30f, -1e30f, 2.0f, kInf, -kInf};
  const float levels[] = {3e38f, -1e-30f, 0.0f, kInf};
  for (const RoutineCase& each : kRoutines) {
    const Routine routine = each.routine;
    std::vector<float> x, a, l;
    for (float xi : inputs)
      for (float ai : amounts)
        for (float li : levels) {
          x.push_back(xi);
          a.push_back(ai);
          l.push_back(li);
        }
    const std::vector<Outputs> out = run(routine, x, a, l);
    for (size_t i = 0; i < x.size(); ++i) {
      const Outputs want = wave::reference(routine, x[i], a[i], l[i]);
      EXPECT_TRUE(support::sameSample(want.left, out[i].left))
          << wave::routineName(routine) << " x " << x[i] << " a " << a[i] << " l " << l[i]
          << ": " << out[i].left << " vs " << want.left;
      EXPECT_TRUE(support::sameSample(want.right, out[i].right))
          << wave::routineName(routine) << " x " << x[i] << " a " << a[i] << " l " << l[i]
          << ": " << out[i].right << " vs " << want.right;
    }
  }
}

} // namespace
