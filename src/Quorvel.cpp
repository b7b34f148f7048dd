// The filter. Everything that decides the output bits is in this file and the headers beside it:
// the constants, the order of operations, and the floating-point environment the arithmetic runs
// under.
#include "Quorvel.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "exact_math.hpp"
#include "exactness.hpp"
#include "speculation.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#if defined(__x86_64__) && !defined(_WIN32)
#include <cpuid.h>
#endif
#else
#include <cfenv>
#endif

// The coefficients and the step, in their fixed order, shared with the Python package's block
// helper, which runs many series side by side with these very operations.
#include "recursion.hpp"
// The chains' back ends: their registers, loads, stores and steps. The SSE2 one is shared with
// the Python package's block helper too.
#if defined(__SSE2__)
#include "chains/sse2.hpp"
#if defined(__x86_64__) && !defined(_WIN32)
#include "chains/avx2.hpp"
#endif
#elif defined(__wasm_simd128__)
#include "chains/wasm.hpp"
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
void filter_overlapping(const Coefficients& c, const float* input, std::int32_t count,
                        float* output) {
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
// Two chains to a 128-bit register: SSE2, or WebAssembly's SIMD, which has its two binary64 lanes.
#if defined(__SSE2__)
using Chains = Sse2;
#else
using Chains = Wasm;
#endif
constexpr std::int32_t kChains = Chains::kWidth * Chains::kRegisters;

#if defined(__x86_64__) && !defined(_WIN32)
// The same chains four to a 256-bit register on CPUs with AVX2. Not on Windows, where GCC does
// not align the stack for 256-bit spills.
#define QUORVEL_WIDE 1
using WideChains = Avx2;
constexpr std::int32_t kWideChains = WideChains::kWidth * WideChains::kRegisters;
#else
constexpr std::int32_t kWideChains = 0;
#endif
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

// The driver and the chains' loop, compiled once for each back end: the 128-bit one for the
// baseline instruction set, the wide one for AVX2, which only CPUs that have it call. A function's
// instruction set is the one where it is defined, not where a template is instantiated, and code
// compiled for the baseline cannot inline AVX2 code; so the generic code is included here, once
// in a namespace of each back end's own, rather than instantiated from one definition.
namespace narrow {
#include "chains/loop.hpp"
#include "chains/speculative.hpp"
}  // namespace narrow

#if defined(QUORVEL_WIDE)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace wide {
#include "chains/loop.hpp"
#include "chains/speculative.hpp"
}  // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif  // QUORVEL_WIDE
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
        wide::filter_speculative<WideChains>(c, input, count, plan.warmup, output);
        return;
      }
#endif
      narrow::filter_speculative<Chains>(c, input, count, plan.warmup, output);
      return;
    }
#endif
    filter_separate(c, input, count, output);
  } else {
    filter_overlapping(c, input, count, output);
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
using quorvel::kMxcsrControl;
using quorvel::kMxcsrDefault;
using quorvel::kMxcsrFlags;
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
