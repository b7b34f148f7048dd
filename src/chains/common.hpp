// What every back end of the chains shares: the shape of a step's operands. loop.hpp and
// speculative.hpp are written once over a back end (sse2.hpp, avx2.hpp, wasm.hpp), a struct with
//   Register                  its register type, of binary64 lanes
//   kWidth                    chains to a register
//   kRegisters                registers of chains the library runs (measured for each target)
//   splat(v)                  v in every lane
//   load(input, at, stride)   input[at + j * stride] widened, in lane j
//   store(to, v)              the lanes rounded to binary32, at to[0 .. kWidth), to aligned to
//                             16 bytes or to the size of those kWidth floats, whichever is more
//   step<Stores>(c, at, p, x1, x0, y1, y2)
//                             one step of every lane, recursion.hpp's step() in its order, reading
//                             its inputs at p (ChainAddresses) and leaving x0 and y2 as the next
//                             x1 and y1 (loop.hpp swaps the roles)
// and may supply
//   pair<Stores>(c, at, p, x1, y1, y2)
//                             two such steps, reading at p and p + 1, leaving x1, y1 and y2 as
//                             after the second: a back end that can load a lane's two inputs
//                             at once and deal them out by step, which loop.hpp then runs two
//                             steps a turn, one step only for an odd count; with it
//   prefetch(p, out)          the lines ahead of the input at p and its output out bytes on
// and may supply, for series longer than the caches,
//   kStreamedRegisters        registers of chains whose outputs go past the caches
//   staged_pair(c, at, p, x1, y1, y2, stage, block)
//                             pair<Stores::kAll>, but lane j's two outputs at stage[j * kLine],
//                             within the register's block of kWidth lines, instead of the series
//   stream_line(to, line)     the kLine floats at line (64-byte aligned) written whole at to,
//                             64-byte aligned too, past the caches
//   prefetch_input(p)         the input's line ahead of p, not the output's
//   fence()                   orders the lines written past the caches before what follows
// Private, as recursion.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "../recursion.hpp"

// One step's arithmetic for the AVX2 and the AVX-512 chains, recursion.hpp's step in its order,
// written once for every step of both, so that no step of either can be fused or reordered apart
// from the others: the inputs (binary32, the low part of in) widened into x0, x1 added into s,
// times half_gain, the feedback1 product (in p) added, the feedback2 product added, the sum
// narrowed in s and widened into y2, which becomes the next y1. half is the operand modifier that
// names a register's binary32 half: x (128 bits) for AVX2's four lanes, t (256 bits) for AVX-512's
// eight. One instruction a line, as in the back ends' other macros.
// clang-format off
#define QUORVEL_WIDE_ARITHMETIC(half, in, x0, x1, s, p, y1, y2) \
  "vcvtps2pd %" half "[" in "], %[" x0 "]\n\t"                   \
  "vaddpd %[" x0 "], %[" x1 "], %[" s "]\n\t"                    \
  "vmulpd %[half_gain], %[" s "], %[" s "]\n\t"                  \
  "vmulpd %[feedback1], %[" y1 "], %[" p "]\n\t"                 \
  "vaddpd %[" p "], %[" s "], %[" s "]\n\t"                      \
  "vmulpd %[feedback2], %[" y2 "], %[" y2 "]\n\t"                \
  "vaddpd %[" y2 "], %[" s "], %[" s "]\n\t"                     \
  "vcvtpd2ps %[" s "], %" half "[" s "]\n\t"                     \
  "vcvtps2pd %" half "[" s "], %[" y2 "]\n\t"
// clang-format on

