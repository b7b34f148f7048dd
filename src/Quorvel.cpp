// The filter. Everything that decides the output bits is in this file and the headers beside it:
// the constants, the order of operations, and the floating-point environment the arithmetic runs
// under.
#include "Quorvel.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "exact_math.hpp"
#include "speculation.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#if defined(__x86_64__) && !defined(_WIN32)
#include <cpuid.h>
#include <immintrin.h>
#endif
#else
#include <cfenv>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif
#endif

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

// The coefficients and the step, in their fixed order, shared with the Python package's block
// helper, which runs many series side by side with these very operations.
#include "recursion.hpp"
#if defined(__SSE2__)
// The chains' SSE2 step and their loop, shared with the Python package's block helper too.
#include "pairs.hpp"
#endif

namespace {

// Separate arrays: the previous outputs and input[i-1] are carried in registers. They are the very
// binary32 values the arrays hold, so the bits are those of reading them back, without the
// store-to-load round trip on the serial chain.
void filter_separate(const Coefficients& c, const float* input, std::int32_t count, float* output) {
  float x1 = input[1];
  float y1 = input[1];
  float y2 = input[0];
  for (std::int32_t i = 2; i < count; ++i) {
    const float x0 = input[i];
    const float y = step(c, x0, x1, y1, y2);
    output[i] = y;
    x1 = x0;
    y2 = y1;
    y1 = y;
  }
}

// Output is input: input[i-1] has already been overwritten by output[i-1] (at i = 2 it is the copy
// of input[1]), while input[i] is still unread original data.
void filter_in_place(const Coefficients& c, float* series, std::int32_t count) {
  float y1 = series[1];
  float y2 = series[0];
  for (std::int32_t i = 2; i < count; ++i) {
    const float y = step(c, series[i], y1, y1, y2);
    series[i] = y;
    y2 = y1;
    y1 = y;
  }
}

// Any other overlap: every operand is read from the arrays at its step, exactly as defined.
void filter_literal(const Coefficients& c, const float* input, std::int32_t count, float* output) {
  for (std::int32_t i = 2; i < count; ++i) {
    output[i] = step(c, input[i], input[i - 1], output[i - 1], output[i - 2]);
  }
}

// Long series on separate arrays, faster than the serial chain and with the same bits.
//
// The recursion's whole state after step i is (output[i], output[i-1]): with the inputs, which
// are known, those two binary32 values decide every later output. So the series is cut into
// segments run side by side as independent chains, which hide each other's latency. Chain 0
// starts from the true state; every other chain starts from a guess (the inputs themselves)
// a warm-up before its segment, reading inputs only. The filter is stable for positive periods,
// so a guessed run drifts towards the true one, and as every output is rounded to binary32 it
// comes to coincide with it bit for bit. Then each boundary is repaired in order: from the true
// state at the segment's start, the serial recursion rewrites outputs until its state equals the
// chain's, bits compared; from there on the chain's outputs are the true ones. A chain that never
// coincides is rewritten to its segment's end: slower, never wrong. See docs/speculation.md.
#if defined(__SSE2__) || defined(__wasm_simd128__)
#define QUORVEL_CHAINS 1
#if defined(__wasm_simd128__)
// WebAssembly's 128-bit SIMD has SSE2's two binary64 lanes, and the host's compiler allocates the
// registers. Under Node on x86-64, 4 pairs measured fastest; 3, 5, 6 and 8 were slower.
constexpr std::int32_t kPairs = 4;
#elif defined(__x86_64__)
// Eight chains, two to a register: their state takes 12 of the 16 registers. Ten to fourteen,
// with x1 moved to memory to make room, measured no faster: the loop is bound by the FPU's
// throughput by then, not by the recursion's latency.
constexpr std::int32_t kPairs = 4;
#else
constexpr std::int32_t kPairs = 3;  // 8 registers on 32-bit x86
#endif
constexpr std::int32_t kChains = 2 * kPairs;

#if defined(__x86_64__) && !defined(_WIN32)
// The same chains four to a 256-bit register on CPUs with AVX2. Not on Windows, where GCC does
// not align the stack for 256-bit spills.
#define QUORVEL_WIDE 1
constexpr std::int32_t kQuads = 4;
#else
constexpr std::int32_t kQuads = 0;
#endif
constexpr std::int32_t kWideChains = 4 * kQuads;
// Asking the CPU costs microseconds under a hypervisor, and a library without writable data
// cannot keep the answer, so only series this long ask.
constexpr std::int32_t kWideMinCount = 1 << 19;

bool has_avx2() {
#if defined(QUORVEL_WIDE)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
    return false;
  }
  unsigned xcr0 = 0, high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  if ((xcr0 & 6U) != 6U) {  // the OS saves the xmm and ymm registers
    return false;
  }
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
#else
  return false;
#endif
}

