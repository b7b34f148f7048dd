// The chains four to a 256-bit register on x86-64 CPUs with AVX2, one asm statement a step (or a
// pair of steps) as in sse2.hpp: in a function compiled for AVX2 the compiler could otherwise fuse
// a product and an add into vfmadd. Every function here is compiled for AVX2, and so must be the
// code it is inlined into (Quorvel.cpp's wide driver): call it only where the CPU has AVX2.
// Private, as recursion.hpp.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common.hpp"

#if !defined(__x86_64__)
#error "chains/avx2.hpp is for x86-64"
#endif

namespace {

// One step's arithmetic (chains/common.hpp), on the 128-bit halves of the registers.
#define QUORVEL_AVX2_ARITHMETIC(in, x0, x1, s, p, y1, y2) \
  QUORVEL_WIDE_ARITHMETIC("x", in, x0, x1, s, p, y1, y2)
#define QUORVEL_AVX2_LOAD                                    \
  "vmovss (%[p]), %x[x0]\n\t"                                \
  "vinsertps $0x10, (%[p],%[segment],4), %x[x0], %x[x0]\n\t" \
  "vinsertps $0x20, (%[p],%[segment],8), %x[x0], %x[x0]\n\t" \
  "vinsertps $0x30, (%[p],%[three_segments],4), %x[x0], %x[x0]\n\t"
#define QUORVEL_AVX2_STEP \
  QUORVEL_AVX2_LOAD QUORVEL_AVX2_ARITHMETIC("x0", "x0", "s", "s", "t", "y1", "y2")
#define QUORVEL_AVX2_STORE_FIRST "vmovss %x[s], (%[p],%[out0])\n\t"
#define QUORVEL_AVX2_STORE_ALL               \
  QUORVEL_AVX2_STORE_FIRST                   \
  "vextractps $1, %x[s], (%[p],%[out1])\n\t" \
  "vextractps $2, %x[s], (%[p],%[out2])\n\t" \
  "vextractps $3, %x[s], (%[p],%[out3])"
#define QUORVEL_AVX2_OUTPUTS [s] "+x"(x1), [x0] "=&x"(x0), [t] "=&x"(t), [y2] "+x"(y2)
#define QUORVEL_AVX2_INPUTS                                                                     \
  [p] "r"(p), [segment] "r"(at.lane[1]), [three_segments] "r"(at.lane[3]), [y1] "x"(y1),        \
      [half_gain] "m"(c.half_gain), [feedback1] "m"(c.feedback1), [feedback2] "m"(c.feedback2), \
      [in] "m"(*reinterpret_cast<const Series*>(at.input))
#define QUORVEL_AVX2_SERIES_OUTPUT [o] "+m"(*reinterpret_cast<Series*>(at.output))

// Two steps of the four lanes, from whole 64-bit loads and stores: each lane's two inputs are
// consecutive, so one load brings both, and two shuffles deal them out by step; the two outputs go
// back the same way. Per four elements two loads and two stores instead of four of each, and two
// shuffles (and two more for the stores) instead of six. Both steps are the one arithmetic of
// QUORVEL_AVX2_STEP; the second reads the first's outputs, with the roles of the registers swapped
// as loop.hpp swaps them, so that they come back to their places.
#define QUORVEL_AVX2_LOAD_PAIRS                          \
  "vmovsd (%[p]), %x[a]\n\t"                             \
  "vmovhps (%[p],%[segment],4), %x[a], %x[a]\n\t"        \
  "vmovsd (%[p],%[segment],8), %x[b]\n\t"                \
  "vmovhps (%[p],%[three_segments],4), %x[b], %x[b]\n\t" \
  "vshufps $0x88, %x[b], %x[a], %x[t]\n\t"               \
  "vshufps $0xdd, %x[b], %x[a], %x[a]\n\t"
#define QUORVEL_AVX2_PAIR                                        \
  QUORVEL_AVX2_LOAD_PAIRS                                        \
  QUORVEL_AVX2_ARITHMETIC("t", "b", "x1", "t", "x1", "y1", "y2") \
  QUORVEL_AVX2_ARITHMETIC("a", "x1", "b", "a", "b", "y2", "y1")
// Each lane's two outputs side by side: the first step's in t, the second's in a.
#define QUORVEL_AVX2_PAIR_STORE_FIRST \
  "vunpcklps %x[a], %x[t], %x[b]\n\t" \
  "lea (%[p],%[out]), %[q]\n\t"       \
  "vmovlps %x[b], (%[q])\n\t"
#define QUORVEL_AVX2_PAIR_STORE_ALL        \
  QUORVEL_AVX2_PAIR_STORE_FIRST            \
  "vmovhps %x[b], (%[q],%[segment],4)\n\t" \
  "vunpckhps %x[a], %x[t], %x[t]\n\t"      \
  "vmovlps %x[t], (%[q],%[segment],8)\n\t" \
  "vmovhps %x[t], (%[q],%[three_segments],4)"
// The same outputs gathered a line a lane (64 bytes apart) from stage, for stream_line to write
// out whole.
#define QUORVEL_AVX2_PAIR_STAGE       \
  "vunpcklps %x[a], %x[t], %x[b]\n\t" \
  "vmovlps %x[b], (%[stage])\n\t"     \
  "vmovhps %x[b], 64(%[stage])\n\t"   \
  "vunpckhps %x[a], %x[t], %x[t]\n\t" \
  "vmovlps %x[t], 128(%[stage])\n\t"  \
  "vmovhps %x[t], 192(%[stage])"
#define QUORVEL_AVX2_PAIR_INPUTS                                                                \
  [p] "r"(p), [segment] "r"(at.lane[1]), [three_segments] "r"(at.lane[3]),                      \
      [half_gain] "m"(c.half_gain), [feedback1] "m"(c.feedback1), [feedback2] "m"(c.feedback2), \
      [in] "m"(*reinterpret_cast<const Series*>(at.input))
#define QUORVEL_AVX2_PAIR_OUTPUTS \
  [x1] "+x"(x1), [y1] "+x"(y1), [y2] "+x"(y2), [a] "=&x"(a), [b] "=&x"(b), [t] "=&x"(t)

struct Avx2 {
  using Register = __m256d;
  static constexpr std::int32_t kWidth = 4;
  static constexpr std::int32_t kRegisters = 4;
  // Registers of chains whose outputs go past the caches on a series longer than them (loop.hpp's
  // run_chains_streamed), the same share as the AVX-512 chains'.
  static constexpr std::int32_t kStreamedRegisters = 1;

