// The chains eight to a 512-bit register on x86-64 CPUs with AVX-512F, two steps a turn from whole
// 64-bit loads and stores as in avx2.hpp, one asm statement each so that the compiler cannot fuse
// a product and an add into vfmadd (AVX-512F has it). Every function here is compiled for
// AVX-512F, and so must be the code it is inlined into (Quorvel.cpp's widest driver): call it only
// where the CPU has AVX-512F and the OS saves its registers. The chains' state may take any of the
// 32 zmm registers (constraint v); the shuffles' scratch registers stay among the first 16
// (constraint x), so that their 128- and 256-bit forms need only AVX, not AVX-512VL. The pair in
// three parts (deal, dealt_pair, store_dealt) holds more values than those 16, and so shuffles in
// 512-bit forms, which take any register with AVX-512F alone: the macros' w is t for the 256-bit
// forms and g for the 512-bit ones. Private, as recursion.hpp.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common.hpp"

#if !defined(__x86_64__)
#error "chains/avx512.hpp is for x86-64"
#endif

namespace {

// Lanes 0 to 3 are at p + {0, 1, 2, 3} segments, read with the segment and three segments as
// index; lanes 4 to 7 the same from q = p + 4 segments.
// clang-format off
#define QUORVEL_AVX512_FOUR_SEGMENTS(from, to)  \
  "lea (" from ",%[segment],8), " to "\n\t"     \
  "lea (" to ",%[segment],8), " to "\n\t"
// clang-format on
// The 128-bit lane insert and extract in either width.
#define QUORVEL_AVX512_INSERT_t "vinsertf128"
#define QUORVEL_AVX512_INSERT_g "vinsertf32x4"
#define QUORVEL_AVX512_EXTRACT_t "vextractf128"
#define QUORVEL_AVX512_EXTRACT_g "vextractf32x4"
// Each lane's two consecutive inputs from p in one 64-bit load; a holds lanes 0, 1 | 4, 5 and b
// lanes 2, 3 | 6, 7 (low and high 128 bits), so two in-lane shuffles deal them out by step: t the
// first step's eight inputs in lane order, a the second's.
// clang-format off
#define QUORVEL_AVX512_LOAD_PAIRS_IN(w)                                  \
  QUORVEL_AVX512_FOUR_SEGMENTS("%[p]", "%[q]")                           \
  "vmovsd (%[p]), %x[a]\n\t"                                             \
  "vmovhps (%[p],%[segment],4), %x[a], %x[a]\n\t"                        \
  "vmovsd (%[q]), %x[t]\n\t"                                             \
  "vmovhps (%[q],%[segment],4), %x[t], %x[t]\n\t"                        \
  QUORVEL_AVX512_INSERT_##w " $1, %x[t], %" #w "[a], %" #w "[a]\n\t"     \
  "vmovsd (%[p],%[segment],8), %x[b]\n\t"                                \
  "vmovhps (%[p],%[three_segments],4), %x[b], %x[b]\n\t"                 \
  "vmovsd (%[q],%[segment],8), %x[t]\n\t"                                \
  "vmovhps (%[q],%[three_segments],4), %x[t], %x[t]\n\t"                 \
  QUORVEL_AVX512_INSERT_##w " $1, %x[t], %" #w "[b], %" #w "[b]\n\t"     \
  "vshufps $0x88, %" #w "[b], %" #w "[a], %" #w "[t]\n\t"                \
  "vshufps $0xdd, %" #w "[b], %" #w "[a], %" #w "[a]\n\t"
// clang-format on
#define QUORVEL_AVX512_LOAD_PAIRS QUORVEL_AVX512_LOAD_PAIRS_IN(t)
// One step's arithmetic (chains/common.hpp), on the 256-bit halves of the registers.
#define QUORVEL_AVX512_ARITHMETIC(in, x0, x1, s, p, y1, y2) \
  QUORVEL_WIDE_ARITHMETIC("t", in, x0, x1, s, p, y1, y2)
// Two steps on the inputs dealt out in t and a, the operands as in avx2.hpp's pair: the second
// reads the first's outputs with the roles of the registers swapped, which brings them back to
// their places. The first step's outputs, narrowed, are left in first, the second's in second.
#define QUORVEL_AVX512_PAIR_ARITHMETIC(first, second)                \
  QUORVEL_AVX512_ARITHMETIC("t", "b", "x1", first, "x1", "y1", "y2") \
  QUORVEL_AVX512_ARITHMETIC("a", "x1", "b", second, "b", "y2", "y1")
// Two steps from their loads, the outputs left in t and a.
#define QUORVEL_AVX512_PAIR \
  QUORVEL_AVX512_LOAD_PAIRS \
  QUORVEL_AVX512_PAIR_ARITHMETIC("t", "a")
// Each lane's two outputs side by side in one 64-bit store: b lanes 0, 1 | 4, 5, t lanes 2, 3 | 6,
// 7; q is then the lane-0 output's address.
// clang-format off
#define QUORVEL_AVX512_PAIR_STORE_FIRST_IN(w)                     \
  "vunpcklps %" #w "[a], %" #w "[t], %" #w "[b]\n\t"              \
  "lea (%[p],%[out]), %[q]\n\t"                                   \
  "vmovlps %x[b], (%[q])\n\t"
#define QUORVEL_AVX512_PAIR_STORE_ALL_IN(w)                       \
  QUORVEL_AVX512_PAIR_STORE_FIRST_IN(w)                           \
  "vunpckhps %" #w "[a], %" #w "[t], %" #w "[t]\n\t"              \
  "vmovhps %x[b], (%[q],%[segment],4)\n\t"                        \
  "vmovlps %x[t], (%[q],%[segment],8)\n\t"                        \
  "vmovhps %x[t], (%[q],%[three_segments],4)\n\t"                 \
  QUORVEL_AVX512_EXTRACT_##w " $1, %" #w "[b], %x[b]\n\t"         \
  QUORVEL_AVX512_EXTRACT_##w " $1, %" #w "[t], %x[t]\n\t"         \
  QUORVEL_AVX512_FOUR_SEGMENTS("%[q]", "%[q]")                    \
  "vmovlps %x[b], (%[q])\n\t"                                     \
  "vmovhps %x[b], (%[q],%[segment],4)\n\t"                        \
  "vmovlps %x[t], (%[q],%[segment],8)\n\t"                        \
  "vmovhps %x[t], (%[q],%[three_segments],4)"
// clang-format on
#define QUORVEL_AVX512_PAIR_STORE_FIRST QUORVEL_AVX512_PAIR_STORE_FIRST_IN(t)
#define QUORVEL_AVX512_PAIR_STORE_ALL QUORVEL_AVX512_PAIR_STORE_ALL_IN(t)
// The same outputs gathered a line a lane (64 bytes apart) from stage, for stream_line to write
// out whole.
#define QUORVEL_AVX512_PAIR_STAGE     \
  "vunpcklps %t[a], %t[t], %t[b]\n\t" \
  "vunpckhps %t[a], %t[t], %t[t]\n\t" \
  "vmovlps %x[b], (%[stage])\n\t"     \
  "vmovhps %x[b], 64(%[stage])\n\t"   \
  "vmovlps %x[t], 128(%[stage])\n\t"  \
  "vmovhps %x[t], 192(%[stage])\n\t"  \
  "vextractf128 $1, %t[b], %x[b]\n\t" \
  "vextractf128 $1, %t[t], %x[t]\n\t" \
  "vmovlps %x[b], 256(%[stage])\n\t"  \
  "vmovhps %x[b], 320(%[stage])\n\t"  \
  "vmovlps %x[t], 384(%[stage])\n\t"  \
  "vmovhps %x[t], 448(%[stage])"
// One step reading at p: the pairs before it, p - 1 and p, whose first element every chain has
// (a chain's first step is past element 0) while the one after p may lie past the series. The
// step's outputs, narrowed, are left in t.
#define QUORVEL_AVX512_STEP \
  QUORVEL_AVX512_LOAD_PAIRS \
  QUORVEL_AVX512_ARITHMETIC("a", "x0", "x1", "t", "b", "y1", "y2")
#define QUORVEL_AVX512_STEP_STORE_FIRST \
  "lea 4(%[p],%[out]), %[q]\n\t"        \
  "vmovss %x[t], (%[q])\n\t"
#define QUORVEL_AVX512_STEP_STORE_ALL \
  QUORVEL_AVX512_STEP_STORE_FIRST     \
  "vextractps $1, %x[t], (%[q],%[segment],4)\n\t"       \
  "vextractps $2, %x[t], (%[q],%[segment],8)\n\t"       \
  "vextractps $3, %x[t], (%[q],%[three_segments],4)\n\t" \
  "vextractf128 $1, %t[t], %x[t]\n\t"                   \
  QUORVEL_AVX512_FOUR_SEGMENTS("%[q]", "%[q]")          \
  "vmovss %x[t], (%[q])\n\t"                            \
  "vextractps $1, %x[t], (%[q],%[segment],4)\n\t"       \
  "vextractps $2, %x[t], (%[q],%[segment],8)\n\t"       \
  "vextractps $3, %x[t], (%[q],%[three_segments],4)"
#define QUORVEL_AVX512_SCRATCH [a] "=&x"(a), [b] "=&x"(b), [t] "=&x"(t), [q] "=&r"(q)
#define QUORVEL_AVX512_INPUTS                                                                \
  [segment] "r"(at.lane[1]), [three_segments] "r"(at.lane[3]), [half_gain] "m"(c.half_gain), \
      [feedback1] "m"(c.feedback1), [feedback2] "m"(c.feedback2),                            \
      [in] "m"(*reinterpret_cast<const Series*>(at.input))
#define QUORVEL_AVX512_SERIES_OUTPUT [o] "+m"(*reinterpret_cast<Series*>(at.output))

// kRegisters registers of chains, as many as measure best (filter.hpp says how many and why).
template <std::int32_t kRegisterCount>
struct Avx512 {
  using Register = __m512d;
  static constexpr std::int32_t kWidth = 8;
  static constexpr std::int32_t kRegisters = kRegisterCount;
  // Registers of chains whose outputs go past the caches on a series longer than them (loop.hpp's
  // run_chains_streamed, measured in docs/bench.md).
  static constexpr std::int32_t kStreamedRegisters = 1;