// How soon a guessed chain coincides, measured on random walks (bench/coincidence.cpp), grows
// like period^2: on average 0.15 to 0.5 p^2, at worst 0.6 to 1.0 p^2, at periods 5 to 200. A
// warm-up of p^2 / 3 covers most boundaries, and the few it misses cost a serial repair of the
// rest; it measured faster than p^2 / 2 at periods 150 to 245 and no slower below. Segments at
// least kMinSegmentPerWarmup warm-ups long keep the extra work small, which decides whether to
// speculate at all: long series, periods up to a few hundred.
constexpr std::int64_t kMinSegmentPerWarmup = 2;
constexpr std::int32_t kMaxPeriod = 1000;
constexpr std::int32_t kMinSegment = 256;
constexpr std::int32_t kMinChainedCount = 2 + kChains * kMinSegment;
#if defined(QUORVEL_SPECULATION_HOOKS)
constexpr bool kHooked = true;  // the test's plan sees every call
#else
constexpr bool kHooked = false;
#endif

detail::Plan speculation_plan(std::int32_t period, std::int32_t count) {
  detail::Plan plan{false, false, 0};
  if (period >= 1 && period <= kMaxPeriod) {
    const std::int64_t p = period;
    const std::int64_t warmup = 64 + p * p / 3;
    const auto pays = [&](std::int32_t chains) {
      const std::int64_t segment = (std::int64_t{count} - 2 - warmup) / chains;
      return segment >= kMinSegment && segment >= kMinSegmentPerWarmup * warmup;
    };
    if (pays(kChains)) {
      plan = {true, kWideChains > 0 && count >= kWideMinCount && pays(kWideChains) && has_avx2(),
              static_cast<std::int32_t>(warmup)};
    }
  }
#if defined(QUORVEL_SPECULATION_HOOKS)
  plan = detail::hooks::plan(period, count, plan);
  plan.wide = plan.wide && kWideChains > 0 && has_avx2();
  plan.speculate =
      plan.speculate && plan.warmup >= 0 &&
      (std::int64_t{count} - 2 - plan.warmup) / (plan.wide ? kWideChains : kChains) >= 1;
#endif
  return plan;
}

// Coincidence is equality of bits: == would take -0 for +0, and a NaN for nothing.
inline bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The serial recursion from output[begin], its state read from the arrays.
void filter_tail(const Coefficients& c, const float* input, std::int32_t begin, std::int32_t end,
                 float* output) {
  float x1 = input[begin - 1];
  float y1 = output[begin - 1];
  float y2 = output[begin - 2];
  for (std::int32_t i = begin; i < end; ++i) {
    const float x0 = input[i];
    const float y = step(c, x0, x1, y1, y2);
    output[i] = y;
    x1 = x0;
    y2 = y1;
    y1 = y;
  }
}

