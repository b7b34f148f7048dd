// The filter. Everything that decides the output bits is in this file: the constants, the order of
// operations, and the floating-point environment the arithmetic runs under.
#include "Quorvel.h"

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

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
// Eight chains, two to a register: their state takes 12 of the 16 registers. More chains spill
// state and pointers, and measured slower.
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
[[gnu::always_inline]] inline v128_t load_pair(const float* input, std::int32_t a, std::int32_t b) {
  return wasm_f64x2_promote_low_f32x4(
      wasm_v128_load32_lane(&input[b], wasm_v128_load32_zero(&input[a]), 1));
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

// output[2 ..) is input[2 ..) filtered; count >= 2 + warmup + kChains. As the SSE2 version below.
void filter_speculative(const Coefficients& c, const float* input, std::int32_t count,
                        std::int32_t warmup, float* output) {
  const std::int32_t segment = (count - 2 - warmup) / kChains;
  v128_t x1[kPairs];
  v128_t y1[kPairs];
  v128_t y2[kPairs];
  for (std::int32_t k = 0; k < kPairs; ++k) {
    const std::int32_t a = 2 + 2 * k * segment;
    x1[k] = load_pair(input, a - 1, a - 1 + segment);
    y1[k] = x1[k];
    y2[k] = load_pair(input, a - 2, a - 2 + segment);
  }
  run_chains<true>(c, input, segment, 0, warmup, output, x1, y1, y2);
  alignas(16) float guess1[kChains];
  alignas(16) float guess2[kChains];
  for (std::int32_t k = 0; k < kPairs; ++k) {
    const std::size_t lane = 2 * static_cast<std::size_t>(k);
    wasm_v128_store64_lane(&guess1[lane], wasm_f32x4_demote_f64x2_zero(y1[k]), 0);
    wasm_v128_store64_lane(&guess2[lane], wasm_f32x4_demote_f64x2_zero(y2[k]), 0);
  }
  run_chains<false>(c, input, segment, warmup, warmup + segment, output, x1, y1, y2);
  for (std::int32_t k = 1; k < kChains; ++k) {
    const std::int32_t begin = 2 + warmup + k * segment;
    repair(c, input, begin, begin + segment, guess1[k], guess2[k], output);
  }
  filter_tail(c, input, 2 + warmup + kChains * segment, count, output);
}
#else
// SSE2 intrinsics, behind this #if; elsewhere long series take the serial loop.
// Two chains' binary64 products, kept separately rounded as rounded() keeps one.
[[gnu::always_inline]] inline __m128d rounded_pair(__m128d v) {
  __asm__("" : "+x"(v));
  return v;
}

// Steps [from, to) of every chain, two to a register; chain k is at element 2 + k * segment + t at
// step t. While the others warm up, only chain 0 writes.
template <bool kWarmup>
[[gnu::always_inline]] inline void run_chains(const Coefficients& c, const float* input,
                                              std::int32_t segment, std::int32_t from,
                                              std::int32_t to, float* output, __m128d* x1,
                                              __m128d* y1, __m128d* y2) {
  const __m128d half_gain = _mm_set1_pd(c.half_gain);
  const __m128d feedback1 = _mm_set1_pd(c.feedback1);
  const __m128d feedback2 = _mm_set1_pd(c.feedback2);
  for (std::int32_t t = from; t < to; ++t) {
#pragma GCC unroll 16
    for (std::int32_t k = 0; k < kPairs; ++k) {
      const std::int32_t a = 2 + t + 2 * k * segment;
      const std::int32_t b = a + segment;
      const __m128d x0 =
          _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&input[a]), _mm_load_ss(&input[b])));
      // step(), in its order.
      __m128d s = _mm_add_pd(x0, x1[k]);
      s = _mm_mul_pd(s, half_gain);
      s = _mm_add_pd(s, rounded_pair(_mm_mul_pd(feedback1, y1[k])));
      s = _mm_add_pd(s, rounded_pair(_mm_mul_pd(feedback2, y2[k])));
      const __m128 y = _mm_cvtpd_ps(s);
      if (!kWarmup) {
        _mm_store_ss(&output[a], y);
        _mm_store_ss(&output[b], _mm_shuffle_ps(y, y, 1));
      } else if (k == 0) {
        _mm_store_ss(&output[a], y);
      }
      x1[k] = x0;
      y2[k] = y1[k];
      y1[k] = _mm_cvtps_pd(y);
    }
  }
}

