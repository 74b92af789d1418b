// The WebAssembly path: the kernel loop over two f64x2 registers for each four samples, the
// floats in one f32x4. Built only with -msimd128 (the web engine), where it is the best path.
// WebAssembly has no fused multiply-add in its 128-bit set and rounds every operation as IEEE
// says, so each sample rounds as in the scalar loop; only a NaN's payload and sign are the
// engine's own, as for every WebAssembly product.
#include <wasm_simd128.h>

#include <cstdint>

#include "kernels.h"

#define KERNEL_TARGET
#include "kernel_loop.h"

namespace kernels::detail {

namespace {

struct Simd128Lanes {
  struct V {
    v128_t low, high;
  };
  using F = v128_t;
  using Bits = v128_t;
  // Sixteen registers in the engines that run it: room for a second group in flight.
  static constexpr int constantGroups = 2;

  static KERNEL_INLINE V widen(F v) {
    return {wasm_f64x2_promote_low_f32x4(v), wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(v, v, 2, 3, 2, 3))};
  }
  static KERNEL_INLINE V load(const float* p) {
    return {wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(p)),
            wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(p + 2))};
  }
  static KERNEL_INLINE F narrow(V v) {
    return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(v.low), wasm_f32x4_demote_f64x2_zero(v.high), 0, 1, 4, 5);
  }
  static KERNEL_INLINE void store(float* p, F v) { wasm_v128_store(p, v); }
  static KERNEL_INLINE F loadPart(const float* p, int32_t n) {
    if (n == 1) return wasm_v128_load32_zero(p);
    const v128_t two = wasm_v128_load64_zero(p);
    return n == 2 ? two : wasm_v128_load32_lane(p + 2, two, 2);
  }
  static KERNEL_INLINE void storePart(float* p, F v, int32_t n) {
    if (n == 1) {
      wasm_v128_store32_lane(p, v, 0);
      return;
    }
    wasm_v128_store64_lane(p, v, 0);
    if (n == 3) wasm_v128_store32_lane(p + 2, v, 2);
  }
  static KERNEL_INLINE V splat(double d) { return {wasm_f64x2_splat(d), wasm_f64x2_splat(d)}; }
  static KERNEL_INLINE V add(V a, V b) { return {wasm_f64x2_add(a.low, b.low), wasm_f64x2_add(a.high, b.high)}; }
  static KERNEL_INLINE V sub(V a, V b) { return {wasm_f64x2_sub(a.low, b.low), wasm_f64x2_sub(a.high, b.high)}; }
  static KERNEL_INLINE V mul(V a, V b) { return {wasm_f64x2_mul(a.low, b.low), wasm_f64x2_mul(a.high, b.high)}; }
  static KERNEL_INLINE V div(V a, V b) { return {wasm_f64x2_div(a.low, b.low), wasm_f64x2_div(a.high, b.high)}; }
  // The order of the operands decides nothing here: which NaN comes out is the engine's choice.
  static KERNEL_INLINE V orderedProduct(V a, V b) { return mul(a, b); }
  static KERNEL_INLINE V magnitude(V a) { return {wasm_f64x2_abs(a.low), wasm_f64x2_abs(a.high)}; }
  static KERNEL_INLINE Bits splatBits(uint32_t bits) { return wasm_i32x4_splat(static_cast<int32_t>(bits)); }
  static KERNEL_INLINE bool sameBits(const float* p, Bits bits) {
    return wasm_i32x4_all_true(wasm_i32x4_eq(wasm_v128_load(p), bits));
  }
  // [2a, -2a] / [1 - a, a + 1] in one division.
  static KERNEL_INLINE void bothFactors(double a, double& kLeft, double& kRight) {
    const v128_t va = wasm_f64x2_splat(a);
    const v128_t one = wasm_f64x2_splat(1.0);
    const v128_t numerators = wasm_f64x2_mul(wasm_f64x2_make(2.0, -2.0), va);
    const v128_t denominators = wasm_i64x2_shuffle(wasm_f64x2_sub(one, va), wasm_f64x2_add(va, one), 0, 3);
    const v128_t k = wasm_f64x2_div(numerators, denominators);
    kLeft = wasm_f64x2_extract_lane(k, 0);
    kRight = wasm_f64x2_extract_lane(k, 1);
  }
};

} // namespace

constinit const PathKernels simd128Kernels = kernelsOf<Simd128Lanes>();

} // namespace kernels::detail
