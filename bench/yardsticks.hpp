// The yardstick both benchmarks measure the library against: the recursion's serial path alone,
// compiled under the library's exact settings. Private to the benchmark programs.
#pragma once

#include <cstdint>
#include <cstring>

#include "exact/double_double.hpp"

#if defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define QUORVEL_BENCH_FLOORS 1
// The chains' step arithmetic, QUORVEL_WIDE_ARITHMETIC, which the chained yardsticks run as is.
#include "chains/common.hpp"
#endif

namespace quorvel::bench {

struct Weights {
  double feedback1;
  double feedback2;
  double half_gain;
};
inline Weights weights;  // set in main from a period the compiler cannot see

// The recursion's serial path and nothing else: per element one load and widening of the input
// (the filter's input term is off this path), then exactly the operations that stand between one
// output and the next. The library's barrier keeps each product unfused, as in the library. With
// kReadControl, each element first does what every call of the library must do before its
// arithmetic on x86: read the SSE control register and check it is the default. The read waits for
// the floating-point work before it and holds back the work after it, so that loop is the least a
// push of one value can cost.
template <bool kReadControl>
[[gnu::always_inline]] inline void serial_path(const float* input, std::int32_t count,
                                               float* output) {
  using quorvel::detail::rounded;
  const double feedback1 = weights.feedback1;
  const double feedback2 = weights.feedback2;
  float y2 = input[0];
  float y1 = input[1];
  output[0] = y2;
  output[1] = y1;
  for (std::int32_t i = 2; i < count; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (kReadControl) {
      unsigned control;
      __asm__ volatile("stmxcsr %0" : "=m"(control));
      if ((control & 0xFFC0U) != 0x1F80U) {
        return;
      }
    }
#endif
    double s = static_cast<double>(input[i]);
    s = s + rounded(feedback1 * static_cast<double>(y1));
    s = s + rounded(feedback2 * static_cast<double>(y2));
    const float y = static_cast<float>(s);
    output[i] = y;
    y2 = y1;
    y1 = y;
  }
}

[[gnu::noinline]] inline void chain_bound(const float* input, std::int32_t, std::int32_t count,
                                          float* output) {
  serial_path<false>(input, count, output);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::noinline]] inline void chain_bound_read_control(const float* input, std::int32_t,
                                                       std::int32_t count, float* output) {
  serial_path<true>(input, count, output);
}
#endif

// The same bytes copied: what the memory gives a call that reads its input once and writes its
// output once, as the chains' run over a long series does.
[[gnu::noinline]] inline void memcpy_floor(const float* input, std::int32_t, std::int32_t count,
                                           float* output) {
  std::memcpy(output, input, static_cast<std::size_t>(count) * sizeof(float));
}

#if defined(QUORVEL_BENCH_FLOORS)
// Throughput floors: per element the very operations of the filter's step (recursion.hpp), in its
// order and rounded one by one (this file is compiled with -ffp-contract=off, and the targets'
// vector types obey it), but with no dependency from one element to the next and whole vectors
// loaded and stored. Input widened, the previous input added, times half_gain, the feedback1
// product added, the feedback2 product added, narrowed, stored; the feedback operands stand in for
// widened outputs: the vector of inputs before (widened already, as the step's y1 is its output
// widened the step before), and input[i-2 ..] widened again, the step's widening of its output. Per
// element: two widenings, three adds, three multiplies, one narrowing, and a load and a store of a
// binary32 lane. No chain of the library can do less; the gap to it is the shuffles that gather
// the chains' lanes from their segments and scatter them back.
// The elements the vector loop leaves, and the first two, copied: a floor's outputs are not the
// filter's, only its work is.
inline void floor_edges(const float* input, std::int32_t done, std::int32_t count, float* output) {
  std::memcpy(output, input, static_cast<std::size_t>(count < 2 ? count : 2) * sizeof(float));
  for (std::int32_t i = done; i < count; ++i) output[i] = input[i];
}

