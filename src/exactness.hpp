// The floating-point settings every exact computation here assumes, and the build settings that
// would break them stop the build. Included by the library, the Python package's block helper,
// the benchmark's yardsticks and the tests that set the SSE control register.
#pragma once

#include <cfloat>
#include <limits>

// The results are defined as binary64 operations each rounded on its own. These settings would
// silently change them, so they stop the build instead.
#if defined(__FAST_MATH__)
#error "Quorvel must not be built with fast-math: it reorders and fuses the arithmetic."
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "Quorvel needs binary64 without excess precision (on 32-bit x86: -msse2 -mfpmath=sse)."
#endif
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "Quorvel needs SSE2 binary64 arithmetic on 32-bit x86, never x87."
#endif
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
#if defined(__wasm_relaxed_simd__)
#error "Quorvel must not be built with relaxed SIMD: its multiply-add may be fused or not, by host."
#endif

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559);

namespace quorvel {

// The SSE control register (MXCSR) of x86: the part a caller's settings may change, and the IEEE
// default every call runs under.
inline constexpr unsigned kMxcsrControl = 0xFFC0U;  // flush-to-zero, rounding, exception masks, DAZ
inline constexpr unsigned kMxcsrFlags = 0x003FU;  // sticky exception flags, kept as they accumulate
inline constexpr unsigned kMxcsrDefault = 0x1F80U;  // all masked, round to nearest, no FTZ or DAZ

}  // namespace quorvel
