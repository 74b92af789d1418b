// The kernels' speed, per routine and path, against the scalar loop and against the bound
// the divider sets. Prints Markdown tables; docs/performance.md holds one run.
//
// "Divider bound" is four packed divisions per group at the widest width the CPU has (the
// 512-bit bound where it has AVX-512); the 256-bit and SSE2 ones are the same at four and two
// samples per division, for comparison. The first lines say which path the kernels chose
// and why. Rows per path call the
// kernels linked into this program (built with the library's own flags) inside the same
// floating-point guard the routines use; the "entry" column calls each routine of the loaded
// library through the record's process entry, as a host does. Then the pieces of a short
// call, and the stretch table: blocks cut into short calls, through the entry.
//
// What is timed is what a host's audio loop pays: the process entry called as a plain cdecl
// function pointer, object first. The stand-in host's own call (an argument-list thunk and
// record and entry checks after every call) costs more than the module's fixed cost and is
// not the module's; its checks still run on every timed block (beginDirect/endDirect) and on
// one block through its own call before and after each row.
//
// usage: ombrelune_bench [library file] [--stretches]   (--stretches: the last two tables only)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "bench/divider_bound.h"
#include "bench/timing.h"
#include "tests/support/routines.h"
#include "host/pins.h"
#include "tools/standin_host/standin_host.h"
#include "waveshaper/fp_environment.h"
#include "waveshaper/kernels.h"
#include "waveshaper/module.h"

namespace {

using kernels::Formula;
using kernels::Path;

using bench::runs;
using bench::samplesPerRun;
const int32_t blockSizes[] = {64, 256, 1024};
constexpr int32_t longestBlock = 1024;

using support::RoutineCase;
constexpr const RoutineCase (&routines)[3] = support::kRoutines;

// The kernels' name of the formula a routine follows.
Formula kernelFormula(const RoutineCase& routine) {
  return routine.formula == reference::Formula::minus6Db ? Formula::minus6Db : Formula::zeroDb;
}

using bench::nsPerSample;

struct Signals {
  std::vector<float> input, amount, level;
};

Signals makeSignals(bool constantAmount) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
  std::uniform_real_distribution<float> amount(-0.9f, 0.9f);
  Signals s;
  for (int32_t i = 0; i < longestBlock; ++i) {
    s.input.push_back(signal(rng));
    s.amount.push_back(constantAmount ? 0.3f : amount(rng));
    s.level.push_back(0.5f + 0.5f * signal(rng));
  }
  return s;
}

// Calls body(entry, object) between the stand-in host's beginDirect and endDirect, so that
// its checks run around it; ok turns false if the entry handed out went stale.
template <typename Body>
void direct(standin::Instance& host, bool& ok, Body&& body) {
  const standin::Instance::DirectProcess d = host.beginDirect();
  body(d.entry, d.object);
  if (!host.endDirect(d)) ok = false;
}

// The module broke one of the stand-in host's rules, or the timing called a stale entry.
bool failed(const standin::Instance& host, bool ok) {
  if (!host.violations.empty()) {
    std::fprintf(stderr, "the module broke a rule: %s\n", host.violations.front().c_str());
    return true;
  }
  if (!ok) std::fprintf(stderr, "the process entry changed while it was timed\n");
  return !ok;
}

std::string cell(double ns, double scalarNs, double boundNs) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f (%.2fx, %.2f)", ns, scalarNs / ns, ns / boundNs);
  return text;
}

const int32_t stretchSizes[] = {1, 8, 32, 64, 256, 1024};

// An opened instance with the routine installed and the signals in its input buffers.
void prepare(standin::Instance& host, const RoutineCase& routine, const Signals& sig) {
  host.connectPins(longestBlock, routine.mode);
  host.open();
  host.sendStatus(PIN_INPUT, routine.inputStatus);
  host.buffer(PIN_INPUT) = sig.input;
  host.buffer(PIN_AMOUNT) = sig.amount;
  host.buffer(PIN_LEVEL) = sig.level;
}