// Makes the segment [begin, end) exact. output[begin-2 .. begin-1] are true; guess1 and guess2 are
// the state the chain entered the segment with, output[begin ..) what it wrote.
void repair(const Coefficients& c, const float* input, std::int32_t begin, std::int32_t end,
            float guess1, float guess2, float* output) {
  float y1 = output[begin - 1];
  float y2 = output[begin - 2];
  float x1 = input[begin - 1];
  float previous = guess1;  // the chain's output at the step before i
  bool coincided = same_bits(y1, guess1) && same_bits(y2, guess2);
  std::int32_t i = begin;
  for (; !coincided && i < end; ++i) {
    const float x0 = input[i];
    const float guessed = output[i];
    const float y = step(c, x0, x1, y1, y2);
    output[i] = y;
    x1 = x0;
    y2 = y1;
    y1 = y;
    coincided = same_bits(y, guessed) && same_bits(y2, previous);
    previous = guessed;
  }
#if defined(QUORVEL_SPECULATION_HOOKS)
  detail::hooks::repaired(begin, i, end, coincided);
#endif
}

#if defined(__wasm_simd128__)
// The chains in WebAssembly's 128-bit SIMD, two to a v128 as in the SSE2 code below and in the
// same order. WebAssembly has no fused multiply-add outside relaxed SIMD (refused above), so the
// products need no barrier.
using Pair = v128_t;

[[gnu::always_inline]] inline Pair load_pair(const float* input, std::int32_t a, std::int32_t b) {
  return wasm_f64x2_promote_low_f32x4(
      wasm_v128_load32_lane(&input[b], wasm_v128_load32_zero(&input[a]), 1));
}

[[gnu::always_inline]] inline void store_pair(float* to, Pair v) {
  wasm_v128_store64_lane(to, wasm_f32x4_demote_f64x2_zero(v), 0);
}

template <bool kWarmup>
[[gnu::always_inline]] inline void run_chains(const Coefficients& c, const float* input,
                                              std::int32_t segment, std::int32_t from,
                                              std::int32_t to, float* output, v128_t* x1,
                                              v128_t* y1, v128_t* y2) {
  const v128_t half_gain = wasm_f64x2_splat(c.half_gain);
  const v128_t feedback1 = wasm_f64x2_splat(c.feedback1);
  const v128_t feedback2 = wasm_f64x2_splat(c.feedback2);
  for (std::int32_t t = from; t < to; ++t) {
#pragma GCC unroll 16
    for (std::int32_t k = 0; k < kPairs; ++k) {
      const std::int32_t a = 2 + t + 2 * k * segment;
      const std::int32_t b = a + segment;
      const v128_t x0 = load_pair(input, a, b);
      // step(), in its order.
      v128_t s = wasm_f64x2_add(x0, x1[k]);
      s = wasm_f64x2_mul(s, half_gain);
      s = wasm_f64x2_add(s, wasm_f64x2_mul(feedback1, y1[k]));
      s = wasm_f64x2_add(s, wasm_f64x2_mul(feedback2, y2[k]));
      const v128_t y = wasm_f32x4_demote_f64x2_zero(s);
      if (!kWarmup) {
        wasm_v128_store32_lane(&output[a], y, 0);
        wasm_v128_store32_lane(&output[b], y, 1);
      } else if (k == 0) {
        wasm_v128_store32_lane(&output[a], y, 0);
      }
      x1[k] = x0;
      y2[k] = y1[k];
      y1[k] = wasm_f64x2_promote_low_f32x4(y);
    }
  }
}

#else
// SSE2 (the step and the loop over the pairs in pairs.hpp); elsewhere long series take the
// serial loop.

using Pair = __m128d;

// input[a] and input[b], widened: a step's x0 for two chains.
[[gnu::always_inline]] inline Pair load_pair(const float* input, std::int32_t a, std::int32_t b) {
  return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&input[a]), _mm_load_ss(&input[b])));
}

// Both lanes, rounded to binary32, at to[0] and to[1].
[[gnu::always_inline]] inline void store_pair(float* to, Pair v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(v));
}

