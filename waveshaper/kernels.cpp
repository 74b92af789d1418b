#include "kernels.h"

#include "curve.h"

namespace kernels {

namespace {

template <curve::StereoSample (*Shape)(double, double, double)>
void scalarLoop(const Stretch& s) {
  const float* input = s.input;
  const float* amount = s.amount;
  const float* level = s.level;
  float* outLeft = s.outLeft;
  float* outRight = s.outRight;
  for (int32_t i = 0; i < s.count; ++i) {
    const curve::StereoSample out = Shape(input[i], amount[i], level[i]);
    outLeft[i] = static_cast<float>(out.left);
    outRight[i] = static_cast<float>(out.right);
  }
}

} // namespace

void shapeScalar(Formula formula, const Stretch& stretch) {
  if (formula == Formula::zeroDb) {
    scalarLoop<curve::shape0dB>(stretch);
  } else {
    scalarLoop<curve::shapeMinus6dB>(stretch);
  }
}

void shape(Formula formula, const Stretch& stretch) { shapeScalar(formula, stretch); }

} // namespace kernels