  [[gnu::target("avx2"), gnu::always_inline]] static Register splat(double v) {
    return _mm256_set1_pd(v);
  }

  // input[at], input[at + stride], input[at + 2 * stride], input[at + 3 * stride], widened.
  [[gnu::target("avx2"), gnu::always_inline]] static Register load(const float* input,
                                                                   std::int32_t at,
                                                                   std::int32_t stride) {
    const __m128 ab = _mm_unpacklo_ps(_mm_load_ss(&input[at]), _mm_load_ss(&input[at + stride]));
    const __m128 cd =
        _mm_unpacklo_ps(_mm_load_ss(&input[at + 2 * stride]), _mm_load_ss(&input[at + 3 * stride]));
    return _mm256_cvtps_pd(_mm_movelh_ps(ab, cd));
  }

  // The four lanes, rounded to binary32, at to[0 .. 3]; to is 16-byte aligned.
  [[gnu::target("avx2"), gnu::always_inline]] static void store(float* to, Register v) {
    _mm_store_ps(to, _mm256_cvtpd_ps(v));
  }

  template <Stores kStores>
  [[gnu::target("avx2"), gnu::always_inline]] static void step(const ChainCoefficients<Avx2>& c,
                                                               const ChainAddresses<kWidth>& at,
                                                               const float* p, Register& x1,
                                                               Register& x0, const Register& y1,
                                                               Register& y2) {
    Register t;
    if constexpr (kStores == Stores::kAll) {
      __asm__(QUORVEL_AVX2_STEP QUORVEL_AVX2_STORE_ALL
              : QUORVEL_AVX2_OUTPUTS, QUORVEL_AVX2_SERIES_OUTPUT
              : QUORVEL_AVX2_INPUTS, [out0] "r"(at.out[0]), [out1] "r"(at.out[1]),
                [out2] "r"(at.out[2]), [out3] "r"(at.out[3]));
    } else if constexpr (kStores == Stores::kFirst) {
      __asm__(QUORVEL_AVX2_STEP QUORVEL_AVX2_STORE_FIRST
              : QUORVEL_AVX2_OUTPUTS, QUORVEL_AVX2_SERIES_OUTPUT
              : QUORVEL_AVX2_INPUTS, [out0] "r"(at.out[0]));
    } else {
      __asm__(QUORVEL_AVX2_STEP  // stores nothing
              : QUORVEL_AVX2_OUTPUTS
              : QUORVEL_AVX2_INPUTS);
    }
  }