// One row of the stretch table: a routine reached through a record's process entry, the
// 1024-sample block cut into consecutive stretches of each size, as a host cuts blocks at
// event times. Prints per-sample cost relative to whole blocks and the fixed cost per call,
// F = (t(n) - t(1024)) / (1/n - 1/1024) from t, the ns per sample. False if a rule broke.
bool stretchRow(const standin::ModuleLibrary& library, const RoutineCase& routine, bool constant,
                const char* pathName) {
  const Signals sig = makeSignals(constant);
  standin::Instance host(standin::factoryOf(library));
  prepare(host, routine, sig);

  bool ok = true;
  // One block of each size through the stand-in host's own call, before and after the timing.
  auto checkedBlocks = [&] {
    for (const int32_t n : stretchSizes) {
      if (routine.inputStatus != STATUS_RUNNING) host.sendStatus(PIN_INPUT, routine.inputStatus);
      for (int32_t start = 0; start < longestBlock; start += n) host.process(start, n);
    }
    host.calls.clear();
  };
  checkedBlocks();
  double ns[std::size(stretchSizes)];
  for (size_t k = 0; k < std::size(stretchSizes); ++k) {
    const int32_t n = stretchSizes[k];
    ns[k] = nsPerSample(longestBlock, [&] {
      // processStatic asks to sleep after a block's samples; a host would stop calling it
      // then, so each block starts with a fresh status, as a new stopped Input would give.
      if (routine.inputStatus != STATUS_RUNNING) host.sendStatus(PIN_INPUT, routine.inputStatus);
      direct(host, ok, [&](ProcessEntry entry, SEModule_base* object) {
        for (int32_t start = 0; start < longestBlock; start += n) entry(object, start, n);
      });
      host.calls.clear();
    });
  }
  // The floor: a call of no samples, which the routines return from at once; what the
  // host's call and the entry cost.
  const double empty = nsPerSample(longestBlock, [&] {
    if (routine.inputStatus != STATUS_RUNNING) host.sendStatus(PIN_INPUT, routine.inputStatus);
    direct(host, ok, [&](ProcessEntry entry, SEModule_base* object) {
      for (int32_t k = 0; k < longestBlock; ++k) entry(object, 0, 0);
    });
    host.calls.clear();
  }); // ns per empty call: 1024 calls per "block" of 1024
  checkedBlocks();
  const double whole = ns[std::size(stretchSizes) - 1];
  std::printf("| %s | %s | %s | %.1f | %.3f |", routine.name, constant ? "constant" : "streaming", pathName,
              empty, whole);
  for (size_t k = 0; k + 1 < std::size(stretchSizes); ++k) {
    const double n = stretchSizes[k];
    const double fixed = (ns[k] - whole) / (1.0 / n - 1.0 / longestBlock);
    std::printf(" %.2fx, %.1f |", ns[k] / whole, fixed);
  }
  std::printf("\n");
  std::fflush(stdout);
  return !failed(host, ok);
}

