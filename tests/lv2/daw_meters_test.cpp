// The DAW form's meter ports, as a host reads them after each run: the Input's peak and each
// output's, in dBFS, from the samples that went in and came out, in place too; left
// unconnected, the plugin runs as before.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/meters.h"
#include "lv2_host.h"

namespace {

using lv2host::Host;
using lv2host::Sharing;

const std::string bundle = OMBRELUNE_LV2_BUNDLE;

float peakOf(const std::vector<float>& v, size_t from, size_t to) {
  float m = 0.0f;
  for (size_t i = from; i < to; ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

struct Case {
  const char* what;
  float amplitude, amount, gainDb, mode;
  Sharing sharing;
};

TEST(DawFormMeters, ThePortsCarryThePeaksOfWhatWentInAndCameOut) {
  const Case cases[] = {
      {"a half-scale sine, saturating left", 0.5f, 0.6f, 0.0f, 0.0f, Sharing::none},
      {"near full scale, thinning left, -6 dB gain", 0.9f, -0.5f, -6.0f, 0.0f, Sharing::none},
      {"-6dB mode, gain above full scale", 0.4f, 0.3f, 12.0f, 1.0f, Sharing::none},
      {"in place on out_left", 0.7f, 0.8f, 0.0f, 0.0f, Sharing::inputIsOutLeft},
      {"in place on out_right", 0.7f, -0.8f, 3.0f, 0.0f, Sharing::inputIsOutRight},
  };
  constexpr uint32_t block = 256;
  constexpr size_t length = block * 20; // whole blocks, about 0.1 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(bundle, lv2host::dawFormUri);
    float amount = c.amount, gain = c.gainDb, invert = 0.0f, mode = c.mode, enabled = 1.0f, factor = 1.0f;
    float latency = -1.0f, peaks[3] = {-1.0f, -1.0f, -1.0f};
    for (auto [symbol, value] : {std::pair{"amount", &amount}, {"gain", &gain}, {"invert", &invert}, {"mode", &mode},
                                 {"enabled", &enabled}, {"oversampling", &factor}, {"latency", &latency},
                                 {"peak_input", &peaks[0]}, {"peak_left", &peaks[1]}, {"peak_right", &peaks[2]}})
      host.connect(symbol, value);
    std::vector<float> input(length), left(length), right(length);
    for (size_t i = 0; i < length; ++i) input[i] = c.amplitude * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * i / 48000.0));
    const std::vector<float> played = input;
    for (size_t at = 0; at < length; at += block) {
      float* in = input.data() + at;
      float* l = c.sharing == Sharing::inputIsOutLeft ? in : left.data() + at;
      float* r = c.sharing == Sharing::inputIsOutRight ? in : right.data() + at;
      host.connect("input", in);
      host.connect("out_left", l);
      host.connect("out_right", r);
      host.run(block);
    }
    const std::vector<float>& heardLeft = c.sharing == Sharing::inputIsOutLeft ? input : left;
    const std::vector<float>& heardRight = c.sharing == Sharing::inputIsOutRight ? input : right;
    // Every peak within the last 0.1 s (the hold): the ports show the largest.
    const size_t recent = length - 4096;
    EXPECT_NEAR(peaks[0], engine::PeakMeter::toDb(peakOf(played, recent, length)), 1e-3);
    EXPECT_NEAR(peaks[1], engine::PeakMeter::toDb(peakOf(heardLeft, recent, length)), 1e-3);
    EXPECT_NEAR(peaks[2], engine::PeakMeter::toDb(peakOf(heardRight, recent, length)), 1e-3);
    // Told apart: the outputs are not the Input's level.
    EXPECT_GT(std::fabs(peaks[1] - peaks[2]), 0.5f);
  }
}

TEST(DawFormMeters, SilenceAfterASignalFallsToTheFloor) {
  Host host(bundle, lv2host::dawFormUri);
  float amount = 0.5f, peaks[3] = {0.0f, 0.0f, 0.0f};
  host.connect("amount", &amount);
  host.connect("peak_input", &peaks[0]);
  host.connect("peak_left", &peaks[1]);
  host.connect("peak_right", &peaks[2]);
  std::vector<float> input(1024, 0.5f), left(1024), right(1024);
  host.connect("input", input.data());
  host.connect("out_left", left.data());
  host.connect("out_right", right.data());
  host.run(1024);
  EXPECT_NEAR(peaks[0], engine::PeakMeter::toDb(0.5f), 1e-3);
  std::fill(input.begin(), input.end(), 0.0f);
  // 5 s of silence: the hold and a fall of 120 dB.
  for (int i = 0; i < 48000 * 5 / 1024; ++i) host.run(1024);
  for (float p : peaks) EXPECT_EQ(p, engine::PeakMeter::floorDb);
}

} // namespace