  [[gnu::target("avx512f"), gnu::always_inline]] static Register splat(double v) {
    return _mm512_set1_pd(v);
  }

  // input[at + j * stride] widened, in lane j; run once a call, so plain scalar loads.
  [[gnu::target("avx512f"), gnu::always_inline]] static Register load(const float* input,
                                                                      std::int32_t at,
                                                                      std::int32_t stride) {
    alignas(32) float lanes[kWidth];
    for (std::int32_t j = 0; j < kWidth; ++j) lanes[j] = input[at + j * stride];
    Register v;
    __asm__("vcvtps2pd %1, %0" : "=v"(v) : "m"(lanes));
    return v;
  }

  // The eight lanes, rounded to binary32, at to[0 .. 7]; to is 32-byte aligned.
  [[gnu::target("avx512f"), gnu::always_inline]] static void store(float* to, Register v) {
    __m256 narrowed;
    __asm__("vcvtpd2ps %1, %0" : "=x"(narrowed) : "v"(v));
    _mm256_store_ps(to, narrowed);
  }

  // One step, for a range of odd length: x0 and y2 are left as the next x1 and y1.
  template <Stores kStores>
  [[gnu::target("avx512f"), gnu::always_inline]] static void step(
      const ChainCoefficients<Avx512>& c, const ChainAddresses<kWidth>& at, const float* p,
      Register& x1, Register& x0, const Register& y1, Register& y2) {
    Register a;
    Register b;
    Register t;
    const float* q;
    const float* before = p - 1;
    if constexpr (kStores == Stores::kAll) {
      __asm__(QUORVEL_AVX512_STEP QUORVEL_AVX512_STEP_STORE_ALL
              : [x0] "=&v"(x0), [y2] "+v"(y2), QUORVEL_AVX512_SCRATCH, QUORVEL_AVX512_SERIES_OUTPUT
              : [p] "r"(before), [x1] "v"(x1), [y1] "v"(y1), [out] "r"(at.out[0]),
                QUORVEL_AVX512_INPUTS);
    } else if constexpr (kStores == Stores::kFirst) {
      __asm__(QUORVEL_AVX512_STEP QUORVEL_AVX512_STEP_STORE_FIRST
              : [x0] "=&v"(x0), [y2] "+v"(y2), QUORVEL_AVX512_SCRATCH, QUORVEL_AVX512_SERIES_OUTPUT
              : [p] "r"(before), [x1] "v"(x1), [y1] "v"(y1), [out] "r"(at.out[0]),
                QUORVEL_AVX512_INPUTS);
    } else {
      __asm__(QUORVEL_AVX512_STEP  // stores nothing
              : [x0] "=&v"(x0), [y2] "+v"(y2), QUORVEL_AVX512_SCRATCH
              : [p] "r"(before), [x1] "v"(x1), [y1] "v"(y1), QUORVEL_AVX512_INPUTS);
    }
  }

