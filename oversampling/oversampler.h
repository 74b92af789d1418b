// Oversampling for a memoryless curve: the Input is brought up to 2, 4, 8 or 16 times the
// base rate, the caller runs its curve there, and both of the curve's outputs are brought
// back down, each times its Level, at the base rate. Factor 1 is not an oversampler: callers
// keep their own path there.
//
// The filters are polyphase IIR halfbands, one per 2x stage (stage_loop.h; the coefficients
// come from oversampling/design/design_halfbands.py): 100 dB or more against everything that
// would fold into 0-20 kHz at 44.1 kHz and above, passband flat within 1e-9 dB. Their delay is
// a few base samples and not a whole number; latency() is the nearest whole one.
//
// Every path (scalar, SSE2, AVX, WebAssembly SIMD) gives the same bits: double arithmetic in one order, no
// fused multiply-add, the same on i686 and x86-64. The states are flushed to zero below
// 2^-200 every 16 base samples, counted from the last clear(), so no subnormal ever slows
// the filters whatever the CPU flags, and a NaN or infinity that reaches them is out of
// them within a few flushes (64 base samples at most). Where the flushes fall depends only
// on the samples' positions, never on how the stream is cut into blocks.
//
// Nothing allocates after prepare(); the object is for one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace oversampling {

enum class Path { scalar, sse2, avx, simd128 };

// Whether this CPU can run path; the best one it can; "scalar", "sse2", "avx" or "simd128"
// (WebAssembly's 128-bit SIMD, in a build with -msimd128).
bool available(Path path);
Path bestPath();
const char* nameOf(Path path);

// A base-rate sample times its Level, rounded to float once: sample * double(level), the
// operands in this order (as the curve multiplies by Level), so NaNs come out alike too.
inline float leveled(double sample, float level) {
  double product = sample;
#if defined(__i386__) || defined(__x86_64__)
  __asm__("mulsd %1, %0" : "+x"(product) : "x"(static_cast<double>(level)));
#else
  product = product * static_cast<double>(level);
#endif
  return static_cast<float>(product);
}

// Filter state of every stage, plain doubles whichever path runs, so paths can take over
// from one another. Lanes: up, branch 0 and 1; down, OutLeft's two branches then OutRight's.
struct ChainState {
  static constexpr int maxStages = 4;
  static constexpr int maxSections = 4;
  struct UpSection {
    double x1[2], y1[2]; // the section's last input and output
  };
  struct DownSection {
    double x1[4], y1[4];
  };
  UpSection up[maxStages][maxSections];
  DownSection down[maxStages][maxSections];
  uint32_t upPhase;   // base samples since the up chain's last flush
  uint32_t downPhase; // the same for the down chain
};

namespace detail {

// A path's block functions for the factors 2, 4, 8 and 16.
using UpBlock = void (*)(ChainState&, const float* in, int32_t count, float* out);
using DownBlock = void (*)(ChainState&, const float* left, const float* right, int32_t count, const float* level,
                           float* outLeft, float* outRight);
struct PathBlocks {
  UpBlock up[4];
  DownBlock down[4];
};
extern const PathBlocks scalarBlocks;
#if defined(__i386__) || defined(__x86_64__)
extern const PathBlocks sse2Blocks;
extern const PathBlocks avxBlocks; // needs a CPU with AVX
#endif
#if defined(__wasm_simd128__)
extern const PathBlocks simd128Blocks;
#endif

} // namespace detail

// out[i] = in[i] held inside [-limit, limit], NaN made +0.0; inside, every value keeps its
// bits. For the high-rate Input, which the filters make overshoot a little. out may be in.
void limit(const float* in, float* out, size_t count, float limit);

class Oversampler {
public:
  Oversampler() = default;
  ~Oversampler();
  Oversampler(const Oversampler&) = delete;
  Oversampler& operator=(const Oversampler&) = delete;

  // Sizes the buffers for stretches of up to maxBlock base samples at factor (2, 4, 8 or
  // 16) and clears the state; the CPU's best path is chosen. False, and unprepared, for any
  // other factor, a maxBlock below 1, or no memory. May allocate: never while audio runs.
  bool prepare(int factor, int32_t maxBlock);
  bool prepared() const { return factor_ != 0; }
  int factor() const { return factor_; }
  int32_t maxBlock() const { return maxBlock_; }

  // Silence in every filter, as after prepare().
  void clear();

  // For tests and the benchmark: runs path from now on; refused (false) if the CPU lacks it.
  bool usePath(Path path);
  Path path() const { return path_; }

  // The delay of up and down together at low frequencies, in base samples: latency() whole
  // samples, nearest to it, and latencyFraction() the rest, in (-0.5, 0.5]. Up to 20 kHz the
  // phase is not linear: the delay falls off towards the top of the band
  // (docs/decisions.md gives figures). 0 when unprepared.
  int32_t latency() const;
  double latencyFraction() const;
  // The same for any factor; 0 for factors without an oversampler.
  static int32_t latencyOf(int factor);
  static double latencyFractionOf(int factor);

  // count (1 to maxBlock) base samples of input into count * factor samples at upsampled().
  void up(const float* input, int32_t count);
  const float* upsampled() const { return upsampled_; }

  // Where the curve puts its two outputs at the high rate, count * factor samples each.
  float* shapedLeft() { return shapedLeft_; }
  float* shapedRight() { return shapedRight_; }

  // Brings count base samples of each output down from shapedLeft() and shapedRight(), each
  // times level[i] (leveled()). level may be either output's buffer.
  void down(int32_t count, const float* level, float* outLeft, float* outRight);

private:
  void release();

  int factor_ = 0;
  int stages_ = 0;
  int32_t maxBlock_ = 0;
  Path path_ = Path::scalar;
  const detail::PathBlocks* blocks_ = nullptr;
  float* memory_ = nullptr;
  float* upsampled_ = nullptr;
  float* shapedLeft_ = nullptr;
  float* shapedRight_ = nullptr;
  ChainState state_{};
};

} // namespace oversampling