[[gnu::noinline, gnu::target("avx2")]] inline void floor_avx2(const float* input, std::int32_t,
                                                              std::int32_t count, float* output) {
  const __m256d half_gain = _mm256_set1_pd(weights.half_gain);
  const __m256d feedback1 = _mm256_set1_pd(weights.feedback1);
  const __m256d feedback2 = _mm256_set1_pd(weights.feedback2);
  std::int32_t i = 2;
  if (count >= 6) {
    __m256d x1 = _mm256_cvtps_pd(_mm_loadu_ps(input + 1));
    for (; count - i >= 4; i += 4) {
      const __m256d x0 = _mm256_cvtps_pd(_mm_loadu_ps(input + i));
      const __m256d y2 = _mm256_cvtps_pd(_mm_loadu_ps(input + i - 2));
      __m256d s = _mm256_add_pd(x0, x1);
      s = _mm256_mul_pd(s, half_gain);
      s = _mm256_add_pd(s, _mm256_mul_pd(feedback1, x1));
      s = _mm256_add_pd(s, _mm256_mul_pd(feedback2, y2));
      _mm_storeu_ps(output + i, _mm256_cvtpd_ps(s));
      x1 = x0;
    }
  }
  floor_edges(input, i, count, output);
}

// One instruction each: GCC 12's _mm512_cvtps_pd and _mm512_cvtpd_ps warn of an uninitialised
// operand of their own, and its generic conversion splits the widening into 256-bit halves.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d widen8(const float* p) {
  __m512d v;
  __asm__("vcvtps2pd %1, %0" : "=v"(v) : "m"(*reinterpret_cast<const float(*)[8]>(p)));
  return v;
}
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256 narrow8(__m512d v) {
  __m256 r;
  __asm__("vcvtpd2ps %1, %0" : "=v"(r) : "v"(v));
  return r;
}

[[gnu::noinline, gnu::target("avx512f")]] inline void floor_avx512(const float* input, std::int32_t,
                                                                   std::int32_t count,
                                                                   float* output) {
  const __m512d half_gain = _mm512_set1_pd(weights.half_gain);
  const __m512d feedback1 = _mm512_set1_pd(weights.feedback1);
  const __m512d feedback2 = _mm512_set1_pd(weights.feedback2);
  std::int32_t i = 2;
  if (count >= 10) {
    __m512d x1 = widen8(input + 1);
    for (; count - i >= 8; i += 8) {
      const __m512d x0 = widen8(input + i);
      const __m512d y2 = widen8(input + i - 2);
      __m512d s = _mm512_add_pd(x0, x1);
      s = _mm512_mul_pd(s, half_gain);
      s = _mm512_add_pd(s, _mm512_mul_pd(feedback1, x1));
      s = _mm512_add_pd(s, _mm512_mul_pd(feedback2, y2));
      _mm256_storeu_ps(output + i, narrow8(s));
      x1 = x0;
    }
  }
  floor_edges(input, i, count, output);
}

// One step of a register of chains, the library's own arithmetic for it (chains/common.hpp) as
// one asm statement: the compiler can neither fuse its products nor hoist the input's widening,
// whose operand the statement seems to change. x0 and y2 are left as the next step's x1 and y1,
// as in the library's chains.
[[gnu::target("avx512f"), gnu::always_inline]] inline void chained_step(
    __m256& in, __m512d& x0, const __m512d& x1, const __m512d& y1, __m512d& y2,
    const __m512d& half_gain, const __m512d& feedback1, const __m512d& feedback2) {
  __m512d s;
  __m512d p;
  __asm__(QUORVEL_WIDE_ARITHMETIC("t", "in", "x0", "x1", "s", "p", "y1", "y2")
          : [x0] "=&v"(x0), [s] "=&v"(s), [p] "=&v"(p), [y2] "+v"(y2), [in] "+v"(in)
          : [x1] "v"(x1), [y1] "v"(y1), [half_gain] "v"(half_gain), [feedback1] "v"(feedback1),
            [feedback2] "v"(feedback2));
}

