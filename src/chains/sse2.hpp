// The chains two to an SSE2 register, one asm statement a step: the library's long series run as
// such chains (Quorvel.cpp), and so do the Python package's blocks of rows (python/src/rows.cpp),
// a row to each lane. Private, as recursion.hpp.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "common.hpp"

#if !defined(__SSE2__)
#error "chains/sse2.hpp needs SSE2"
#endif

namespace {

// A step of two chains is one asm statement, so that the compiler sees no arithmetic it could
// fuse, reorder or contract: each product is a mulpd rounded on its own, in step()'s order. The
// compiler only chooses the registers. Written with intrinsics, GCC gave each chain a pointer of
// its own and spilled both pointers and state, and the barrier on the products cost further
// copies: 1.33 ns per element on the benchmark's machine, against 0.77 here. Each step leaves x0
// (the next x1) in a register of its own and the next y1 in y2's, so that two steps unrolled swap
// the roles of the variables instead of copying them (loop.hpp).
//
// Each step is step()'s operations in its order: x0 widened, x0 + x1, times half_gain, plus
// feedback1 * y1, plus feedback2 * y2, rounded to binary32 (the outputs, stored) and widened again
// (the next y1).
#if defined(__x86_64__)
// x1's register takes the sum; x0 gets a register of its own.
#define QUORVEL_SSE2_STEP               \
  "movss (%[p]), %[x0]\n\t"             \
  "movss (%[p],%[segment],4), %[t]\n\t" \
  "unpcklps %[t], %[x0]\n\t"            \
  "cvtps2pd %[x0], %[x0]\n\t"           \
  "addpd %[x0], %[s]\n\t"               \
  "mulpd %[half_gain], %[s]\n\t"        \
  "movapd %[feedback1], %[t]\n\t"       \
  "mulpd %[y1], %[t]\n\t"               \
  "addpd %[t], %[s]\n\t"                \
  "mulpd %[feedback2], %[y2]\n\t"       \
  "addpd %[y2], %[s]\n\t"               \
  "cvtpd2ps %[s], %[s]\n\t"             \
  "cvtps2pd %[s], %[y2]\n\t"
#define QUORVEL_SSE2_OUTPUTS [s] "+x"(x1), [x0] "=&x"(x0), [t] "=&x"(t), [y2] "+x"(y2)
#define QUORVEL_SSE2_TEMPORARY
#else
// Eight registers hold the outputs of three pairs and two temporaries; x1 and x0 stay in memory,
// off the recursion's path.
#define QUORVEL_SSE2_STEP               \
  "movss (%[p]), %[s]\n\t"              \
  "movss (%[p],%[segment],4), %[t]\n\t" \
  "unpcklps %[t], %[s]\n\t"             \
  "cvtps2pd %[s], %[s]\n\t"             \
  "movapd %[s], %[x0]\n\t"              \
  "addpd %[x1], %[s]\n\t"               \
  "mulpd %[half_gain], %[s]\n\t"        \
  "movapd %[feedback1], %[t]\n\t"       \
  "mulpd %[y1], %[t]\n\t"               \
  "addpd %[t], %[s]\n\t"                \
  "mulpd %[feedback2], %[y2]\n\t"       \
  "addpd %[y2], %[s]\n\t"               \
  "cvtpd2ps %[s], %[s]\n\t"             \
  "cvtps2pd %[s], %[y2]\n\t"
#define QUORVEL_SSE2_OUTPUTS [s] "=&x"(s), [x0] "=m"(x0), [t] "=&x"(t), [y2] "+x"(y2)
#define QUORVEL_SSE2_TEMPORARY [x1] "m"(x1),
#endif
#define QUORVEL_SSE2_STORE_FIRST "movss %[s], (%[p],%[out])\n\t"
#define QUORVEL_SSE2_STORE_ALL   \
  QUORVEL_SSE2_STORE_FIRST       \
  "shufps $0x55, %[s], %[s]\n\t" \
  "movss %[s], (%[p],%[out_next])"
#define QUORVEL_SSE2_INPUTS                                                                     \
  QUORVEL_SSE2_TEMPORARY[p] "r"(p), [segment] "r"(at.lane[1]), [y1] "x"(y1),                    \
      [half_gain] "m"(c.half_gain), [feedback1] "m"(c.feedback1), [feedback2] "m"(c.feedback2), \
      [in] "m"(*reinterpret_cast<const Series*>(at.input))
#define QUORVEL_SSE2_SERIES_OUTPUT [o] "+m"(*reinterpret_cast<Series*>(at.output))

struct Sse2 {
  using Register = __m128d;
  static constexpr std::int32_t kWidth = 2;
#if defined(__x86_64__)
  // Eight chains, two to a register: their state takes 12 of the 16 registers. Ten to fourteen,
  // with x1 moved to memory to make room, measured no faster: the loop is bound by the FPU's
  // throughput by then, not by the recursion's latency.
  static constexpr std::int32_t kRegisters = 4;
#else
  static constexpr std::int32_t kRegisters = 3;  // 8 registers on 32-bit x86
#endif

  [[gnu::always_inline]] static Register splat(double v) { return _mm_set1_pd(v); }

  // input[at] and input[at + stride], widened: a step's x0 for two chains.
  [[gnu::always_inline]] static Register load(const float* input, std::int32_t at,
                                              std::int32_t stride) {
    return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&input[at]), _mm_load_ss(&input[at + stride])));
  }

  // Both lanes, rounded to binary32, at to[0] and to[1].
  [[gnu::always_inline]] static void store(float* to, Register v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(v));
  }

  template <Stores kStores>
  [[gnu::always_inline]] static void step(const ChainCoefficients<Sse2>& c,
                                          const ChainAddresses<kWidth>& at, const float* p,
                                          Register& x1, Register& x0, const Register& y1,
                                          Register& y2) {
    [[maybe_unused]] Register s;
    Register t;
    if constexpr (kStores == Stores::kAll) {
      __asm__(QUORVEL_SSE2_STEP QUORVEL_SSE2_STORE_ALL
              : QUORVEL_SSE2_OUTPUTS, QUORVEL_SSE2_SERIES_OUTPUT
              : QUORVEL_SSE2_INPUTS, [out] "r"(at.out[0]), [out_next] "r"(at.out[1]));
    } else if constexpr (kStores == Stores::kFirst) {
      __asm__(QUORVEL_SSE2_STEP QUORVEL_SSE2_STORE_FIRST
              : QUORVEL_SSE2_OUTPUTS, QUORVEL_SSE2_SERIES_OUTPUT
              : QUORVEL_SSE2_INPUTS, [out] "r"(at.out[0]));
    } else {
      __asm__(QUORVEL_SSE2_STEP  // stores nothing
              : QUORVEL_SSE2_OUTPUTS
              : QUORVEL_SSE2_INPUTS);
    }
  }
};

#undef QUORVEL_SSE2_STEP
#undef QUORVEL_SSE2_OUTPUTS
#undef QUORVEL_SSE2_TEMPORARY
#undef QUORVEL_SSE2_STORE_FIRST
#undef QUORVEL_SSE2_STORE_ALL
#undef QUORVEL_SSE2_INPUTS
#undef QUORVEL_SSE2_SERIES_OUTPUT

}  // namespace
