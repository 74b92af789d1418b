// The WebAssembly path, built only with -msimd128: as on SSE2, the Input's two branches in one
// f64x2 when upsampling, each output's two branches in one when decimating. Every lane does
// the scalar path's operations in its order and WebAssembly fuses nothing, so the bits are
// the same; only a NaN's payload is the engine's own, and the flushes clear every NaN.
#include <wasm_simd128.h>

#include <cstdint>

#define STAGE_TARGET
#include "stage_loop.h"

namespace oversampling::detail {

namespace {

struct Simd128Pair {
  using P = v128_t;

  static P splatP(double d) { return wasm_f64x2_splat(d); }
  static P setP(double a, double b) { return wasm_f64x2_make(a, b); }
  static P loadP(const double* p) { return wasm_v128_load(p); }
  static void storeP(double* p, P v) { wasm_v128_store(p, v); }
  static P add(P a, P b) { return wasm_f64x2_add(a, b); }
  static P sub(P a, P b) { return wasm_f64x2_sub(a, b); }
  static P mul(P a, P b) { return wasm_f64x2_mul(a, b); }
  // A NaN fails the comparison and is flushed too.
  static P flush(P a) { return wasm_v128_and(a, wasm_f64x2_ge(wasm_f64x2_abs(a), wasm_f64x2_splat(0x1p-200))); }
  static P lowOf(P a) { return wasm_i64x2_shuffle(a, a, 0, 0); }
  static P highOf(P a) { return wasm_i64x2_shuffle(a, a, 1, 1); }
  // The compiler, seeing two floats stored, would otherwise convert them one at a time.
  static void storeFloats(float* out, P a) {
    v128_t floats = wasm_f32x4_demote_f64x2_zero(a);
    __asm__("" : "+r"(floats));
    wasm_v128_store64_lane(out, floats, 0);
  }
  static P swappedPair(const float* p) {
    const v128_t two = wasm_v128_load64_zero(p);
    return wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(two, two, 1, 0, 2, 3));
  }
  static P halfSum(P a) { return wasm_f64x2_mul(wasm_f64x2_add(a, highOf(a)), wasm_f64x2_splat(0.5)); }
  static P lows(P a, P b) { return wasm_i64x2_shuffle(a, b, 0, 2); }
  static double first(P a) { return wasm_f64x2_extract_lane(a, 0); }
  static float leveled(double sample, float level) { return oversampling::leveled(sample, level); }
};
using Simd128Lanes = TwoLanePairs<Simd128Pair>;

} // namespace

constinit const PathBlocks simd128Blocks = blocksOf<Simd128Lanes>();

} // namespace oversampling::detail