// The step's arithmetic along independent chains and nothing else: per step the floor's operations
// (a widening of the input, three adds, three multiplies, the narrowing) and the output widened
// back as the next step's y1, as a chain's is, so that each chain's steps wait on each other.
// kRegisters registers of eight chains, their inputs held in registers: no load or store in the
// loop, and two steps a turn, which swap the registers' roles as the library's chains do, with no
// move between them. count is the chains' steps, all of them together; only the chains' last
// outputs are written. With enough registers it is what the chains' arithmetic costs when the
// lanes' loads, stores and shuffles cost nothing; with one register, count / 8 steps one after the
// other, a step's latency in the 512-bit registers.
template <int kRegisters>
[[gnu::target("avx512f"), gnu::always_inline]] inline void chained_avx512(const float* input,
                                                                          std::int32_t count,
                                                                          float* output) {
  const __m512d half_gain = _mm512_set1_pd(weights.half_gain);
  const __m512d feedback1 = _mm512_set1_pd(weights.feedback1);
  const __m512d feedback2 = _mm512_set1_pd(weights.feedback2);
  constexpr std::int32_t kChains = 8 * kRegisters;
  if (count < kChains) {
    return;
  }
  // One input for every chain, which each step seems to change: a register for each would leave
  // too few for the chains' state.
  __m256 in = _mm256_loadu_ps(input);
  __m512d xa[kRegisters];
  __m512d xb[kRegisters];
  __m512d ya[kRegisters];
  __m512d yb[kRegisters];
  // Every loop over the registers unrolled, so that GCC, like Clang, keeps the chains' state in
  // registers rather than in the arrays (the loop of steps too: GCC and Clang both read this).
#pragma GCC unroll 16
  for (int k = 0; k < kRegisters; ++k) {
    xa[k] = widen8(input + 8 * k);
    ya[k] = xa[k];
    yb[k] = xa[k];
  }
  for (std::int32_t i = 0; i < count / (2 * kChains); ++i) {
#pragma GCC unroll 16
    for (int k = 0; k < kRegisters; ++k) {
      chained_step(in, xb[k], xa[k], ya[k], yb[k], half_gain, feedback1, feedback2);
    }
#pragma GCC unroll 16
    for (int k = 0; k < kRegisters; ++k) {
      chained_step(in, xa[k], xb[k], yb[k], ya[k], half_gain, feedback1, feedback2);
    }
  }
  // The chains' last outputs, so that their work is not dropped; nothing else is written.
#pragma GCC unroll 16
  for (int k = 0; k < kRegisters; ++k) _mm256_storeu_ps(output + 8 * k, narrow8(ya[k]));
}

// Enough registers for the arithmetic's throughput: on the benchmark's machine 8 ran as fast as 12
// with either compiler, 6 not quite with GCC.
[[gnu::noinline, gnu::target("avx512f")]] inline void chained_arithmetic_avx512(const float* input,
                                                                                std::int32_t,
                                                                                std::int32_t count,
                                                                                float* output) {
  chained_avx512<8>(input, count, output);
}

// The library's AVX-512 chains (filter.hpp), 32 up to period 100 and 24 past it: what their
// arithmetic allows them.
[[gnu::noinline, gnu::target("avx512f")]] inline void chained_arithmetic_32_avx512(
    const float* input, std::int32_t, std::int32_t count, float* output) {
  chained_avx512<4>(input, count, output);
}

[[gnu::noinline, gnu::target("avx512f")]] inline void chained_arithmetic_24_avx512(
    const float* input, std::int32_t, std::int32_t count, float* output) {
  chained_avx512<3>(input, count, output);
}

[[gnu::noinline, gnu::target("avx512f")]] inline void step_latency_avx512(const float* input,
                                                                          std::int32_t,
                                                                          std::int32_t count,
                                                                          float* output) {
  chained_avx512<1>(input, count, output);
}

inline bool has_avx512f() { return __builtin_cpu_supports("avx512f") != 0; }
#endif

}  // namespace quorvel::bench
