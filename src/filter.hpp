// The filter's serial recursion over a series, and the chains that run long series faster with the
// same bits. The library's one export (Quorvel.cpp) and the stream library (QuorvelStream.cpp)
// both run them from here, so both give the same bits. Private,
// as recursion.hpp: everything is internal to the file that includes it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "exact_math.hpp"
#include "exactness.hpp"
#include "speculation.hpp"

#if (defined(__x86_64__) && !defined(_WIN32)) || defined(__i386__)
#include <cpuid.h>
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
#include "chains/avx512.hpp"
#elif defined(__i386__)
#include "chains/avx2_i386.hpp"
#endif
#elif defined(__wasm_simd128__)
#include "chains/wasm.hpp"
#endif

namespace {

// Steps [begin, end) on separate arrays, from the state (x1, y1, y2) before begin: input[begin-1]
// and the two previous outputs, which it leaves as they are after end. They are carried in
// registers: they are the very binary32 values the arrays hold, so the bits are those of reading
// them back, without the store-to-load round trip on the serial chain. Each input is read at its
// step, before that step's output is written.
[[gnu::always_inline]] inline void run_serial(const Coefficients& c, const float* input,
                                              std::int32_t begin, std::int32_t end, float* output,
                                              float& x1, float& y1, float& y2) {
  float a = x1;
  float b = y1;
  float d = y2;
  for (std::int32_t i = begin; i < end; ++i) {
    const float x0 = input[i];
    const float y = step(c, x0, a, b, d);
    output[i] = y;
    a = x0;
    d = b;
    b = y;
  }
  x1 = a;
  y1 = b;
  y2 = d;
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
inline constexpr std::int32_t kChains = Chains::kWidth * Chains::kRegisters;
// The fewest registers of chains a plan may run, each number its own copy of the loop. The
// WebAssembly module has a size budget, and runs only all of them.
#if defined(__wasm_simd128__)
inline constexpr std::int32_t kFewestRegisters = Chains::kRegisters;
#else
inline constexpr std::int32_t kFewestRegisters = 1;
#endif

#if defined(__x86_64__) && !defined(_WIN32)
// The same chains four to a 256-bit register on CPUs with AVX2. Not on Windows, where GCC does
// not align the stack for 256-bit spills.
#define QUORVEL_WIDE 1
using WideChains = Avx2;
inline constexpr std::int32_t kWideWidth = WideChains::kWidth;
inline constexpr std::int32_t kWideRegisters = WideChains::kRegisters;
inline constexpr std::int32_t kFewestWideRegisters = 1;
// And eight to a 512-bit register on CPUs with AVX-512F, in four registers up to
// kFourRegisterPeriod and three past it. With each turn's loads a turn ahead and its stores a turn
// behind (chains/loop.hpp), 32 chains ran in 0.87 to 0.93 of the time of 24 at periods 20 to 100
// on this library's benchmark machine, 10^6 elements; at 150 and 200, with their longer warm-ups
// relative to shorter segments and more boundaries to repair, 1.08 to 1.15 times as long.
using WidestChains = Avx512<4>;
inline constexpr std::int32_t kWidestWidth = WidestChains::kWidth;
inline constexpr std::int32_t kWidestRegisters = WidestChains::kRegisters;
inline constexpr std::int32_t kFewestWidestRegisters = 3;
inline constexpr std::int32_t kFourRegisterPeriod = 100;
#elif defined(__i386__)
// On 32-bit x86, twelve chains four to a 256-bit register on CPUs with AVX2, the whole loop one
// asm statement (chains/avx2_i386.hpp): the compiler never holds a 256-bit value it could spill
// to a stack that 32-bit Windows does not align.
#define QUORVEL_WIDE_I386 1
using WideChains = Avx2I386;
inline constexpr std::int32_t kWideWidth = WideChains::kWidth;
inline constexpr std::int32_t kWideRegisters = WideChains::kRegisters;
// Its loop runs all its registers of chains, whatever the driver asks.
inline constexpr std::int32_t kFewestWideRegisters = WideChains::kRegisters;
inline constexpr std::int32_t kWidestWidth = 0;
inline constexpr std::int32_t kWidestRegisters = 0;
inline constexpr std::int32_t kFewestWidestRegisters = 0;
inline constexpr std::int32_t kFourRegisterPeriod = 0;
#else
inline constexpr std::int32_t kWideWidth = 0;
inline constexpr std::int32_t kWideRegisters = 0;
inline constexpr std::int32_t kFewestWideRegisters = 1;
inline constexpr std::int32_t kWidestWidth = 0;
inline constexpr std::int32_t kWidestRegisters = 0;
inline constexpr std::int32_t kFewestWidestRegisters = 0;
inline constexpr std::int32_t kFourRegisterPeriod = 0;
#endif
inline constexpr std::int32_t kWideChains = kWideWidth * kWideRegisters;
// Asking the CPU costs microseconds under a hypervisor, and a library without writable data
// cannot keep the answer, so only series this long ask.
inline constexpr std::int32_t kWideMinCount = 1 << 19;
#if defined(QUORVEL_WIDE)
// From this count on some of the wide chains write their outputs past the caches, a whole line at
// a time (chains/loop.hpp's run_chains_streamed): an output this long (16 MB) does not stay in the
// caches for the caller anyway, and a store to a line the core does not hold reads it first.
// Shorter outputs stay in the caches, where the caller reads them back.
inline constexpr bool kStreams = true;
inline constexpr std::int32_t kStreamMinCount = 1 << 22;
#else
inline constexpr bool kStreams = false;
inline constexpr std::int32_t kStreamMinCount = 0;
#endif

// What the CPU and its OS give the wide chains: AVX2 with the ymm registers saved, and AVX-512F
// with the opmask and all 32 zmm registers saved too. Both from one question: two CPUID
// instructions, each some microseconds under a hypervisor, and no question of the highest leaf
// first (__get_cpuid asks it each time): every CPU with SSE2 has leaf 1, and one whose OS saves
// the ymm registers has XSAVE and so leaf 13, hence leaf 7.
struct CpuVectors {
  bool avx2 = false;
  bool avx512 = false;
};

inline CpuVectors cpu_vectors() {
  CpuVectors cpu;
#if defined(QUORVEL_WIDE) || defined(QUORVEL_WIDE_I386)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(1, a, b, c, d);
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
    return cpu;
  }
  unsigned xcr0 = 0, high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  if ((xcr0 & 6U) != 6U) {  // the OS saves the xmm and ymm registers
    return cpu;
  }
  __cpuid_count(7, 0, a, b, c, d);
  cpu.avx2 = (b & bit_AVX2) != 0;
#if defined(QUORVEL_WIDE)
  // bits 5-7 too: opmask, zmm0-15 upper halves, zmm16-31
  cpu.avx512 = (xcr0 & 0xE6U) == 0xE6U && (b & bit_AVX512F) != 0;
#endif
#endif
  return cpu;
}

// What a plan asks for, narrowed to what the CPU has: a test's hook may ask for any back end.
inline void clamp_to_cpu(detail::Plan& plan) {
  const CpuVectors cpu = plan.wide ? cpu_vectors() : CpuVectors{};
  plan.wide = plan.wide && kWideChains > 0 && cpu.avx2;
  plan.zmm = plan.zmm && plan.wide && kWidestRegisters > 0 && cpu.avx512;
  plan.streamed = plan.streamed && kStreams && plan.wide;
}

// The chains a plan runs, its registers of its back end's width.
inline std::int32_t chains_of(const detail::Plan& plan) {
  return plan.registers * (plan.zmm ? kWidestWidth : plan.wide ? kWideWidth : Chains::kWidth);
}

// For a long series (count >= kWideMinCount): the widest chains that pay and the CPU has, with
// AVX-512's registers for the period.
template <class Pays>
inline detail::Plan widest_paying(Pays pays, std::int32_t period, std::int32_t warmup,
                                  const CpuVectors& cpu) {
  detail::Plan plan{true, false, warmup};
  const std::int32_t widest =
      period <= kFourRegisterPeriod ? kWidestRegisters : kFewestWidestRegisters;
  plan.zmm = kWidestRegisters > 0 && pays(widest * kWidestWidth) && cpu.avx512;
  plan.wide = plan.zmm || (kWideChains > 0 && pays(kWideChains) && cpu.avx2);
  plan.registers = plan.zmm ? widest : plan.wide ? kWideRegisters : Chains::kRegisters;
  return plan;
}

// How soon a guessed chain coincides, measured on random walks (bench/coincidence.cpp), grows
// like period^2: on average 0.15 to 0.5 p^2, at worst 0.6 to 1.0 p^2, at periods 5 to 200. A
// warm-up of p^2 / 3 covers most boundaries, and the few it misses cost a serial repair of the
// rest; it measured faster than p^2 / 2 at periods 150 to 245 and no slower below. Segments at
// least kMinSegmentPerWarmup warm-ups long keep the extra work small, which decides whether to
// speculate at all up to kShortPeriod.
inline constexpr std::int64_t kMinSegmentPerWarmup = 2;
inline constexpr std::int32_t kShortPeriod = 250;
inline constexpr std::int32_t kMaxPeriod = 1000;
inline constexpr std::int32_t kMinSegment = 256;
inline constexpr std::int32_t kMinChainedCount = 2 + kChains * kMinSegment;
#if defined(QUORVEL_SPECULATION_HOOKS)
inline constexpr bool kHooked = true;  // the test's plan sees every call
#else
inline constexpr bool kHooked = false;
#endif

// Longer periods, where a warm-up that covers nearly every boundary would leave no room for the
// segments, weigh a shorter warm-up and fewer chains against the repairs they leave. Past its
// first few hundred steps, how soon a chain coincides is close to memoryless (median 0.69 of the
// mean, the worst of 203 starts about 5 means): a chain that has not coincided after W steps
// needs, on average, as long again as one just started, about kCoincidence p^2 steps (the mean
// at periods 100 to 1000, bench/coincidence.cpp). So with K chains over segments of S steps,
// in serial steps the expected cost is
//   rounds * (W + S) + (K - 1) * e^(-W / mean) * mean * (1 - e^(-S / mean)),
// the chains' loop and then the serial repairs, where a round of the K chains costs rounds[r - 1]
// serial steps with r registers of chains: measured at period 20, where repairs cost nothing, on
// the benchmark's machine (bench_coincidence --rounds). A few chains are bound by the step's
// latency and cost a serial step a round; more by throughput; 8 SSE2 chains cost less per chain
// than 8 AVX2 ones (1.18 against 1.53 a round), and 16 AVX2 chains only a little less.
inline constexpr double kCoincidence = 0.2;
// Warm-ups tried, in means of the coincidence length, and e^-m for each.
inline constexpr double kWarmupMeans[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
inline constexpr double kWarmupMissed[] = {0.7788, 0.6065, 0.4724, 0.3679, 0.2865,
                                           0.2231, 0.1738, 0.1353, 0.0821, 0.0498};
// Speculate only where the model promises at least this much off the serial loop's time, and
// leave the rule for shorter periods only where it promises this much off that rule's: it is a
// mean over series, and one series' repairs can cost more (which boundaries a warm-up covers
// changes with where the chains start, so two plans alike on average differ on one series).
inline constexpr double kModelMargin = 0.8;
inline constexpr double kModelGain = 0.9;
inline constexpr double kNarrowRounds[] = {1.0, 1.05, 1.12, 1.18};
inline constexpr double kWideRounds[] = {1.42, 1.53, 1.70, 2.15};

// e^-x within a few percent for x up to 2 and an underestimate of the repairs beyond, where
// they are small: the reciprocal of e^x's first four terms.
inline double missed(double x) { return 1.0 / (1.0 + x * (1.0 + x * (0.5 + x / 6.0))); }

// On 32-bit x86 a conversion between a 64-bit integer and a double is an x87 instruction, which
// the library has none of; every value converted here fits in 32 bits (counts, warm-ups under
// 2^20, squared periods up to 10^6), and the SSE2 conversion of a 32-bit one is exact alike.
inline double as_double(std::int64_t v) {
  return static_cast<double>(static_cast<std::int32_t>(v));
}

struct Modelled {
  double cost;
  detail::Plan plan;
};

// The model's cost, in serial steps, of chains running a round in round serial steps, where a
// chain misses the true run through its warm-up in a fraction missing of the series.
inline double modelled_cost(double mean, std::int32_t count, std::int32_t chains, double round,
                            std::int64_t warmup, double missing) {
  const std::int64_t segment = (std::int64_t{count} - 2 - warmup) / chains;  // the driver's
  const double s = as_double(segment);
  return round * (as_double(warmup) + s) + (chains - 1) * missing * mean * (1.0 - missed(s / mean));
}

// The cheapest of registers 1 .. most of a back end with width chains to a register, by the
// model above, if cheaper than best.
template <std::size_t kMeasured>
inline Modelled cheapest(std::int32_t period, std::int32_t count, bool wide, std::int32_t width,
                         std::int32_t fewest, std::int32_t most, const double (&rounds)[kMeasured],
                         Modelled best) {
  const double p = period;
  const double mean = kCoincidence * p * p;
  // A back end with more registers than were measured is planned with the measured ones.
  most = std::min(most, static_cast<std::int32_t>(kMeasured));
  for (std::int32_t registers = fewest; registers <= most; ++registers) {
    const std::int32_t chains = width * registers;
    for (std::size_t m = 0; m < std::size(kWarmupMeans); ++m) {
      const std::int64_t warmup = static_cast<std::int32_t>(64 + kWarmupMeans[m] * mean);
      if ((std::int64_t{count} - 2 - warmup) / chains < kMinSegment) {
        break;
      }
      const double cost =
          modelled_cost(mean, count, chains, rounds[registers - 1], warmup, kWarmupMissed[m]);
      if (cost < best.cost) {
        best = {cost, {true, wide, static_cast<std::int32_t>(warmup), false, registers}};
      }
    }
  }
  return best;
}

// The library's own plan, before a test's hook sees it.
inline detail::Plan library_plan(std::int32_t period, std::int32_t count) {
  detail::Plan plan{false, false, 0, false, 0};
  if (period < 1 || period > kMaxPeriod) {
    return plan;
  }
  const std::int64_t p = period;
  const std::int64_t warmup = 64 + p * p / 3;
  const auto pays = [&](std::int32_t chains) {
    const std::int64_t segment = (std::int64_t{count} - 2 - warmup) / chains;
    return segment >= kMinSegment && segment >= kMinSegmentPerWarmup * warmup;
  };
  // Asked once a call, and only by series long enough.
  const CpuVectors cpu = count >= kWideMinCount ? cpu_vectors() : CpuVectors{};
  if (pays(kChains)) {
    if (count >= kWideMinCount) {
      plan = widest_paying(pays, period, static_cast<std::int32_t>(warmup), cpu);
    } else {
      plan = detail::Plan{true, false, static_cast<std::int32_t>(warmup)};
      plan.registers = Chains::kRegisters;
    }
  }
  // The model was measured for the 128-bit and 256-bit chains only: AVX-512's keep the rule.
  if (period > kShortPeriod && !plan.zmm) {
    // The model's plan where the rule above runs serially, or where it promises clearly more.
    const double mean = kCoincidence * as_double(p * p);
    Modelled best{kModelMargin * (count - 2), plan};
    if (plan.speculate) {
      const auto measured = [&](const auto& rounds) {
        return rounds[std::min<std::size_t>(static_cast<std::size_t>(plan.registers),
                                            std::size(rounds)) -
                      1];
      };
      const double round = plan.wide ? measured(kWideRounds) : measured(kNarrowRounds);
      const std::int32_t chains = plan.wide ? kWideChains : kChains;
      best.cost = kModelGain * modelled_cost(mean, count, chains, round, warmup,
                                             missed(as_double(warmup) / mean));
    }
    best = cheapest(period, count, false, Chains::kWidth, kFewestRegisters, Chains::kRegisters,
                    kNarrowRounds, best);
    if (kWideChains > 0 && cpu.avx2) {
      best = cheapest(period, count, true, kWideWidth, kFewestWideRegisters, kWideRegisters,
                      kWideRounds, best);
    }
    plan = best.plan;
  }
  plan.streamed = kStreams && plan.speculate && plan.wide && count >= kStreamMinCount;
  return plan;
}

inline detail::Plan speculation_plan(std::int32_t period, std::int32_t count) {
  detail::Plan plan = library_plan(period, count);
#if defined(QUORVEL_SPECULATION_HOOKS)
  // Every period, the serial ones too: the forced tests run the fixtures of any period through
  // the chains.
  plan = detail::hooks::plan(period, count, plan);
  clamp_to_cpu(plan);
  const std::int32_t most = plan.zmm    ? kWidestRegisters
                            : plan.wide ? kWideRegisters
                                        : Chains::kRegisters;
  const std::int32_t fewest = plan.zmm    ? kFewestWidestRegisters
                              : plan.wide ? kFewestWideRegisters
                                          : kFewestRegisters;
  plan.registers = std::clamp(plan.registers, fewest, most);
  plan.speculate = plan.speculate && plan.warmup >= 0 &&
                   (std::int64_t{count} - 2 - plan.warmup) / chains_of(plan) >= 1;
#endif
  return plan;
}

// Coincidence is equality of bits: == would take -0 for +0, and a NaN for nothing.
inline bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The serial recursion from output[begin], its state read from the arrays.
inline void filter_tail(const Coefficients& c, const float* input, std::int32_t begin,
                        std::int32_t end, float* output) {
  float x1 = input[begin - 1];
  float y1 = output[begin - 1];
  float y2 = output[begin - 2];
  run_serial(c, input, begin, end, output, x1, y1, y2);
}

// Makes the segment [begin, end) exact. output[begin-2 .. begin-1] are true; guess1 and guess2 are
// the state the chain entered the segment with, output[begin ..) what it wrote.
inline void repair(const Coefficients& c, const float* input, std::int32_t begin, std::int32_t end,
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

// A segment no longer than it was that spreads the chains over the sets of the level-1 data
// cache. The chains run in step, each a segment after the one before it, so segments a multiple
// of 4 KB apart, or within a line of one, put every chain's input and output lines in the same sets
// of a cache whose ways are 4 KB (every x86 CPU's): 24 chains then want 48 lines of one set of 12
// ways, and a call of 983,239 elements at period 20 ran ten times as long as one of 10^6
// (docs/speculation.md). The segment is shortened by the fewest elements, fewer than a line, that
// put the first elements of at most kMostPerSet chains in any one set; the serial tail takes them.
inline constexpr std::uint32_t kWayBytes = 4096;
inline constexpr std::uint32_t kLineBytes = 64;
inline constexpr std::uint32_t kFloatBytes = sizeof(float);
// Chains to a set: 8 measured as fast as 1; 12 or more 3 to 10 times as slow.
inline constexpr std::uint8_t kMostPerSet = 4;

inline std::int32_t spread_segment(std::int32_t segment, std::int32_t chains) {
  if (segment < static_cast<std::int32_t>(kWayBytes / kFloatBytes)) {
    // A series this short, a few ways of each array for all the chains, stays in the level-2
    // cache, whose ways are far longer.
    return segment;
  }
  for (std::int32_t shorter = segment; shorter > segment - kLine; --shorter) {
    std::uint8_t in_set[kWayBytes / kLineBytes] = {};
    bool spread = true;
    for (std::int32_t k = 0; k < chains && spread; ++k) {
      // Modulo 2^32, which 4 KB divides: the offset within a way is exact.
      const std::uint32_t offset =
          static_cast<std::uint32_t>(k) * static_cast<std::uint32_t>(shorter) * kFloatBytes;
      spread = ++in_set[offset % kWayBytes / kLineBytes] <= kMostPerSet;
    }
    if (spread) {
      return shorter;
    }
  }
  return segment;
}

// The driver and the chains' loop, compiled once for each back end: the 128-bit one for the
// baseline instruction set, the wide one for AVX2 and the widest for AVX-512F, which only CPUs
// that have them call. A function's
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
// And for AVX-512F, which only CPUs that have it (has_avx512) call.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
namespace widest {
#include "chains/loop.hpp"
#include "chains/speculative.hpp"
}  // namespace widest
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif  // QUORVEL_WIDE

#if defined(QUORVEL_WIDE_I386)
// No target region: the wide back end runs its whole loop in its own asm, so the compiler emits
// no AVX here, and the loop is the back end's rather than chains/loop.hpp's.
namespace wide {
template <class Chains, bool kWarmup, std::size_t... kRegister>
inline void run_chains(const Coefficients& c, const float* input, std::int32_t segment,
                       std::int32_t from, std::int32_t to, float* output,
                       typename Chains::Register* x1, typename Chains::Register* y1,
                       typename Chains::Register* y2,
                       std::index_sequence<kRegister...> /*registers*/) {
  Chains::template run<kWarmup>(c, input, segment, from, to, output, x1, y1, y2);
}
#include "chains/speculative.hpp"
}  // namespace wide
#endif  // QUORVEL_WIDE_I386
#endif  // QUORVEL_CHAINS

#if defined(QUORVEL_CHAINS)
// Out of line: the plan and the drivers are large, and inlined they made a short call's code
// longer and slower: with Clang, 8 elements measured 1.33 and 1.38 times the literal loop inlined,
// 1.24 to 1.28 out of line.
[[gnu::noinline]] inline bool filter_chained_long(const Coefficients& c, const float* input,
                                                  std::int32_t period, std::int32_t count,
                                                  float* output) {
  const detail::Plan plan = speculation_plan(period, count);
  if (!plan.speculate) {
    return false;
  }
#if defined(QUORVEL_WIDE)
  if (plan.zmm) {
    widest::filter_speculative_on<WidestChains, kFewestWidestRegisters>(
        plan.registers, c, input, count, plan.warmup, output, plan.streamed,
        std::make_index_sequence<kWidestRegisters - kFewestWidestRegisters + 1>{});
    return true;
  }
#endif
#if defined(QUORVEL_WIDE) || defined(QUORVEL_WIDE_I386)
  if (plan.wide) {
    wide::filter_speculative_on<WideChains, kFewestWideRegisters>(
        plan.registers, c, input, count, plan.warmup, output, plan.streamed,
        std::make_index_sequence<kWideRegisters - kFewestWideRegisters + 1>{});
    return true;
  }
#endif
  narrow::filter_speculative_on<Chains, kFewestRegisters>(
      plan.registers, c, input, count, plan.warmup, output, false,
      std::make_index_sequence<Chains::kRegisters - kFewestRegisters + 1>{});
  return true;
}
#endif  // QUORVEL_CHAINS

// output[2 ..) of count elements on separate arrays whose output[0] and output[1] hold the true
// state, by the chains when they pay; false, with nothing written, when they do not.
inline bool filter_chained([[maybe_unused]] const Coefficients& c,
                           [[maybe_unused]] const float* input,
                           [[maybe_unused]] std::int32_t period,
                           [[maybe_unused]] std::int32_t count, [[maybe_unused]] float* output) {
#if defined(QUORVEL_CHAINS)
  // One comparison for the short series that never speculate.
  if (count < kMinChainedCount && !kHooked) {
    return false;
  }
  return filter_chained_long(c, input, period, count, output);
#else
  return false;
#endif
}

// Whether the count elements of two arrays share no byte.
inline bool separate(const float* input, const float* output, std::int32_t count) {
  const auto in_begin = reinterpret_cast<std::uintptr_t>(input);
  const auto out_begin = reinterpret_cast<std::uintptr_t>(output);
  const std::uintptr_t bytes = static_cast<std::uintptr_t>(count) * sizeof(float);
  return in_begin + bytes <= out_begin || out_begin + bytes <= in_begin;
}

}  // namespace
