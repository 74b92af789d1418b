// The DAW form's cost beside the CV form's, as a host outside the project measures it:
// both forms of one or more bundles loaded through lilv in this one process, each bundle in
// a world of its own, timed interleaved (a round times every instance once, in turn) and
// the minimum over the rounds kept, so a busy machine slows a round, not one column.
//
// Usage: ombrelune_daw_cost LABEL=BUNDLE... Each label gets its columns; the steady table
// has Amount 0.3 and, for the CV form, Level 0.5 with nothing on its CV inputs (silence),
// for the DAW form the same Level as Gain −6.0206 dB; the change table runs a ramp or a
// crossfade through every sample of every block (an instance at a rate whose 5 ms are the
// longest block, each call turning the control the other way), fully bypassed, and steady
// at each oversampling factor. Where a bundle's DAW form has meter ports, the steady table
// has one more instance with all of them read, as a host showing the plugin's window reads them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/lv2/lv2_host.h"
#include "tests/support/reference.h"

namespace {

const uint32_t blockSizes[] = {64, 256, 1024, 4096};
constexpr uint32_t longestBlock = 4096;
constexpr uint32_t samplesPerTiming = 1 << 15;
constexpr int rounds = 81;

struct Buffers {
  std::vector<float> input = reference::noise(longestBlock, 1.0f, 1);
  std::vector<float> silence = std::vector<float>(longestBlock, 0.0f);
  std::vector<float> left = std::vector<float>(longestBlock), right = std::vector<float>(longestBlock);
};

// The DAW form's controls, by port, and the one a change turns.
struct DawControls {
  float amount = 0.3f, gain = -6.0206f, invert = 0.0f, mode = 0.0f, enabled = 1.0f, oversampling = 1.0f,
        latency = 0.0f;
};

struct Bundle {
  std::string label;
  std::unique_ptr<lv2host::Host> cv, daw, changing;
  std::unique_ptr<lv2host::Host> metered; // null where the form has no meters
  float amount = 0.3f, level = 0.5f, mode = 0.0f;
  DawControls steady, turned, meteredControls;
  float peaks[3] = {};
};

const char* const peakPorts[] = {"peak_input", "peak_left", "peak_right"};

void connectDaw(lv2host::Host& h, Buffers& b, DawControls& c) {
  h.connect("input", b.input.data());
  h.connect("out_left", b.left.data());
  h.connect("out_right", b.right.data());
  h.connect("amount", &c.amount);
  h.connect("gain", &c.gain);
  h.connect("invert", &c.invert);
  h.connect("mode", &c.mode);
  h.connect("enabled", &c.enabled);
  h.connect("oversampling", &c.oversampling);
  h.connect("latency", &c.latency);
  h.activate();
}

Bundle open(const std::string& label, const std::string& path) {
  Bundle u;
  u.label = label;
  u.cv = std::make_unique<lv2host::Host>(path, lv2host::cvFormUri, 48000.0);
  u.daw = std::make_unique<lv2host::Host>(path, lv2host::dawFormUri, 48000.0);
  u.changing = std::make_unique<lv2host::Host>(path, lv2host::dawFormUri, 200.0 * longestBlock);
  u.metered = std::make_unique<lv2host::Host>(path, lv2host::dawFormUri, 48000.0);
  try {
    for (const char* symbol : peakPorts) u.metered->port(symbol);
  } catch (const std::runtime_error&) {
    u.metered.reset();
  }
  return u;
}

void connect(Bundle& u, Buffers& b) {
  u.cv->connect("input", b.input.data());
  u.cv->connect("out_left", b.left.data());
  u.cv->connect("out_right", b.right.data());
  u.cv->connect("amount", &u.amount);
  u.cv->connect("level", &u.level);
  u.cv->connect("mode", &u.mode);
  u.cv->connect("amount_cv", b.silence.data());
  u.cv->connect("level_cv", b.silence.data());
  u.cv->activate();
  connectDaw(*u.daw, b, u.steady);
  connectDaw(*u.changing, b, u.turned);
  if (u.metered) {
    for (int p = 0; p < 3; ++p) u.metered->connect(peakPorts[p], &u.peaks[p]);
    connectDaw(*u.metered, b, u.meteredControls);
  }
}

// Nanoseconds per sample of call over samplesPerTiming samples in blocks of block.
template <class Call> double timed(uint32_t block, Call&& call) {
  const uint32_t calls = std::max<uint32_t>(1, samplesPerTiming / block);
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < calls; ++i) call();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / (static_cast<double>(calls) * block);
}

