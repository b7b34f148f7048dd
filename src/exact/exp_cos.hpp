// exp(x) and cos(y) as one call, with exactly the bits of exp_cr(x) and cos_cr(y). The filter
// needs both, and their arguments are the same size: for every period with |p| >= 4 both lie
// within the fine tables. There the two fast paths run side by side in one block under one test,
// so neither waits behind the other's branches; whatever either test leaves undecided, and every
// other argument, goes to exp_cr and cos_cr themselves.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common.hpp"
#include "cos.hpp"
#include "exp.hpp"

namespace quorvel::detail {

struct ExpCos {
  double exp;
  double cos;
};

// The fine branches of exp_cr_probed and cos_cr_probed, operation for operation.
QUORVEL_EXACT_INLINE ExpCos exp_cos_cr(double x, double y) {
  using namespace exact;
  const std::uint64_t ax = to_bits(x) & kAbsMask;
  const std::uint64_t ay = to_bits(y) & kAbsMask;
  if (std::max(ax, ay) <= kBits1p125) {
    int ie;
    const double re = reduce512(x, ie);
    const DD& t = kExpFine[ie + 576];
    const DD ve = exp_fast_fine(t, re);
    int ic;
    const double rc = reduce512(from_bits(ay), ic);
    const DD vc = cos_fast_fine(kCosSinFine[ic], rc);
    ExpCos out;
    const bool exp_decided = rounding_decided(ve, t.hi * kExpFineErr, out.exp);
    const bool cos_decided = rounding_decided(vc, kCosFineErr, out.cos);
    if (exp_decided && cos_decided) return out;
  }
  return {exp_cr(x), cos_cr(y)};
}

}  // namespace quorvel::detail
