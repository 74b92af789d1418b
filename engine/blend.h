// Mix and Auto gain: what each output keeps of the shaped signal and of the dry one. The dry
// signal is the Input as the curve receives it (held inside the Mode's range), taken along
// the same path as the shaped one: at 1x with the same Level, oversampled through the same
// filters up and down. So the two are in phase at every factor, and a blend never passes
// the bound the shaped signal keeps.
//
// Each output sample is shaped * w + dry * d in double, rounded to float once; the weights
// come from blendWeightsOf alone, so every form that blends gives the same bits.
#pragma once
#include <cstdint>

#include "engine/level_match_table.h"

namespace engine {

// Auto gain for Out Left at Amount a in the Mode (Out Right's: at -a), straight lines between
// the table's points; 1 where the curve makes the output no louder (a <= 0, NaN).
inline double levelMatchOf(float amount, bool minus6Db) {
  if (!(amount > 0.0f)) return 1.0;
  const float* table = minus6Db ? levelMatchMinus6Db : levelMatch0Db;
  const double x = static_cast<double>(amount) * 100.0;
  if (x >= levelMatchEntries - 1) return table[levelMatchEntries - 1];
  const int i = static_cast<int>(x);
  return table[i] + (static_cast<double>(table[i + 1]) - table[i]) * (x - static_cast<double>(i));
}

// Whether a blend changes anything: not at Mix 100 % with Auto gain off, where the outputs
// are the shaped signal's, bit for bit, and the blend is skipped.
inline bool blends(float mix, float autoGain) { return !(mix == 1.0f && autoGain == 0.0f); }

struct BlendWeights {
  double left;  // of Out Left's shaped signal
  double right; // of Out Right's
  double dry;   // of the dry signal, in both
};

// mix: the shaped signal's share, 0 to 1; autoGain: Auto gain's weight, 0 (off) to 1 (on),
// between the two while it fades; amount: the Amount the sample is shaped at.
inline BlendWeights blendWeightsOf(float mix, float autoGain, float amount, bool minus6Db) {
  const double m = mix;
  const double w = autoGain;
  const double left = 1.0 + (levelMatchOf(amount, minus6Db) - 1.0) * w;
  const double right = 1.0 + (levelMatchOf(-amount, minus6Db) - 1.0) * w;
  return {m * left, m * right, 1.0 - m};
}

// One base sample's blend. At the base rate, shaped with Level and the dry Input times Level;
// oversampled, its factor sub-samples at Level 1 (it comes after the filters).
inline void blendAtBaseRate(float& left, float& right, float dryInput, float level, const BlendWeights& w) {
  const double d = static_cast<double>(dryInput) * level * w.dry;
  left = static_cast<float>(left * w.left + d);
  right = static_cast<float>(right * w.right + d);
}
inline void blendAtHighRate(float* left, float* right, const float* dryInput, int factor, const BlendWeights& w) {
  for (int j = 0; j < factor; ++j) {
    const double d = static_cast<double>(dryInput[j]) * w.dry;
    left[j] = static_cast<float>(left[j] * w.left + d);
    right[j] = static_cast<float>(right[j] * w.right + d);
  }
}

// Mix and Auto gain held over count base samples, the Amount sample by sample, as the render
// tool and the page's render apply them: at the base rate, and at the high rate before the
// filters.
inline void blendHeldAtBaseRate(float* left, float* right, const float* dryInput, const float* levels,
                                const float* amounts, float mix, float autoGain, bool minus6Db, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    blendAtBaseRate(left[i], right[i], dryInput[i], levels[i], blendWeightsOf(mix, autoGain, amounts[i], minus6Db));
}
inline void blendHeldAtHighRate(float* left, float* right, const float* dryInput, int factor, const float* amounts,
                                float mix, float autoGain, bool minus6Db, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t j = i * factor;
    blendAtHighRate(left + j, right + j, dryInput + j, factor, blendWeightsOf(mix, autoGain, amounts[i], minus6Db));
  }
}

// A stretch's weights, one set per base sample.
template <int32_t Length> struct Blend {
  double left[Length];
  double right[Length];
  double dry[Length];

  // Mix and Auto gain sample by sample, or held (fillHeld).
  void fill(const float* mixes, const float* autoGains, const float* amounts, bool minus6Db, int32_t count) {
    fillWith([=](int32_t i) { return blendWeightsOf(mixes[i], autoGains[i], amounts[i], minus6Db); }, count);
  }
  void fillHeld(float mix, float autoGain, const float* amounts, bool minus6Db, int32_t count) {
    fillWith([=](int32_t i) { return blendWeightsOf(mix, autoGain, amounts[i], minus6Db); }, count);
  }

  BlendWeights at(int32_t i) const { return {left[i], right[i], dry[i]}; }

  // At the base rate: left and right shaped with levels, dry (the Input as shaped) times levels.

  void atBaseRate(float* outLeft, float* outRight, const float* dryInput, const float* levels, int32_t count) const {
    for (int32_t i = 0; i < count; ++i) blendAtBaseRate(outLeft[i], outRight[i], dryInput[i], levels[i], at(i));
  }

  void atHighRate(float* outLeft, float* outRight, const float* dryInput, int factor, int32_t count) const {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t j = i * factor;
      blendAtHighRate(outLeft + j, outRight + j, dryInput + j, factor, at(i));
    }
  }

private:
  template <class Weigh> void fillWith(Weigh weigh, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const BlendWeights w = weigh(i);
      left[i] = w.left;
      right[i] = w.right;
      dry[i] = w.dry;
    }
  }
};

} // namespace engine