namespace {

// An asm operand for a whole series, as long as a call's can be or memory can hold: a step written
// as asm reads or writes elements of it by address.
using Series = float[std::min<std::size_t>(std::numeric_limits<std::int32_t>::max(),
                                           PTRDIFF_MAX / sizeof(float))];

// What a step stores: every chain's output, the first chain's only (chain 0 while the others warm
// up), or nothing.
enum class Stores { kAll, kFirst, kNone };

template <bool kWarmup>
constexpr Stores stores_of(std::size_t group) {
  return !kWarmup ? Stores::kAll : group == 0 ? Stores::kFirst : Stores::kNone;
}

// The coefficients, each in every lane of a back end's register.
template <class Chains>
struct ChainCoefficients {
  typename Chains::Register half_gain;
  typename Chains::Register feedback1;
  typename Chains::Register feedback2;
};

// A register's chains run segment elements apart: lane j of a step that reads at p reads at
// p + lane[j] and writes at p + out[j] bytes.
template <std::int32_t kWidth>
struct ChainAddresses {
  const float* input;
  float* output;
  std::ptrdiff_t lane[kWidth];  // elements
  std::ptrdiff_t out[kWidth];   // bytes from an input element to lane j's output
};

// Whether a back end supplies pair().
template <class Chains>
inline constexpr bool kHasPair = requires(const ChainCoefficients<Chains>& c,
                                          const ChainAddresses<Chains::kWidth>& at, const float* p,
                                          typename Chains::Register& r) {
  Chains::template pair<Stores::kAll>(c, at, p, r, r, r);
};

// Whether a back end supplies a pair in three parts: deal(at, p, first, second) its loads,
// dealt_pair(c, first, second, x1, y1, y2, out1, out2) its arithmetic and
// store_dealt<Stores>(at, p, out1, out2) its stores.
template <class Chains>
inline constexpr bool kHasDealt = requires(const ChainCoefficients<Chains>& c,
                                           const ChainAddresses<Chains::kWidth>& at, const float* p,
                                           typename Chains::Register& r) {
  Chains::deal(at, p, r, r);
  Chains::dealt_pair(c, r, r, r, r, r, r, r);
  Chains::template store_dealt<Stores::kAll>(at, p, r, r);
};

// A cache line of floats: the unit in which the chains' outputs may be written past the caches.
inline constexpr std::int32_t kLine = 64 / sizeof(float);

// Whether a back end supplies staged_pair() and what goes with it.
template <class Chains>
inline constexpr bool kHasStaged = requires(const ChainCoefficients<Chains>& c,
                                            const ChainAddresses<Chains::kWidth>& at,
                                            const float* p, typename Chains::Register& r,
                                            float* stage, float (&block)[Chains::kWidth * kLine]) {
  Chains::kStreamedRegisters;
  Chains::staged_pair(c, at, p, r, r, r, stage, block);
  Chains::stream_line(stage, stage);
  Chains::prefetch_input(p);
  Chains::fence();
};

// A back end's kStreamedRegisters, or 0 if it has none.
template <class Chains>
inline constexpr std::int32_t kStreamedRegisters = 0;
template <class Chains>
requires kHasStaged<Chains>
inline constexpr std::int32_t kStreamedRegisters<Chains> = Chains::kStreamedRegisters;

#if defined(__x86_64__)
// The input and the output lines kPrefetchAhead elements after p, whose output is out bytes on.
// Asked by address, not through a pointer: near the series' end the address may lie past it, and a
// prefetch never faults.
inline constexpr std::ptrdiff_t kPrefetchAhead = 128;
[[gnu::always_inline]] inline void prefetch_ahead(const float* p, std::ptrdiff_t out) {
  const std::uintptr_t at =
      reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead * std::ptrdiff_t{sizeof(float)};
  __asm__ volatile("prefetcht0 (%0)\n\tprefetchw (%0,%1)" : : "r"(at), "r"(out));
}
// The input's line alone, where the output goes past the caches: a prefetch of its line would read
// what the store is there to spare.
[[gnu::always_inline]] inline void prefetch_input_ahead(const float* p) {
  const std::uintptr_t at =
      reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead * std::ptrdiff_t{sizeof(float)};
  __asm__ volatile("prefetcht0 (%0)" : : "r"(at));
}

#endif

}  // namespace
