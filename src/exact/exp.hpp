// exp, correctly rounded for |x| <= 4.5 (every decay argument of the filter), with the error
// bounds that make its rounding tests sound; beyond that, a faithful fallback. The method is
// described in exact_math.hpp.
#pragma once

#include <cstdint>

#include "common.hpp"

namespace quorvel::detail {

namespace exact {

// Relative error bound of exp_fast, against the proof below (2^-73.2), with margin.
inline constexpr double kExpFastErr = 0x1p-72;
// Relative error bound of exp_precise (below 2^-101.5), with margin.
inline constexpr double kExpPreciseErr = 0x1p-99;

// Relative error bound of exp_fast_fine against the table value T (proof: 2^-71.99), margin 2.
inline constexpr double kExpFineErr = 0x1p-71;

// exp(i/512 + r) for |x| <= 1.125, |r| <= 2^-10, as hi + lo; t is the table entry for i. Only
// T.hi r needs an exact product, so this is the cheap path every period |p| >= 4 takes. Bound,
// relative to T, u = 2^-53:
//   w = r^2/2 + r^3 (1/6 + ... + r^3/720), |w| <= 2^-21:
//     truncation (r^7/7!) 2^-82.3; rounding of z = r*r seen in z/2: u 2^-21 = 2^-74;
//     w's own rounding 2^-74; rest of w (|q| <= 2^-32.6) 2^-83
//   T.hi w: 2^-74; final sum with the small terms: 2^-74; small terms, table: 2^-103
//   total <= 4 * 2^-74 + 2^-81 <= 2^-71.99 (exp(r) >= 1 - 2^-10 moves it by 0.002).
inline DD exp_fast_fine(const DD& t, double r) {
  const DD a = two_prod(t.hi, r);
  const double z = r * r;
  const double w =
      0.5 * z + (z * r) * (0x1.5555555555555p-3 +
                           r * (0x1.5555555555555p-5 +
                                r * (0x1.1111111111111p-7 + r * 0x1.6c16c16c16c17p-10)));
  const DD h = fast_two_sum(t.hi, a.hi);
  const double small = (a.lo + h.lo) + t.lo * (1.0 + (r + 0.5 * z));
  return {h.hi, t.hi * w + small};
}

// exp(i/64 + r), |r| <= 2^-7, as hi + lo with relative error <= 2^-73.2. Bound, u = 2^-53:
//   E = 1 + r + r^2/2 + q, q = r^3 (1/6 + ... + r^5/8!) in double:
//     truncation sum_{k>=9} |r|^k/k!             <= 2^-81.4
//     q: 5 roundings + 1/6 rounded, |q| <= 2^-23.6 -> <= 5.02 u |q| <= 2^-74.3
//     lo sum: small terms exact to 2^-104, q + rest rounds once -> <= 2^-76.6
//   T = table hi + lo, relative error 2^-106; product T*E: T.hi*b exact (Dekker), then
//   four roundings / drops of size u 2^-23.6 |T|                   -> <= 2^-74.5 |T|
//   total <= (1.02 + 0.70) 2^-74 <= 2^-73.2 relative.
inline DD exp_fast(int i, double r) {
  const DD s = two_prod(r, r);  // r^2 exactly
  const double z = s.hi;
  const double q =
      (z * r) * (0x1.5555555555555p-3 +
                 r * (0x1.5555555555555p-5 +
                      r * (0x1.1111111111111p-7 +
                           r * (0x1.6c16c16c16c17p-10 +
                                r * (0x1.a01a01a01a01ap-13 + r * 0x1.a01a01a01a01ap-16)))));
  const DD a = fast_two_sum(1.0, r);
  const DD b = fast_two_sum(a.hi, 0.5 * z);
  const double lo = q + ((0.5 * s.lo + a.lo) + b.lo);  // small terms first: one big rounding
  const DD t = kExpTable[i + 288];
  const DD p = two_prod(t.hi, b.hi);
  return {p.hi, p.lo + (t.lo * b.hi + t.hi * lo)};
}

// Same value with relative error <= 2^-101.5: exp(r) by Horner to degree 12 (truncation
// 2^-123), degrees >= 7 (sum <= 2^-61.3) in double, the rest in double-double: seven steps of
// mul-by-double and add, each <= 5u^2 relative with no cancellation (|r acc| <= acc/128),
// -> <= 2^-103.5; times the table (<= 7u^2 + 2^-106) -> <= 2^-101.5.
inline DD exp_precise(int i, double r) {
  double h = kInvFact[12].hi;
  for (int k = 11; k >= 7; --k) h = kInvFact[k].hi + r * h;
  DD acc = {h, 0.0};
  for (int k = 6; k >= 0; --k) acc = dd_add(dd_mul_d(acc, r), kInvFact[k]);
  return dd_mul(kExpTable[i + 288], acc);
}

QUORVEL_EXACT_INLINE double pow2(int k) {  // 2^k for -1022 <= k <= 1023
  return from_bits(static_cast<std::uint64_t>(k + 1023) << 52);
}

// |x| > 4.5, inf or NaN: never reached from a period. exp(x) = 2^k exp(t), t = x - k ln2 by a
// three-part ln2 (k*kLn2[0] is exact); faithful for normal results, still close for subnormal.
QUORVEL_EXACT_INLINE double exp_outside(double x) {
  if (x != x) return x + x;
  if (x > 0x1.62e42fefa39efp+9) return kInfinity;
  if (x < -0x1.74910d52d3052p+9) return 0.0;
  const double kd = (x * 0x1.71547652b82fep+0 + kShifter) - kShifter;  // round(x / ln2)
  const int k = static_cast<int>(kd);
  const double th = x - kd * kLn2[0];  // exact: Sterbenz
  const DD m = two_prod(kd, kLn2[1]);
  DD t = two_sum(th, -m.hi);
  t = fast_two_sum(t.hi, t.lo - (m.lo + kd * kLn2[2]));
  const double u = t.hi * 64.0 + kShifter;
  const int i = shifted_int(u);
  const double r = t.hi - (u - kShifter) * 0x1p-6;
  DD e = exp_precise(i, r);
  e = fast_two_sum(e.hi, e.lo + e.hi * t.lo);  // exp(t.lo) = 1 + t.lo to 2^-108
  const double v = e.hi;
  const int k1 = k / 2;
  return v * pow2(k1) * pow2(k - k1);
}

}  // namespace exact

// exp(x) correctly rounded, for |x| <= 4.5; see exact_math.hpp.
template <class Probe>
QUORVEL_EXACT_INLINE double exp_cr_probed(double x, Probe& probe) {
  using namespace exact;
  const std::uint64_t ab = to_bits(x) & kAbsMask;
  if (ab > kBits4p5) return exp_outside(x);
  DD v;
  double err;
  int i;
  if (ab <= kBits1p125) {
    const double r = reduce512(x, i);
    const DD& t = kExpFine[i + 576];
    v = exp_fast_fine(t, r);
    err = t.hi * kExpFineErr;  // exp(r) >= 1 - 2^-10 is covered by the margin
  } else {
    const double r = reduce64(x, i);
    v = exp_fast(i, r);
    err = v.hi * kExpFastErr;  // v.hi > 0
  }
  double out;
  const bool decided = rounding_decided(v, err, out);
  probe.fast(v.hi, v.lo, err, decided);
  if (decided && !Probe::kForcePrecise) return out;
  const double r = reduce64(x, i);
  const DD w = exp_precise(i, r);
  double out2;
  err = w.hi * kExpPreciseErr;
  probe.precise(w.hi, w.lo, err, rounding_decided(w, err, out2));
  return w.hi;  // normalised: w.hi = RN(w.hi + w.lo)
}

QUORVEL_EXACT_INLINE double exp_cr(double x) {
  exact::NoProbe probe;
  return exp_cr_probed(x, probe);
}

}  // namespace quorvel::detail