  [[gnu::target("avx512f"), gnu::always_inline]] static void prefetch(const float* p,
                                                                      std::ptrdiff_t out) {
    prefetch_ahead(p, out);
  }

  [[gnu::target("avx512f"), gnu::always_inline]] static void prefetch_input(const float* p) {
    prefetch_input_ahead(p);
  }

  // pair<Stores::kAll>'s two steps, lane j's two outputs at stage[j * kLine] in block.
  [[gnu::target("avx512f"), gnu::always_inline]] static void staged_pair(
      const ChainCoefficients<Avx512>& c, const ChainAddresses<kWidth>& at, const float* p,
      Register& x1, Register& y1, Register& y2, float* stage, float (&block)[kWidth * kLine]) {
    Register a;
    Register b;
    Register t;
    const float* q;
    __asm__(QUORVEL_AVX512_PAIR QUORVEL_AVX512_PAIR_STAGE
            : [x1] "+v"(x1), [y1] "+v"(y1), [y2] "+v"(y2),
              QUORVEL_AVX512_SCRATCH, [block] "+m"(block)
            : [p] "r"(p), [stage] "r"(stage), QUORVEL_AVX512_INPUTS);
  }

  [[gnu::target("avx512f"), gnu::always_inline]] static void stream_line(float* to,
                                                                         const float* line) {
    _mm512_stream_ps(to, _mm512_load_ps(line));
  }