template <bool kWarmup>
[[gnu::always_inline]] inline void run_chains(const Coefficients& c, const float* input,
                                              std::int32_t segment, std::int32_t from,
                                              std::int32_t to, float* output, __m128d* x1,
                                              __m128d* y1, __m128d* y2) {
  run_pairs<kWarmup>(c, input, segment, from, to, output, x1, y1, y2,
                     std::make_index_sequence<kPairs>{});
}

#endif

// output[2 ..) is input[2 ..) filtered; count >= 2 + warmup + kChains.
void filter_speculative(const Coefficients& c, const float* input, std::int32_t count,
                        std::int32_t warmup, float* output) {
  const std::int32_t segment = (count - 2 - warmup) / kChains;
  // Chain k runs elements 2 + k * segment + t for t in [0, warmup + segment): chain 0 from the true
  // state, writing throughout; the others from a guess (the inputs), writing from t = warmup on.
  Pair x1[kPairs];
  Pair y1[kPairs];
  Pair y2[kPairs];
  for (std::int32_t k = 0; k < kPairs; ++k) {
    const std::int32_t a = 2 + 2 * k * segment;
    const std::int32_t b = a + segment;
    x1[k] = load_pair(input, a - 1, b - 1);
    y1[k] = x1[k];
    y2[k] = load_pair(input, a - 2, b - 2);
  }
  run_chains<true>(c, input, segment, 0, warmup, output, x1, y1, y2);
  // The state each chain enters its segment with, for the repair.
  alignas(16) float guess1[kChains];
  alignas(16) float guess2[kChains];
  for (std::int32_t k = 0; k < kPairs; ++k) {
    const std::size_t lane = 2 * static_cast<std::size_t>(k);
    store_pair(&guess1[lane], y1[k]);
    store_pair(&guess2[lane], y2[k]);
  }
  run_chains<false>(c, input, segment, warmup, warmup + segment, output, x1, y1, y2);
  for (std::int32_t k = 1; k < kChains; ++k) {
    const std::int32_t begin = 2 + warmup + k * segment;
    repair(c, input, begin, begin + segment, guess1[k], guess2[k], output);
  }
  filter_tail(c, input, 2 + warmup + kChains * segment, count, output);
}

#if defined(QUORVEL_WIDE)
// The same step, four chains to a 256-bit register, as one asm statement too: in a function
// compiled for AVX2 the compiler could otherwise fuse a product and an add into vfmadd.
struct QuadCoefficients {
  __m256d half_gain;
  __m256d feedback1;
  __m256d feedback2;
};

// Chain 4k + j reads at p[k] + j segments and writes at p[k] + out[j] bytes.
struct QuadAddresses {
  const float* input;
  float* output;
  std::ptrdiff_t segment;         // elements
  std::ptrdiff_t three_segments;  // elements
  std::ptrdiff_t out[4];          // bytes
};

#define QUORVEL_QUAD_STEP                                           \
  "vmovss (%[p]), %x[x0]\n\t"                                       \
  "vinsertps $0x10, (%[p],%[segment],4), %x[x0], %x[x0]\n\t"        \
  "vinsertps $0x20, (%[p],%[segment],8), %x[x0], %x[x0]\n\t"        \
  "vinsertps $0x30, (%[p],%[three_segments],4), %x[x0], %x[x0]\n\t" \
  "vcvtps2pd %x[x0], %[x0]\n\t"                                     \
  "vaddpd %[x0], %[s], %[s]\n\t"                                    \
  "vmulpd %[half_gain], %[s], %[s]\n\t"                             \
  "vmulpd %[feedback1], %[y1], %[t]\n\t"                            \
  "vaddpd %[t], %[s], %[s]\n\t"                                     \
  "vmulpd %[feedback2], %[y2], %[y2]\n\t"                           \
  "vaddpd %[y2], %[s], %[s]\n\t"                                    \
  "vcvtpd2ps %[s], %x[s]\n\t"                                       \
  "vcvtps2pd %x[s], %[y2]\n\t"
