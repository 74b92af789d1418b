// What both formats' tests compare with: the LV2 DAW form, rendered by the LV2 test host with
// the same schedule, and schedules of random changes to every parameter.
#pragma once
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lv2/lv2_host.h"
#include "schedule.h"

namespace plugintest {

// The LV2 port and its value for a parameter's value (ids as the plugins number them).
inline std::pair<std::string, float> portOf(uint32_t id, double value) {
  switch (id) {
  case 0: return {"amount", static_cast<float>(value)};
  case 1: return {"gain", static_cast<float>(value)};
  case 2: return {"invert", static_cast<float>(value)};
  case 3: return {"mode", static_cast<float>(value)};
  case 4: return {"oversampling", static_cast<float>(1 << static_cast<int>(value))};
  case 5: return {"enabled", value >= 0.5 ? 0.0f : 1.0f};
  case 6: return {"mix", static_cast<float>(value)};
  default: return {"auto_gain", static_cast<float>(value)};
  }
}

// Each parameter's default, by id, as the LV2 form's ports have them.
constexpr uint32_t parameters = 8;
constexpr double defaults[parameters] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 100.0, 0.0};

inline lv2host::Outputs lv2Render(const Schedule& s) {
  lv2host::Host host(OMBRELUNE_LV2_BUNDLE, lv2host::dawFormUri, s.rate);
  lv2host::ControlJob job;
  job.input = s.input;
  // Every control from its default, then the schedule's.
  for (uint32_t id = 0; id < parameters; ++id) job.controls.push_back(portOf(id, defaults[id]));
  for (const Change& c : s.changes) {
    const auto port = portOf(c.id, c.value);
    if (c.at != 0) {
      job.changes.push_back({c.at, port.first, port.second});
      continue;
    }
    for (auto& control : job.controls)
      if (control.first == port.first) control.second = port.second;
  }
  return host.render(job);
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b, size_t* first = nullptr) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      if (first != nullptr) *first = i;
      return false;
    }
  }
  return true;
}

inline void expectSameAsLv2(const Rendered& r, const Schedule& s, const char* what) {
  const lv2host::Outputs reference = lv2Render(s);
  size_t first = 0;
  EXPECT_TRUE(sameBits(r.left, reference.left, &first)) << what << ": left differs from sample " << first;
  EXPECT_TRUE(sameBits(r.right, reference.right, &first)) << what << ": right differs from sample " << first;
}

// States a plugin must refuse, made from one it saved: another version, cut short by a byte,
// a byte too long, and its last value not a number.
inline std::vector<std::vector<uint8_t>> refusedStates(const std::vector<uint8_t>& saved) {
  std::vector<uint8_t> otherVersion = saved;
  otherVersion[4] ^= 2;
  std::vector<uint8_t> cut(saved.begin(), saved.end() - 1);
  std::vector<uint8_t> longer = saved;
  longer.push_back(0);
  std::vector<uint8_t> notANumber = saved;
  std::memset(notANumber.data() + notANumber.size() - 8, 0xff, 8);
  return {otherVersion, cut, longer, notANumber};
}

// A tone with a little noise, some samples past full scale.
inline std::vector<float> testInput(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 1.1f * static_cast<float>(std::sin(0.013 * static_cast<double>(i))) + noise(random);
  return v;
}

// Random changes to every parameter at random samples, some of them at the same sample and
// some inside another's glide; continuous values now and then outside their ranges; random
// blocks of 0 to 700 samples, some of one sample.
inline Schedule randomSchedule(uint32_t seed, size_t length) {
  std::mt19937 random(seed);
  Schedule s;
  s.input = testInput(length, seed);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  auto integer = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(random); };
  // Values as a user types them: Amount to 4 decimals, Gain to 2.
  auto typed = [](double v, double perUnit) { return std::nearbyint(v * perUnit) / perUnit; };
  s.changes.push_back({0, 0, typed(uniform(-0.99, 0.99), 1e4)});
  s.changes.push_back({0, 1, typed(uniform(-40.0, 20.0), 1e2)});
  s.changes.push_back({0, 4, static_cast<double>(integer(0, 3))});
  size_t at = 0;
  while (true) {
    at += static_cast<size_t>(integer(0, 3) == 0 ? 0 : integer(1, static_cast<int>(length / 6)));
    if (at >= length) break;
    const uint32_t id = static_cast<uint32_t>(integer(0, parameters - 1));
    double value;
    switch (id) {
    case 0: value = typed(integer(0, 6) == 0 ? uniform(-3.0, 3.0) : uniform(-0.99, 0.99), 1e4); break;
    case 1: value = typed(integer(0, 6) == 0 ? uniform(-90.0, 60.0) : uniform(-40.0, 20.0), 1e2); break;
    case 6: value = typed(integer(0, 6) == 0 ? uniform(-50.0, 150.0) : uniform(0.0, 100.0), 1e2); break;
    case 4: value = integer(0, 3); break;
    default: value = integer(0, 1); break;
    }
    s.changes.push_back({at, id, value});
  }
  s.blocks.clear();
  for (int i = 0; i < 12; ++i) s.blocks.push_back(static_cast<uint32_t>(integer(0, 4) == 0 ? integer(0, 1) : integer(2, 700)));
  s.blocks.push_back(64);
  return s;
}

} // namespace plugintest