  [[gnu::target("avx512f"), gnu::always_inline]] static void fence() { _mm_sfence(); }

  // Two steps, reading at p and p + 1; x1, y1 and y2 are left as after the second.
  template <Stores kStores>
  [[gnu::target("avx512f"), gnu::always_inline]] static void pair(
      const ChainCoefficients<Avx512>& c, const ChainAddresses<kWidth>& at, const float* p,
      Register& x1, Register& y1, Register& y2) {
    Register a;
    Register b;
    Register t;
    const float* q;
    if constexpr (kStores == Stores::kAll) {
      __asm__(QUORVEL_AVX512_PAIR QUORVEL_AVX512_PAIR_STORE_ALL
              : [x1] "+v"(x1), [y1] "+v"(y1), [y2] "+v"(y2), QUORVEL_AVX512_SCRATCH,
                QUORVEL_AVX512_SERIES_OUTPUT
              : [p] "r"(p), [out] "r"(at.out[0]), QUORVEL_AVX512_INPUTS);
    } else if constexpr (kStores == Stores::kFirst) {
      __asm__(QUORVEL_AVX512_PAIR QUORVEL_AVX512_PAIR_STORE_FIRST
              : [x1] "+v"(x1), [y1] "+v"(y1), [y2] "+v"(y2), QUORVEL_AVX512_SCRATCH,
                QUORVEL_AVX512_SERIES_OUTPUT
              : [p] "r"(p), [out] "r"(at.out[0]), QUORVEL_AVX512_INPUTS);
    } else {
      __asm__(QUORVEL_AVX512_PAIR  // stores nothing
              : [x1] "+v"(x1), [y1] "+v"(y1), [y2] "+v"(y2), QUORVEL_AVX512_SCRATCH
              : [p] "r"(p), QUORVEL_AVX512_INPUTS);
    }
  }

