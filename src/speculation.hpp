// How a long series on separate arrays is split into independent chains, and the hooks a test-only
// build of the filter uses to choose that itself and to watch the repairs. The library proper has
// no hooks: nothing here is exported.
#pragma once

#include <cstdint>
#include <limits>

namespace quorvel::detail {

struct Plan {
  bool speculate;
  // Four chains to a 256-bit register instead of two to a 128-bit one (x86-64 with AVX2).
  bool wide;
  // Steps each chain but the first runs before its segment, reading inputs and writing nothing.
  std::int32_t warmup;
  // With wide, eight chains to a 512-bit register instead (x86-64 with AVX-512F).
  bool zmm = false;
  // Registers of chains, from 1 to the back end's: fewer make fewer and longer segments, which pay
  // at long periods, where each boundary costs a long repair. By default all the back end has.
  std::int32_t registers = std::numeric_limits<std::int32_t>::max();
  // Some registers of chains write their segments' outputs a whole line at a time past the
  // caches, for a series too long for them (the wide chains of x86-64 only).
  bool streamed = false;
};

#if defined(QUORVEL_SPECULATION_HOOKS)
// Defined by the test program that compiles the filter's source with this macro.
namespace hooks {
// The plan to run instead of chosen; its registers are clamped to what the back end has.
Plan plan(std::int32_t period, std::int32_t count, Plan chosen);
// A repair of the segment [begin, end) that rewrote [begin, stop); coincided tells whether the
// serial state met the chain's there (stop == begin: it already did on entry).
void repaired(std::int32_t begin, std::int32_t stop, std::int32_t end, bool coincided);
// Chains that wrote the whole lines of lines steps of their segments past the caches.
void streamed(std::int32_t lines);
// The streams a bank runs to a register (2, 4 or 8) instead of chosen, the most the CPU allows:
// a wider answer is narrowed to chosen.
std::int32_t bank_width(std::int32_t chosen);
}  // namespace hooks
#endif

}  // namespace quorvel::detail