// Whole blocks per routine and path, against the scalar loop and the divider's bound. False
// if the module broke a rule.
bool blockTable(const standin::ModuleLibrary& library, const char* entryFrom) {
  const kernels::Choice& choice = kernels::bestChoice();
  std::printf("Kernels linked in dispatch to: %s, because %s", kernels::nameOf(kernels::currentPath()), choice.why);
  if (choice.wideDivisionRatio > 0)
    std::printf(" (a 512-bit division timed at %.2fx a 256-bit one at the first open; chosen under %.2fx)",
                choice.wideDivisionRatio, kernels::wideDivisionLimit);
  std::printf(".\nDivider bound: four packed divisions per %d samples.\n", static_cast<int>(bench::dividerWidth()));
  std::printf("Entry column: %s, its process entry called as a plain function, as a host's audio loop does.\n",
              entryFrom);
  std::printf("Each cell: ns/sample (speed-up over scalar, ratio to the divider's bound); "
              "median of %d runs of %d samples.\n\n",
              runs, static_cast<int>(samplesPerRun));
  std::printf("| Routine | Amount | Block | Divider bound | 256-bit divider bound | SSE2 divider bound | Scalar | SSE2 | "
              "AVX | AVX-512 | Entry |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");

  for (const RoutineCase& routine : routines) {
    for (bool constant : {false, true}) {
      Signals sig = makeSignals(constant);
      std::vector<float> outLeft(longestBlock), outRight(longestBlock);

      standin::Instance host(standin::factoryOf(library));
      prepare(host, routine, sig);
      bool ok = true;

      for (int32_t block : blockSizes) {
        const double bound = nsPerSample(block, [&] {
          bench::dividerBound(sig.input.data(), outLeft.data(), block);
        });
        const double boundSse2 = nsPerSample(block, [&] {
          bench::dividerBoundSse2(sig.input.data(), outLeft.data(), block);
        });
        const double boundAvx = !kernels::available(Path::avx) ? 0.0 : nsPerSample(block, [&] {
          bench::dividerBoundAvx(sig.input.data(), outLeft.data(), block);
        });
        double ns[4] = {0, 0, 0, 0};
        for (Path p : kernels::everyPath) {
          if (!kernels::available(p)) continue;
          const kernels::Stretch stretch{sig.input.data(), sig.amount.data(), sig.level.data(),
                                         outLeft.data(), outRight.data(), block};
          ns[static_cast<int>(p)] = nsPerSample(block, [&] {
            FloatingPointGuard guard;
            kernels::shapeWith(p, kernelFormula(routine), stretch);
          });
        }
        host.process(0, block); // once through the stand-in host's own call
        const double entry = nsPerSample(block, [&] {
          direct(host, ok, [&](ProcessEntry e, SEModule_base* object) { e(object, 0, block); });
          host.calls.clear(); // processStatic's sleep requests would pile up
        });
        host.process(0, block);
        std::printf("| %s | %s | %d | %.3f | %.3f | %.3f | %.3f | %s | %s | %s | %s |\n", routine.name,
                    constant ? "constant" : "streaming", static_cast<int>(block), bound, boundAvx, boundSse2, ns[0],
                    cell(ns[1], ns[0], bound).c_str(),
                    ns[2] > 0 ? cell(ns[2], ns[0], bound).c_str() : "n/a",
                    ns[3] > 0 ? cell(ns[3], ns[0], bound).c_str() : "n/a",
                    cell(entry, ns[0], bound).c_str());
        std::fflush(stdout);
      }
      if (failed(host, ok)) return false;
    }
  }
  return true;
}

// Nanoseconds per call of call, over 1024 calls per timed block.
template <typename Call>
double nsPerCall(Call&& call) {
  return nsPerSample(longestBlock, [&] {
    for (int32_t k = 0; k < longestBlock; ++k) call(k);
  });
}

