// The transfer-curve picture: the library run over an Input ramp from -1 to 1 for a few
// Amounts in both Modes, drawn as a hand-written SVG.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/standin_host/standin_host.h"

namespace render {

// OutLeft and OutRight over the ramp for one Mode and one Amount, Level 1.
struct Curve {
  int16_t mode = 0;
  float amount = 0.0f;
  std::vector<float> left;
  std::vector<float> right;
};

struct CurveSet {
  std::vector<float> input; // the ramp, -1 to 1
  std::vector<Curve> curves; // every Amount in Mode 0dB, then every Amount in Mode -6dB
};

// The Amounts drawn: -0.9 to 0.9 in steps of 0.3.
std::vector<float> curveAmounts();

// points evenly spaced Input values from -1 to 1 (points >= 2), the ends included.
std::vector<float> inputRamp(int32_t points);

// A sine sweep from 50 Hz to 5 kHz whose level decays from 0.5 to about a twentieth of it:
// a test signal that crosses the curve's whole working range in both Modes.
std::vector<float> decayingSweep(uint32_t sampleRate, double seconds);

bool computeCurves(const standin::ModuleLibrary& library, int32_t points, CurveSet* curves,
                   std::string* error);

std::string curvesSvg(const CurveSet& curves);

} // namespace render