#define QUORVEL_QUAD_STORE_FIRST "vmovss %x[s], (%[p],%[out0])\n\t"
#define QUORVEL_QUAD_STORE_ALL               \
  QUORVEL_QUAD_STORE_FIRST                   \
  "vextractps $1, %x[s], (%[p],%[out1])\n\t" \
  "vextractps $2, %x[s], (%[p],%[out2])\n\t" \
  "vextractps $3, %x[s], (%[p],%[out3])"
#define QUORVEL_QUAD_OUTPUTS [s] "+x"(x1), [x0] "=&x"(x0), [t] "=&x"(t), [y2] "+x"(y2)
#define QUORVEL_QUAD_INPUTS                                                                     \
  [p] "r"(p), [segment] "r"(at.segment), [three_segments] "r"(at.three_segments), [y1] "x"(y1), \
      [half_gain] "m"(c.half_gain), [feedback1] "m"(c.feedback1), [feedback2] "m"(c.feedback2), \
      [in] "m"(*reinterpret_cast<const Series*>(at.input))

template <Stores kStores>
[[gnu::target("avx2"), gnu::always_inline]] inline void quad_step(const QuadCoefficients& c,
                                                                  const QuadAddresses& at,
                                                                  const float* p, __m256d& x1,
                                                                  __m256d& x0, const __m256d& y1,
                                                                  __m256d& y2) {
  __m256d t;
  if constexpr (kStores == Stores::kAll) {
    __asm__(QUORVEL_QUAD_STEP QUORVEL_QUAD_STORE_ALL
            : QUORVEL_QUAD_OUTPUTS, QUORVEL_SERIES_OUTPUT
            : QUORVEL_QUAD_INPUTS, [out0] "r"(at.out[0]), [out1] "r"(at.out[1]),
              [out2] "r"(at.out[2]), [out3] "r"(at.out[3]));
  } else if constexpr (kStores == Stores::kFirst) {
    __asm__(QUORVEL_QUAD_STEP QUORVEL_QUAD_STORE_FIRST
            : QUORVEL_QUAD_OUTPUTS, QUORVEL_SERIES_OUTPUT
            : QUORVEL_QUAD_INPUTS, [out0] "r"(at.out[0]));
  } else {
    __asm__(QUORVEL_QUAD_STEP  // stores nothing
            : QUORVEL_QUAD_OUTPUTS
            : QUORVEL_QUAD_INPUTS);
  }
}
#undef QUORVEL_QUAD_STEP
#undef QUORVEL_QUAD_STORE_FIRST
#undef QUORVEL_QUAD_STORE_ALL
#undef QUORVEL_QUAD_OUTPUTS
#undef QUORVEL_QUAD_INPUTS

// As run_pairs.
template <bool kWarmup, std::size_t... kQuad>
[[gnu::target("avx2"), gnu::always_inline]] inline void run_quads(
    const Coefficients& c, const float* input, std::int32_t segment, std::int32_t from,
    std::int32_t to, float* output, __m256d* x1, __m256d* y1, __m256d* y2,
    std::index_sequence<kQuad...> /*quads*/) {
  const QuadCoefficients qc{_mm256_set1_pd(c.half_gain), _mm256_set1_pd(c.feedback1),
                            _mm256_set1_pd(c.feedback2)};
  const auto out = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(output) -
                                               reinterpret_cast<std::uintptr_t>(input));
  const std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(sizeof(float)) * segment;
  const QuadAddresses at{input,
                         output,
                         segment,
                         3 * std::ptrdiff_t{segment},
                         {out, out + bytes, out + 2 * bytes, out + 3 * bytes}};
  const float* p[kQuads] = {(input + 2 + from + 4 * std::ptrdiff_t{kQuad} * segment)...};
  __m256d xa[kQuads] = {x1[kQuad]...};
  __m256d xb[kQuads] = {x1[kQuad]...};
  __m256d ya[kQuads] = {y1[kQuad]...};
  __m256d yb[kQuads] = {y2[kQuad]...};
  std::int32_t t = from;
  for (; to - t >= 2; t += 2) {
    (quad_step<stores_of<kWarmup>(kQuad)>(qc, at, p[kQuad]++, xa[kQuad], xb[kQuad], ya[kQuad],
                                          yb[kQuad]),
     ...);
    (quad_step<stores_of<kWarmup>(kQuad)>(qc, at, p[kQuad]++, xb[kQuad], xa[kQuad], yb[kQuad],
                                          ya[kQuad]),
     ...);
  }
  if (t < to) {
    (quad_step<stores_of<kWarmup>(kQuad)>(qc, at, p[kQuad], xa[kQuad], xb[kQuad], ya[kQuad],
                                          yb[kQuad]),
     ...);
    ((x1[kQuad] = xb[kQuad], y1[kQuad] = yb[kQuad], y2[kQuad] = ya[kQuad]), ...);
  } else {
    ((x1[kQuad] = xa[kQuad], y1[kQuad] = ya[kQuad], y2[kQuad] = yb[kQuad]), ...);
  }
}

