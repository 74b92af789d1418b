// The reference path: every lane a plain double, one operation at a time.
#include <cstdint>

#define STAGE_TARGET
#include "stage_loop.h"

namespace oversampling::detail {

namespace {

struct ScalarLanes {
  struct P {
    double v[2];
  };
  struct Q {
    double v[4];
  };
  static constexpr double tiny = 0x1p-200;

  static P splatP(double d) { return P{{d, d}}; }
  static P setP(double a, double b) { return P{{a, b}}; }
  static P loadP(const double* p) { return P{{p[0], p[1]}}; }
  static void storeP(double* p, P v) { p[0] = v.v[0], p[1] = v.v[1]; }
  static Q setQ(double a, double b) { return Q{{a, b, a, b}}; }
  static Q loadQ(const double* p) { return Q{{p[0], p[1], p[2], p[3]}}; }
  static void storeQ(double* p, Q v) {
    for (int i = 0; i < 4; ++i) p[i] = v.v[i];
  }
  static P add(P a, P b) { return P{{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
  static P sub(P a, P b) { return P{{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
  static P mul(P a, P b) { return P{{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
  static Q add(Q a, Q b) { return Q{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
  static Q sub(Q a, Q b) { return Q{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
  static Q mul(Q a, Q b) { return Q{{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
  // A NaN fails the comparison and is flushed too.
  static double flush(double d) { return __builtin_fabs(d) >= tiny ? d : 0.0; }
  static P flush(P a) { return P{{flush(a.v[0]), flush(a.v[1])}}; }
  static Q flush(Q a) { return Q{{flush(a.v[0]), flush(a.v[1]), flush(a.v[2]), flush(a.v[3])}}; }
  static P lowOf(P a) { return splatP(a.v[0]); }
  static P highOf(P a) { return splatP(a.v[1]); }
  static void storeFloats(float* out, P a) {
    out[0] = static_cast<float>(a.v[0]);
    out[1] = static_cast<float>(a.v[1]);
  }
  static Q fromFloats(const float* left, const float* right) {
    return Q{{static_cast<double>(left[1]), static_cast<double>(left[0]), static_cast<double>(right[1]),
              static_cast<double>(right[0])}};
  }
  static Q halfSums(Q a) {
    const double l = (a.v[0] + a.v[1]) * 0.5;
    const double r = (a.v[2] + a.v[3]) * 0.5;
    return Q{{l, l, r, r}};
  }
  static Q pairUp(Q odd, Q even) { return Q{{odd.v[0], even.v[0], odd.v[2], even.v[2]}}; }
  static double leftOf(Q a) { return a.v[0]; }
  static double rightOf(Q a) { return a.v[2]; }
  static float leveled(double sample, float level) { return oversampling::leveled(sample, level); }
};

} // namespace

constinit const PathBlocks scalarBlocks = blocksOf<ScalarLanes>();

} // namespace oversampling::detail
