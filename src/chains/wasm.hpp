// The chains in WebAssembly's 128-bit SIMD, two to a v128 as in sse2.hpp and in the same order.
// WebAssembly has no fused multiply-add outside relaxed SIMD (refused in exactness.hpp), so the
// step is written with intrinsics and its products need no barrier; the host's compiler allocates
// the registers. Private, as recursion.hpp.
#pragma once

#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

#include "common.hpp"

namespace {

struct Wasm {
  using Register = v128_t;
  static constexpr std::int32_t kWidth = 2;
  // Under Node on x86-64, 4 registers of chains measured fastest; 3, 5, 6 and 8 were slower.
  static constexpr std::int32_t kRegisters = 4;

  [[gnu::always_inline]] static Register splat(double v) { return wasm_f64x2_splat(v); }

  // input[at] and input[at + stride], widened.
  [[gnu::always_inline]] static Register load(const float* input, std::int32_t at,
                                              std::int32_t stride) {
    return wasm_f64x2_promote_low_f32x4(
        wasm_v128_load32_lane(&input[at + stride], wasm_v128_load32_zero(&input[at]), 1));
  }

  // Both lanes, rounded to binary32, at to[0] and to[1].
  [[gnu::always_inline]] static void store(float* to, Register v) {
    wasm_v128_store64_lane(to, wasm_f32x4_demote_f64x2_zero(v), 0);
  }

  // step()'s operations in its order, with the roles of sse2.hpp's step: x1 is left holding the
  // outputs as binary32, x0 the widened inputs (the next x1), y2 the widened outputs (the next y1).
  template <Stores kStores>
  [[gnu::always_inline]] static void step(const ChainCoefficients<Wasm>& c,
                                          const ChainAddresses<kWidth>& at, const float* p,
                                          Register& x1, Register& x0, const Register& y1,
                                          Register& y2) {
    x0 = load(p, 0, static_cast<std::int32_t>(at.lane[1]));
    Register s = wasm_f64x2_add(x0, x1);
    s = wasm_f64x2_mul(s, c.half_gain);
    s = wasm_f64x2_add(s, wasm_f64x2_mul(c.feedback1, y1));
    s = wasm_f64x2_add(s, wasm_f64x2_mul(c.feedback2, y2));
    x1 = wasm_f32x4_demote_f64x2_zero(s);
    float* const o = at.output + (p - at.input);
    if constexpr (kStores != Stores::kNone) {
      wasm_v128_store32_lane(o, x1, 0);
    }
    if constexpr (kStores == Stores::kAll) {
      wasm_v128_store32_lane(o + at.lane[1], x1, 1);
    }
    y2 = wasm_f64x2_promote_low_f32x4(x1);
  }
};

}  // namespace
