// How both benchmarks time: the median of a fixed number of runs, each of enough calls to
// cover the same number of samples, after one warm-up pass.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

constexpr int32_t samplesPerRun = 1 << 17;
constexpr int runs = 21;

// Median nanoseconds per sample of call, which processes block samples.
template <typename Call>
double nsPerSample(int32_t block, Call&& call) {
  const int32_t calls = std::max<int32_t>(1, samplesPerRun / block);
  for (int32_t i = 0; i < calls; ++i) call(); // warm caches and clocks
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < calls; ++i) call();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                    (static_cast<double>(calls) * block));
  }
  std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
  return times[runs / 2];
}

} // namespace bench