  [[gnu::target("avx2"), gnu::always_inline]] static void prefetch(const float* p,
                                                                   std::ptrdiff_t out) {
    prefetch_ahead(p, out);
  }

  [[gnu::target("avx2"), gnu::always_inline]] static void prefetch_input(const float* p) {
    prefetch_input_ahead(p);
  }

  // pair<Stores::kAll>'s two steps, lane j's two outputs at stage[j * kLine] in block.
  [[gnu::target("avx2"), gnu::always_inline]] static void staged_pair(
      const ChainCoefficients<Avx2>& c, const ChainAddresses<kWidth>& at, const float* p,
      Register& x1, Register& y1, Register& y2, float* stage, float (&block)[kWidth * kLine]) {
    Register a;
    Register b;
    Register t;
    __asm__(QUORVEL_AVX2_PAIR QUORVEL_AVX2_PAIR_STAGE
            : QUORVEL_AVX2_PAIR_OUTPUTS, [block] "+m"(block)
            : QUORVEL_AVX2_PAIR_INPUTS, [stage] "r"(stage));
  }

  // Two 32-byte halves, one after the other, so that the line leaves as one.
  [[gnu::target("avx2"), gnu::always_inline]] static void stream_line(float* to,
                                                                      const float* line) {
    _mm256_stream_ps(to, _mm256_load_ps(line));
    _mm256_stream_ps(to + 8, _mm256_load_ps(line + 8));
  }

  [[gnu::target("avx2"), gnu::always_inline]] static void fence() { _mm_sfence(); }

  // Two steps, reading at p and p + 1; x1, y1 and y2 are left as after the second.
  template <Stores kStores>
  [[gnu::target("avx2"), gnu::always_inline]] static void pair(const ChainCoefficients<Avx2>& c,
                                                               const ChainAddresses<kWidth>& at,
                                                               const float* p, Register& x1,
                                                               Register& y1, Register& y2) {
    Register a;
    Register b;
    Register t;
    if constexpr (kStores == Stores::kNone) {
      __asm__(QUORVEL_AVX2_PAIR  // stores nothing
              : QUORVEL_AVX2_PAIR_OUTPUTS
              : QUORVEL_AVX2_PAIR_INPUTS);
    } else {
      const float* q;
      if constexpr (kStores == Stores::kAll) {
        __asm__(QUORVEL_AVX2_PAIR QUORVEL_AVX2_PAIR_STORE_ALL
                : QUORVEL_AVX2_PAIR_OUTPUTS, [q] "=&r"(q), QUORVEL_AVX2_SERIES_OUTPUT
                : QUORVEL_AVX2_PAIR_INPUTS, [out] "r"(at.out[0]));
      } else {
        __asm__(QUORVEL_AVX2_PAIR QUORVEL_AVX2_PAIR_STORE_FIRST
                : QUORVEL_AVX2_PAIR_OUTPUTS, [q] "=&r"(q), QUORVEL_AVX2_SERIES_OUTPUT
                : QUORVEL_AVX2_PAIR_INPUTS, [out] "r"(at.out[0]));
      }
    }
  }
};

#undef QUORVEL_AVX2_ARITHMETIC
#undef QUORVEL_AVX2_LOAD
#undef QUORVEL_AVX2_LOAD_PAIRS
#undef QUORVEL_AVX2_STEP
#undef QUORVEL_AVX2_STORE_FIRST
#undef QUORVEL_AVX2_STORE_ALL
#undef QUORVEL_AVX2_OUTPUTS
#undef QUORVEL_AVX2_INPUTS
#undef QUORVEL_AVX2_SERIES_OUTPUT
#undef QUORVEL_AVX2_PAIR
#undef QUORVEL_AVX2_PAIR_STORE_FIRST
#undef QUORVEL_AVX2_PAIR_STORE_ALL
#undef QUORVEL_AVX2_PAIR_STAGE
#undef QUORVEL_AVX2_PAIR_OUTPUTS
#undef QUORVEL_AVX2_PAIR_INPUTS

}  // namespace