// Where a short call's time goes, piece by piece, with the kernels linked in, for each vector
// path: the guard in the caller states that make it write or not, the dispatch, and the
// kernel for short stretches, streaming and with a constant Amount.
void piecesTable() {
  const Signals streaming = makeSignals(false), constant = makeSignals(true);
  std::vector<float> outLeft(longestBlock), outRight(longestBlock);
  auto stretch = [&](const Signals& sig, int32_t n, int32_t k) {
    const int32_t start = (k * n) % longestBlock;
    return kernels::Stretch{sig.input.data() + start, sig.amount.data() + start, sig.level.data() + start,
                            outLeft.data() + start, outRight.data() + start, n};
  };
  std::vector<Path> paths;
  for (Path p : kernels::everyPath)
    if (p != Path::scalar && kernels::available(p)) paths.push_back(p);
  std::printf("\nPieces of a short call, kernels linked in, 0dB; ns per call, median of %d runs.\n\n", runs);
  std::printf("| Piece |");
  for (Path p : paths) std::printf(" %s |", kernels::nameOf(p));
  std::printf("\n|---|");
  for (size_t i = 0; i < paths.size(); ++i) std::printf("---:|");
  std::printf("\n");
  // One row: the piece timed on each path in turn.
  auto row = [&](const std::string& name, auto&& call) {
    std::printf("| %s |", name.c_str());
    for (Path p : paths) {
      kernels::usePath(p);
      std::printf(" %.1f |", nsPerCall(call));
    }
    kernels::useBestPath();
    std::printf("\n");
    std::fflush(stdout);
  };
  // The instructions a guard may use, each alone, on the state the benchmark runs under:
  // every write stores the value the register holds, so nothing changes.
  uint32_t ownMxcsr = _mm_getcsr();
  uint16_t ownX87 = 0;
  __asm__ volatile("fnstcw %0" : "=m"(ownX87));
  row("read MXCSR (stmxcsr)", [](int32_t) {
    uint32_t v;
    __asm__ volatile("stmxcsr %0" : "=m"(v));
  });
  row("write MXCSR, the value it holds (ldmxcsr)", [&](int32_t) { __asm__ volatile("ldmxcsr %0" : : "m"(ownMxcsr)); });
  row("read the x87 control word (fnstcw)", [](int32_t) {
    uint16_t v;
    __asm__ volatile("fnstcw %0" : "=m"(v));
  });
  row("write the x87 control word, the value it holds (fldcw)",
      [&](int32_t) { __asm__ volatile("fldcw %0" : : "m"(ownX87)); });
  row("the previous guard's reads: MXCSR, x87 control word, MXCSR again", [](int32_t) {
    uint32_t a, b;
    uint16_t w;
    __asm__ volatile("stmxcsr %0\n\tfnstcw %1\n\tstmxcsr %2" : "=m"(a), "=m"(w), "=m"(b));
  });
  row("guard alone, caller with the usual control bits", [](int32_t) {
    FloatingPointGuard guard;
    __asm__ volatile("" ::: "memory");
  });
  {
    const uint32_t own = _mm_getcsr();
    row("guard alone, caller with flush-to-zero (writes MXCSR in and out)", [&](int32_t k) {
      if (k == 0) _mm_setcsr(0x9FA0);
      FloatingPointGuard guard;
      __asm__ volatile("" ::: "memory");
    });
    _mm_setcsr(own);
  }
  // A chain of dependent 2-wide divisions, one per call: the latency a constant Amount's
  // factors add before the curve's first division can start.
  {
    __m128d x = _mm_set1_pd(1.0e300);
    __m128d d = _mm_set1_pd(1.0000001);
    __asm__("" : "+x"(d));
    row("latency of one 2-wide double division (divpd, dependent chain)", [&](int32_t) {
      x = _mm_div_pd(x, d);
      __asm__ volatile("" : "+x"(x));
    });
  }
  row("dispatch: shape() of no samples", [&](int32_t k) { kernels::shape(Formula::zeroDb, stretch(streaming, 0, k)); });
  for (int32_t n : {1, 8, 32}) {
    const std::string samples = std::to_string(n) + (n == 1 ? " sample" : " samples");
    row("kernel, " + samples + ", streaming Amount",
        [&](int32_t k) { kernels::shape(Formula::zeroDb, stretch(streaming, n, k)); });
    row("kernel, " + samples + ", constant Amount",
        [&](int32_t k) { kernels::shape(Formula::zeroDb, stretch(constant, n, k)); });
  }
  // The caller's state decides what the guard writes; each row's state is set once.
  struct State {
    const char* name;
    uint32_t mxcsr;
  };
  const State states[] = {{"inexact raised (as hosts run)", 0x1FA0}, {"no flag raised", 0x1F80},
                          {"flush-to-zero", 0x9FA0}, {"every flag raised", 0x1FBF}};
  const uint32_t own = _mm_getcsr();
  for (const State& state : states) {
    row(std::string("guard and kernel, 8 samples, streaming, caller's MXCSR ") + state.name, [&](int32_t k) {
      if (k == 0) _mm_setcsr(state.mxcsr);
      FloatingPointGuard guard;
      kernels::shape(Formula::zeroDb, stretch(streaming, 8, k));
    });
    _mm_setcsr(own);
  }
  // Samples that raise more than inexact: denormal inputs (denormal operand) and Amount
  // at the pole (division by zero, invalid), under the usual caller state.
  Signals raising = streaming;
  for (int32_t i = 0; i < longestBlock; i += 2) raising.input[i] = 1e-40f;
  for (int32_t i = 0; i < longestBlock; i += 16) raising.amount[i] = 1.0f;
  row("guard and kernel, 8 samples raising more than inexact, caller's MXCSR inexact raised", [&](int32_t k) {
    if (k == 0) _mm_setcsr(0x1FA0);
    FloatingPointGuard guard;
    kernels::shape(Formula::zeroDb, stretch(raising, 8, k));
  });
  _mm_setcsr(own);
}