// output[2 ..) is input[2 ..) filtered; count >= 2 + warmup + kChains.
void filter_speculative(const Coefficients& c, const float* input, std::int32_t count,
                        std::int32_t warmup, float* output) {
  const std::int32_t segment = (count - 2 - warmup) / kChains;
  // Chain k runs elements 2 + k * segment + t for t in [0, warmup + segment): chain 0 from the true
  // state, writing throughout; the others from a guess (the inputs), writing from t = warmup on.
  __m128d x1[kPairs];
  __m128d y1[kPairs];
  __m128d y2[kPairs];
  for (std::int32_t k = 0; k < kPairs; ++k) {
    const std::int32_t a = 2 + 2 * k * segment;
    const std::int32_t b = a + segment;
    x1[k] = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&input[a - 1]), _mm_load_ss(&input[b - 1])));
    y1[k] = x1[k];
    y2[k] = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&input[a - 2]), _mm_load_ss(&input[b - 2])));
  }
  run_chains<true>(c, input, segment, 0, warmup, output, x1, y1, y2);
  // The state each chain enters its segment with, for the repair.
  alignas(16) float guess1[kChains];
  alignas(16) float guess2[kChains];
  for (std::int32_t k = 0; k < kPairs; ++k) {
    const std::size_t lane = 2 * static_cast<std::size_t>(k);
    _mm_storel_pi(reinterpret_cast<__m64*>(&guess1[lane]), _mm_cvtpd_ps(y1[k]));
    _mm_storel_pi(reinterpret_cast<__m64*>(&guess2[lane]), _mm_cvtpd_ps(y2[k]));
  }
  run_chains<false>(c, input, segment, warmup, warmup + segment, output, x1, y1, y2);
  for (std::int32_t k = 1; k < kChains; ++k) {
    const std::int32_t begin = 2 + warmup + k * segment;
    repair(c, input, begin, begin + segment, guess1[k], guess2[k], output);
  }
  filter_tail(c, input, 2 + warmup + kChains * segment, count, output);
}

#if defined(QUORVEL_WIDE)
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d rounded_quad(__m256d v) {
  __asm__("" : "+x"(v));
  return v;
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

template <bool kWarmup>
[[gnu::target("avx2"), gnu::always_inline]] inline void run_wide(
    const Coefficients& c, const float* input, std::int32_t segment, std::int32_t from,
    std::int32_t to, float* output, __m256d* x1, __m256d* y1, __m256d* y2) {
  const __m256d half_gain = _mm256_set1_pd(c.half_gain);
  const __m256d feedback1 = _mm256_set1_pd(c.feedback1);
  const __m256d feedback2 = _mm256_set1_pd(c.feedback2);
  for (std::int32_t t = from; t < to; ++t) {
#pragma GCC unroll 16
    for (std::int32_t k = 0; k < kQuads; ++k) {
      const std::int32_t a = 2 + t + 4 * k * segment;
      const __m256d x0 = _mm256_cvtps_pd(load_quad(input, a, segment));
      __m256d s = _mm256_add_pd(x0, x1[k]);
      s = _mm256_mul_pd(s, half_gain);
      s = _mm256_add_pd(s, rounded_quad(_mm256_mul_pd(feedback1, y1[k])));
      s = _mm256_add_pd(s, rounded_quad(_mm256_mul_pd(feedback2, y2[k])));
      const __m128 y = _mm256_cvtpd_ps(s);
      if (!kWarmup) {
        _mm_store_ss(&output[a], y);
        _mm_store_ss(&output[a + segment], _mm_shuffle_ps(y, y, 1));
        _mm_store_ss(&output[a + 2 * segment], _mm_movehl_ps(y, y));
        _mm_store_ss(&output[a + 3 * segment], _mm_shuffle_ps(y, y, 3));
      } else if (k == 0) {
        _mm_store_ss(&output[a], y);
      }
      x1[k] = x0;
      y2[k] = y1[k];
      y1[k] = _mm256_cvtps_pd(y);
    }
  }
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
#endif
#endif  // __wasm_simd128__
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
