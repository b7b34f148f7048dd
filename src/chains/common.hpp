// What every back end of the chains shares: the shape of a step's operands. A back end (sse2.hpp,
// avx2.hpp, wasm.hpp) supplies its register type, its width (chains to a register), a splat of a
// coefficient, a load of one input element per lane, a store of the lanes rounded to binary32, and
// the step itself; loop.hpp and speculative.hpp are written once over that. Private, as
// recursion.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "../recursion.hpp"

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

}  // namespace