template <bool kWarmup>
[[gnu::target("avx2"), gnu::always_inline]] inline void run_wide(
    const Coefficients& c, const float* input, std::int32_t segment, std::int32_t from,
    std::int32_t to, float* output, __m256d* x1, __m256d* y1, __m256d* y2) {
  run_quads<kWarmup>(c, input, segment, from, to, output, x1, y1, y2,
                     std::make_index_sequence<kQuads>{});
}

// input[at], input[at + stride], input[at + 2 * stride], input[at + 3 * stride]
[[gnu::target("avx2"), gnu::always_inline]] inline __m128 load_quad(const float* input,
                                                                    std::int32_t at,
                                                                    std::int32_t stride) {
  const __m128 ab = _mm_unpacklo_ps(_mm_load_ss(&input[at]), _mm_load_ss(&input[at + stride]));
  const __m128 cd =
      _mm_unpacklo_ps(_mm_load_ss(&input[at + 2 * stride]), _mm_load_ss(&input[at + 3 * stride]));
  return _mm_movelh_ps(ab, cd);
}

[[gnu::target("avx2")]] void filter_speculative_wide(const Coefficients& c, const float* input,
                                                     std::int32_t count, std::int32_t warmup,
                                                     float* output) {
  const std::int32_t segment = (count - 2 - warmup) / kWideChains;
  __m256d x1[kQuads];
  __m256d y1[kQuads];
  __m256d y2[kQuads];
  for (std::int32_t k = 0; k < kQuads; ++k) {
    const std::int32_t a = 2 + 4 * k * segment;
    x1[k] = _mm256_cvtps_pd(load_quad(input, a - 1, segment));
    y1[k] = x1[k];
    y2[k] = _mm256_cvtps_pd(load_quad(input, a - 2, segment));
  }
  run_wide<true>(c, input, segment, 0, warmup, output, x1, y1, y2);
  alignas(16) float guess1[kWideChains];
  alignas(16) float guess2[kWideChains];
  for (std::int32_t k = 0; k < kQuads; ++k) {
    const std::size_t lane = 4 * static_cast<std::size_t>(k);
    _mm_store_ps(&guess1[lane], _mm256_cvtpd_ps(y1[k]));
    _mm_store_ps(&guess2[lane], _mm256_cvtpd_ps(y2[k]));
  }
  run_wide<false>(c, input, segment, warmup, warmup + segment, output, x1, y1, y2);
  for (std::int32_t k = 1; k < kWideChains; ++k) {
    const std::int32_t begin = 2 + warmup + k * segment;
    repair(c, input, begin, begin + segment, guess1[k], guess2[k], output);
  }
  filter_tail(c, input, 2 + warmup + kWideChains * segment, count, output);
}
#endif  // QUORVEL_WIDE
#if defined(__SSE2__)
#undef QUORVEL_SERIES_OUTPUT
#endif
#endif  // QUORVEL_CHAINS