// Every routine through the library's entry with the path it picks, and through the entry
// of the module linked in with each path forced in turn.
bool stretchTable(const standin::ModuleLibrary& library) {
  std::printf("\nStretches: a 1024-sample block processed in consecutive calls of n samples, "
              "the process entry called as a plain function, as a host's audio loop does.\n");
  {
    // For comparison, a call of no samples through the stand-in host's own call, checks and all.
    standin::Instance host(standin::factoryOf(library));
    host.connectPins(longestBlock, routines[0].mode);
    host.open();
    host.sendStatus(PIN_INPUT, routines[0].inputStatus);
    const double standinEmpty = nsPerCall([&](int32_t) { host.process(0, 0); });
    if (failed(host, true)) return false;
    std::printf("An empty call through the stand-in host's own call (argument thunk, record and entry "
                "checks), not timed below: %.1f ns.\n", standinEmpty);
  }
  std::printf("Each cell: ns/sample relative to whole blocks, fixed ns per call derived from it; "
              "median of %d runs.\n\n", runs);
  std::printf("| Routine | Amount | Path | Empty call, ns | ns/sample at 1024 | 1 | 8 | 32 | 64 | 256 |\n");
  std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  const standin::ModuleLibrary linked = standin::ModuleLibrary::linked();
  for (const RoutineCase& routine : routines) {
    for (bool constant : {false, true}) {
#if defined(OMBRELUNE_SEM_PATH)
      if (!stretchRow(library, routine, constant, "library file")) return false;
#endif
      for (Path p : kernels::everyPath) {
        if (!kernels::usePath(p)) continue;
        const std::string name = std::string("linked, ") + kernels::nameOf(p);
        if (!stretchRow(linked, routine, constant, name.c_str())) return false;
      }
      kernels::useBestPath();
    }
  }
  (void)library;
  return true;
}

} // namespace

int main(int argc, char** argv) {
  std::string error;
#if defined(OMBRELUNE_SEM_PATH)
  const std::string path = argc > 1 && argv[1][0] != '-' ? argv[1] : OMBRELUNE_SEM_PATH;
  const standin::ModuleLibrary library = standin::ModuleLibrary::load(path, &error);
  const char* entryFrom = "the library file";
#else
  (void)argc;
  (void)argv;
  const standin::ModuleLibrary library = standin::ModuleLibrary::linked();
  const char* entryFrom = "the module linked in (no library file on this platform)";
#endif
  if (library.makeModule == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  const bool stretchesOnly = argc > 1 && std::string(argv[argc - 1]) == "--stretches";
  if (!stretchesOnly && !blockTable(library, entryFrom)) return 1;
  piecesTable();
  return stretchTable(library) ? 0 : 1;
}
