// Chains of the recursion two to an SSE2 register, one asm statement a step: the library's long
// series run as such chains (Quorvel.cpp), and so do the Python package's blocks of rows
// (python/src/rows.cpp), a row to each lane. Private, as recursion.hpp.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "recursion.hpp"

#if !defined(__SSE2__)
#error "pairs.hpp needs SSE2"
#endif

namespace {

// A step of two chains is one asm statement, so that the compiler sees no arithmetic it could
// fuse, reorder or contract: each product is a mulpd rounded on its own, in step()'s order. The
// compiler only chooses the registers. Written with intrinsics, GCC gave each chain a pointer of
// its own and spilled both pointers and state, and the barrier on the products cost further
// copies: 1.33 ns per element on the benchmark's machine, against 0.77 here. Each step leaves x0
// (the next x1) in a register of its own and the next y1 in y2's, so that two steps unrolled swap
// the roles of the variables instead of copying them.

// An asm operand for a whole series, as long as a call's can be or memory can hold: the statement
// reads or writes elements of it by address.
using Series = float[std::min<std::size_t>(std::numeric_limits<std::int32_t>::max(),
                                           PTRDIFF_MAX / sizeof(float))];

// What a step stores: every chain's output, the first chain's only (chain 0 while the others warm
// up), or nothing.
enum class Stores { kAll, kFirst, kNone };

template <bool kWarmup>
constexpr Stores stores_of(std::size_t group) {
  return !kWarmup ? Stores::kAll : group == 0 ? Stores::kFirst : Stores::kNone;
}

struct PairCoefficients {
  __m128d half_gain;
  __m128d feedback1;
  __m128d feedback2;
};

// Chain 2k reads at p[k] and writes at p[k] + out bytes; chain 2k + 1 is a segment further on.
struct PairAddresses {
  const float* input;
  float* output;
  std::ptrdiff_t segment;   // elements
  std::ptrdiff_t out;       // bytes from an input element to its output
  std::ptrdiff_t out_next;  // out plus a segment, in bytes
};

// Each step is step()'s operations in its order: x0 widened, x0 + x1, times half_gain, plus
// feedback1 * y1, plus feedback2 * y2, rounded to binary32 (the outputs, stored) and widened again
// (the next y1).
#if defined(__x86_64__)
// x1's register takes the sum; x0 gets a register of its own.
#define QUORVEL_PAIR_STEP               \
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
#define QUORVEL_PAIR_OUTPUTS [s] "+x"(x1), [x0] "=&x"(x0), [t] "=&x"(t), [y2] "+x"(y2)
#define QUORVEL_PAIR_TEMPORARY
#else
// Eight registers hold the outputs of three pairs and two temporaries; x1 and x0 stay in memory,
// off the recursion's path.
#define QUORVEL_PAIR_STEP               \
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
#define QUORVEL_PAIR_OUTPUTS [s] "=&x"(s), [x0] "=m"(x0), [t] "=&x"(t), [y2] "+x"(y2)
#define QUORVEL_PAIR_TEMPORARY [x1] "m"(x1),
#endif
#define QUORVEL_PAIR_STORE_FIRST "movss %[s], (%[p],%[out])\n\t"
#define QUORVEL_PAIR_STORE_ALL   \
  QUORVEL_PAIR_STORE_FIRST       \
  "shufps $0x55, %[s], %[s]\n\t" \
  "movss %[s], (%[p],%[out_next])"
#define QUORVEL_PAIR_INPUTS                                                                     \
  QUORVEL_PAIR_TEMPORARY[p] "r"(p), [segment] "r"(at.segment), [y1] "x"(y1),                    \
      [half_gain] "m"(c.half_gain), [feedback1] "m"(c.feedback1), [feedback2] "m"(c.feedback2), \
      [in] "m"(*reinterpret_cast<const Series*>(at.input))
// Left defined: the library's AVX2 step names the output series the same way.
#define QUORVEL_SERIES_OUTPUT [o] "+m"(*reinterpret_cast<Series*>(at.output))

template <Stores kStores>
[[gnu::always_inline]] inline void pair_step(const PairCoefficients& c, const PairAddresses& at,
                                             const float* p, __m128d& x1, __m128d& x0,
                                             const __m128d& y1, __m128d& y2) {
  [[maybe_unused]] __m128d s;
  __m128d t;
  if constexpr (kStores == Stores::kAll) {
    __asm__(QUORVEL_PAIR_STEP QUORVEL_PAIR_STORE_ALL
            : QUORVEL_PAIR_OUTPUTS, QUORVEL_SERIES_OUTPUT
            : QUORVEL_PAIR_INPUTS, [out] "r"(at.out), [out_next] "r"(at.out_next));
  } else if constexpr (kStores == Stores::kFirst) {
    __asm__(QUORVEL_PAIR_STEP QUORVEL_PAIR_STORE_FIRST
            : QUORVEL_PAIR_OUTPUTS, QUORVEL_SERIES_OUTPUT
            : QUORVEL_PAIR_INPUTS, [out] "r"(at.out));
  } else {
    __asm__(QUORVEL_PAIR_STEP  // stores nothing
            : QUORVEL_PAIR_OUTPUTS
            : QUORVEL_PAIR_INPUTS);
  }
}
#undef QUORVEL_PAIR_STEP
#undef QUORVEL_PAIR_OUTPUTS
#undef QUORVEL_PAIR_TEMPORARY
#undef QUORVEL_PAIR_STORE_FIRST
#undef QUORVEL_PAIR_STORE_ALL
#undef QUORVEL_PAIR_INPUTS

// Steps [from, to) of every chain, two to a register; chain k is at element 2 + k * segment + t
// at step t. The pairs are unrolled by index sequence, not by a loop, so that the compiler sees
// their state as scalars from the start and keeps it in registers.
template <bool kWarmup, std::size_t... kPair>
[[gnu::always_inline]] inline void run_pairs(const Coefficients& c, const float* input,
                                             std::int32_t segment, std::int32_t from,
                                             std::int32_t to, float* output, __m128d* x1,
                                             __m128d* y1, __m128d* y2,
                                             std::index_sequence<kPair...> /*pairs*/) {
  const PairCoefficients pc{_mm_set1_pd(c.half_gain), _mm_set1_pd(c.feedback1),
                            _mm_set1_pd(c.feedback2)};
  const auto out = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(output) -
                                               reinterpret_cast<std::uintptr_t>(input));
  const PairAddresses at{input, output, segment, out,
                         out + static_cast<std::ptrdiff_t>(sizeof(float)) * segment};
  constexpr std::size_t kCount = sizeof...(kPair);
  const float* p[kCount] = {(input + 2 + from + 2 * std::ptrdiff_t{kPair} * segment)...};
  __m128d xa[kCount] = {x1[kPair]...};
  __m128d xb[kCount] = {x1[kPair]...};
  __m128d ya[kCount] = {y1[kPair]...};
  __m128d yb[kCount] = {y2[kPair]...};
  std::int32_t t = from;
  for (; to - t >= 2; t += 2) {
    (pair_step<stores_of<kWarmup>(kPair)>(pc, at, p[kPair]++, xa[kPair], xb[kPair], ya[kPair],
                                          yb[kPair]),
     ...);
    (pair_step<stores_of<kWarmup>(kPair)>(pc, at, p[kPair]++, xb[kPair], xa[kPair], yb[kPair],
                                          ya[kPair]),
     ...);
  }
  if (t < to) {
    (pair_step<stores_of<kWarmup>(kPair)>(pc, at, p[kPair], xa[kPair], xb[kPair], ya[kPair],
                                          yb[kPair]),
     ...);
    ((x1[kPair] = xb[kPair], y1[kPair] = yb[kPair], y2[kPair] = ya[kPair]), ...);
  } else {
    ((x1[kPair] = xa[kPair], y1[kPair] = ya[kPair], y2[kPair] = yb[kPair]), ...);
  }
}

}  // namespace