// The minimum over the rounds of each of the calls, timed in turn in every round.
std::vector<double> interleaved(uint32_t block, const std::vector<std::function<void()>>& calls) {
  std::vector<double> best(calls.size(), 1e30);
  for (const auto& call : calls) timed(block, call); // warm caches and clocks
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < calls.size(); ++i) best[i] = std::min(best[i], timed(block, calls[i]));
  return best;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LABEL=BUNDLE...\n", argv[0]);
    return 2;
  }
  Buffers b;
  std::vector<Bundle> bundles;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "%s: not LABEL=BUNDLE\n", argv[i]);
      return 2;
    }
    bundles.push_back(open(arg.substr(0, eq), arg.substr(eq + 1)));
  }
  for (Bundle& u : bundles) connect(u, b);

  std::printf("Each cell: ns/sample, the minimum of %d interleaved rounds of %u samples; ratios of those.\n\n", rounds,
              samplesPerTiming);
  std::printf("Steady controls (Amount 0.3, Level 0.5 / Gain -6.0206 dB, Mode 0dB, 1x):\n\n| Block |");
  for (const Bundle& u : bundles) {
    std::printf(" CV, %s | DAW, %s | DAW / CV, %s |", u.label.c_str(), u.label.c_str(), u.label.c_str());
    if (u.metered) std::printf(" DAW metered, %s | metered / CV, %s |", u.label.c_str(), u.label.c_str());
  }
  std::printf("\n|---:|");
  for (const Bundle& u : bundles) std::printf(u.metered ? "---:|---:|---:|---:|---:|" : "---:|---:|---:|");
  std::printf("\n");
  for (uint32_t block : blockSizes) {
    std::vector<std::function<void()>> calls;
    for (Bundle& u : bundles) {
      calls.push_back([&u, block] { u.cv->run(block); });
      calls.push_back([&u, block] { u.daw->run(block); });
      if (u.metered) calls.push_back([&u, block] { u.metered->run(block); });
    }
    const std::vector<double> ns = interleaved(block, calls);
    std::printf("| %u |", block);
    size_t at = 0;
    for (const Bundle& u : bundles) {
      const double cv = ns[at++], daw = ns[at++];
      std::printf(" %.3f | %.3f | %.3f |", cv, daw, daw / cv);
      if (u.metered) {
        const double metered = ns[at++];
        std::printf(" %.3f | %.3f |", metered, metered / cv);
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  // Changes: each call turns the control the other way, so the change runs through the block.
  struct Turn {
    const char* name;
    float DawControls::*control;
    float a, b;
  };
  const Turn turns[] = {{"Amount ramp", &DawControls::amount, 0.3f, -0.3f},
                        {"Gain ramp", &DawControls::gain, -6.0206f, 0.0f},
                        {"Mode crossfade", &DawControls::mode, 0.0f, 1.0f},
                        {"Bypass crossfade", &DawControls::enabled, 1.0f, 0.0f}};
  std::printf("\nThe DAW form during changes, bypassed, and oversampled:\n\n| Block | What |");
  for (const Bundle& u : bundles) std::printf(" %s |", u.label.c_str());
  if (bundles.size() > 1) std::printf(" %s / %s |", bundles.back().label.c_str(), bundles.front().label.c_str());
  std::printf("\n|---:|---|");
  for (size_t i = 0; i < bundles.size() + (bundles.size() > 1 ? 1 : 0); ++i) std::printf("---:|");
  std::printf("\n");
  for (uint32_t block : {64u, 1024u}) {
    const auto row = [&](const char* what, const std::vector<double>& ns) {
      std::printf("| %u | %s |", block, what);
      for (double v : ns) std::printf(" %.3f |", v);
      if (ns.size() > 1) std::printf(" %.3f |", ns.back() / ns.front());
      std::printf("\n");
      std::fflush(stdout);
    };
    for (const Turn& t : turns) {
      std::vector<std::function<void()>> calls;
      for (Bundle& u : bundles)
        calls.push_back([&u, &t, block] {
          float& c = u.turned.*t.control;
          c = c == t.a ? t.b : t.a;
          u.changing->run(block);
        });
      row(t.name, interleaved(block, calls));
      for (Bundle& u : bundles) {
        u.turned.*t.control = t.a;
        u.changing->run(longestBlock); // settled again
      }
    }
    std::vector<std::function<void()>> calls;
    for (Bundle& u : bundles) {
      u.steady.enabled = 0.0f;
      u.daw->run(block);
      calls.push_back([&u, block] { u.daw->run(block); });
    }
    row("Bypassed", interleaved(block, calls));
    for (Bundle& u : bundles) {
      u.steady.enabled = 1.0f;
      u.daw->run(longestBlock);
    }
    // Steady again, oversampled: past the 10 ms change before the timing.
    for (float factor : {2.0f, 4.0f, 8.0f}) {
      std::vector<std::function<void()>> oversampled;
      for (Bundle& u : bundles) {
        u.steady.oversampling = factor;
        for (int i = 0; i < 4; ++i) u.daw->run(longestBlock);
        oversampled.push_back([&u, block] { u.daw->run(block); });
      }
      const std::string what = "Steady at " + std::to_string(static_cast<int>(factor)) + "x";
      row(what.c_str(), interleaved(block, oversampled));
    }
    for (Bundle& u : bundles) {
      u.steady.oversampling = 1.0f;
      for (int i = 0; i < 4; ++i) u.daw->run(longestBlock);
    }
  }
  return 0;
}