  // A pair in three parts, for loop.hpp to load a turn's inputs ahead of its arithmetic and store
  // its outputs behind it. deal: the two steps' inputs at p and p + 1, first the first step's.
  [[gnu::target("avx512f"), gnu::always_inline]] static void deal(const ChainAddresses<kWidth>& at,
                                                                  const float* p, Register& first,
                                                                  Register& second) {
    Register b;
    const float* q;
    __asm__(QUORVEL_AVX512_LOAD_PAIRS_IN(g)
            : [t] "=&v"(first), [a] "=&v"(second), [b] "=&v"(b), [q] "=&r"(q)
            : [p] "r"(p), [segment] "r"(at.lane[1]), [three_segments] "r"(at.lane[3]),
              [in] "m"(*reinterpret_cast<const Series*>(at.input)));
  }

  // The two steps on what deal left, their outputs narrowed in out1 and out2; x1, y1 and y2 are
  // left as after the second.
  [[gnu::target("avx512f"), gnu::always_inline]] static void dealt_pair(
      const ChainCoefficients<Avx512>& c, const Register& first, const Register& second,
      Register& x1, Register& y1, Register& y2, Register& out1, Register& out2) {
    Register b;
    __asm__(QUORVEL_AVX512_PAIR_ARITHMETIC("u", "w")
            : [x1] "+v"(x1), [y1] "+v"(y1), [y2] "+v"(y2), [u] "=&v"(out1), [w] "=&v"(out2),
              [b] "=&v"(b)
            : [t] "v"(first), [a] "v"(second), [half_gain] "m"(c.half_gain),
              [feedback1] "m"(c.feedback1), [feedback2] "m"(c.feedback2));
  }

  // dealt_pair's outputs stored as pair's are, for the steps that read at p and p + 1; out1 is
  // left undefined.
  template <Stores kStores>
  [[gnu::target("avx512f"), gnu::always_inline]] static void store_dealt(
      const ChainAddresses<kWidth>& at, const float* p, Register& out1, const Register& out2) {
    Register b;
    const float* q;
    if constexpr (kStores == Stores::kAll) {
      __asm__(QUORVEL_AVX512_PAIR_STORE_ALL_IN(g)
              : [t] "+v"(out1), [b] "=&v"(b), [q] "=&r"(q), QUORVEL_AVX512_SERIES_OUTPUT
              : [a] "v"(out2), [p] "r"(p), [out] "r"(at.out[0]), [segment] "r"(at.lane[1]),
                [three_segments] "r"(at.lane[3]));
    } else if constexpr (kStores == Stores::kFirst) {
      __asm__(QUORVEL_AVX512_PAIR_STORE_FIRST_IN(g)
              : [b] "=&v"(b), [q] "=&r"(q), QUORVEL_AVX512_SERIES_OUTPUT
              : [t] "v"(out1), [a] "v"(out2), [p] "r"(p), [out] "r"(at.out[0]));
    }
  }
};

#undef QUORVEL_AVX512_ARITHMETIC
#undef QUORVEL_AVX512_FOUR_SEGMENTS
#undef QUORVEL_AVX512_LOAD_PAIRS
#undef QUORVEL_AVX512_LOAD_PAIRS_IN
#undef QUORVEL_AVX512_INSERT_t
#undef QUORVEL_AVX512_INSERT_g
#undef QUORVEL_AVX512_EXTRACT_t
#undef QUORVEL_AVX512_EXTRACT_g
#undef QUORVEL_AVX512_PAIR
#undef QUORVEL_AVX512_PAIR_ARITHMETIC
#undef QUORVEL_AVX512_PAIR_STORE_FIRST
#undef QUORVEL_AVX512_PAIR_STORE_FIRST_IN
#undef QUORVEL_AVX512_PAIR_STORE_ALL
#undef QUORVEL_AVX512_PAIR_STORE_ALL_IN
#undef QUORVEL_AVX512_PAIR_STAGE
#undef QUORVEL_AVX512_STEP
#undef QUORVEL_AVX512_STEP_STORE_FIRST
#undef QUORVEL_AVX512_STEP_STORE_ALL
#undef QUORVEL_AVX512_SCRATCH
#undef QUORVEL_AVX512_INPUTS
#undef QUORVEL_AVX512_SERIES_OUTPUT

}  // namespace