// Kept out of line so that no floating-point operation can be moved across the environment switch
// in the caller.
[[gnu::noinline]] void filter(const float* input, std::int32_t period, std::int32_t count,
                              float* output) {
  const Coefficients c = coefficients(period);
  if (count <= 0) {
    return;
  }
  copy_bits(&input[0], &output[0]);
  if (count == 1) {
    return;
  }
  copy_bits(&input[1], &output[1]);

  const auto in_begin = reinterpret_cast<std::uintptr_t>(input);
  const auto out_begin = reinterpret_cast<std::uintptr_t>(output);
  const std::uintptr_t bytes = static_cast<std::uintptr_t>(count) * sizeof(float);
  if (in_begin == out_begin) {
    filter_in_place(c, output, count);
  } else if (in_begin + bytes <= out_begin || out_begin + bytes <= in_begin) {
#if defined(QUORVEL_CHAINS)
    // One comparison for the short series that never speculate.
    const bool long_enough = count >= kMinChainedCount || kHooked;
    if (const detail::Plan plan = long_enough ? speculation_plan(period, count) : detail::Plan{};
        plan.speculate) {
#if defined(QUORVEL_WIDE)
      if (plan.wide) {
        filter_speculative_wide(c, input, count, plan.warmup, output);
        return;
      }
#endif
      filter_speculative(c, input, count, plan.warmup, output);
      return;
    }
#endif
    filter_separate(c, input, count, output);
  } else {
    filter_literal(c, input, count, output);
  }
}

// The caller's floating-point settings may differ from IEEE default handling (unmasked traps,
// flush-to-zero, denormals-are-zero, another rounding mode). Each call runs under the default and
// gives the caller's settings back; when they already are the default, nothing is written.
//
// Only the SSE control register matters: all arithmetic here is SSE2 and the exponential and
// cosine are the library's own, so no x87 instruction runs and the x87 control word (precision,
// masks) can neither change a bit nor trap. A test checks the built code for x87 arithmetic.
#if defined(__x86_64__) || defined(__i386__)
constexpr unsigned kMxcsrControl = 0xFFC0U;  // flush-to-zero, rounding, exception masks, DAZ
constexpr unsigned kMxcsrFlags = 0x003FU;    // sticky exception flags, kept as they accumulate
constexpr unsigned kMxcsrDefault = 0x1F80U;  // all masked, round to nearest, no FTZ or DAZ
#endif

}  // namespace

extern "C"
#if !defined(_WIN32)
    [[gnu::visibility("default")]]
#endif
#if defined(__i386__)
    // The 32-bit Windows ABI only promises a 4-byte aligned stack.
    [[gnu::force_align_arg_pointer]]
#endif
    void QUORVEL_CDECL
    Quorvel(const float* input, std::int32_t period, std::int32_t count, float* output) {
#if defined(__x86_64__) || defined(__i386__)
  const unsigned mxcsr = _mm_getcsr();
  if ((mxcsr & kMxcsrControl) == kMxcsrDefault) [[likely]] {
    filter(input, period, count, output);
    return;
  }
  // Exceptions masked now; the flags raised meanwhile are left set, as a plain call would leave
  // them. Setting a flag under an unmasked exception does not trap on SSE.
  _mm_setcsr(kMxcsrDefault | (mxcsr & kMxcsrFlags));
  filter(input, period, count, output);
  // Every caller bit but the flags comes back, bits beyond the standard ones included (AMD's
  // misaligned-exception mask is bit 17).
  _mm_setcsr((mxcsr & ~kMxcsrFlags) | (_mm_getcsr() & kMxcsrFlags));
#else
  std::fenv_t caller;
  std::feholdexcept(&caller);
  std::fesetround(FE_TONEAREST);
  filter(input, period, count, output);
  std::feupdateenv(&caller);
#endif
}
