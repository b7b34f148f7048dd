// cos, correctly rounded for |y| <= 4.5 (every angle of the filter), with the error bounds that
// make its rounding tests sound; beyond that, a fallback (see cos_outside). The method is
// described in exact_math.hpp.
#pragma once

#include <cstdint>

#include "common.hpp"

namespace quorvel::detail {

namespace exact {

// Absolute error bound of cos_fast, against the proof below (2^-73.5), with margin.
inline constexpr double kCosFastErr = 0x1p-72;
// Absolute error bound of cos_precise (below 2^-101.5), with margin.
inline constexpr double kCosPreciseErr = 0x1p-99;
// Relative error bound of cos_near_half_pi (below 2^-101), with margin.
inline constexpr double kCosHalfPiErr = 0x1p-98;

// Absolute error bound of cos_fast_fine (proof: 2^-71.99), margin 2.
inline constexpr double kCosFineErr = 0x1p-71;

// cos(i/512 + r) for |y| <= 1.125, |r| <= 2^-10, as hi + lo; c is the table entry for i, so
// C >= cos(1.125) > 0.43 > |S r| and only S r needs an exact product. Absolute bound:
//   cos = C - S r - C z/2 + C z^2 (1/24 - z/720) + S r z (1/6 - z/120), z = r^2
//   truncation (r^7/7!, r^8/8!) 2^-82.2; z = r*r rounded, seen in C z/2: 2^-74
//   C.hi (z/2) rounded 2^-74; the sum w of the three small products (|w| <= 2^-21) 2^-74;
//   final sum 2^-74; the cubic terms (<= 2^-32.6) and the small ones 2^-83 and 2^-103
//   total <= 4 * 2^-74 + 2^-81 <= 2^-71.99.
inline DD cos_fast_fine(const CosSinEntry& c, double r) {
  const DD a = two_prod(c.sin_hi, r);
  const double z = r * r;
  const DD h = fast_two_sum(c.cos_hi, -a.hi);
  const double cubic = c.sin_hi * ((z * r) * (0x1.5555555555555p-3 - z * 0x1.1111111111111p-7)) +
                       c.cos_hi * ((z * z) * (0x1.5555555555555p-5 - z * 0x1.6c16c16c16c17p-10));
  const double w = cubic - c.cos_hi * (0.5 * z);
  const double small = ((c.cos_lo - a.lo) + h.lo) - (c.sin_lo * r + c.cos_lo * (0.5 * z));
  return {h.hi, w + small};
}

// cos(i/64 + r), |r| <= 2^-7, as hi + lo with absolute error <= 2^-73.5. With C, S the table's
// cos and sin of i/64 and z = r^2:
//   cos = C - S r - C z/2 + C (z^2/24 - z^3/720 + z^4/8!) + S r z (1/6 - z/120 + z^2/5040)
//   S r and C z/2 are exact (Dekker), the two leading sums exact (two_sum).
//   last term F: |F| <= 2^-23.6, 7 roundings incl. S.hi for S      -> <= 7.02 u |F| <= 2^-73.8
//   truncation of sin r (r^9/9!) and cos r (r^10/10!)               -> <= 2^-81.4
//   D = C (z^2/24 ...): |D| <= 2^-32.6, -> <= 2^-82.8; small terms and the tail sum -> 2^-100
//   F + (D + tail): one rounding of size u 2^-23.6                  -> <= 2^-76.6
//   total <= (1.17 + 0.17 + 0.01) 2^-74 <= 2^-73.5, whatever the size of the result.
inline DD cos_fast(const CosSinEntry& c, double r) {
  const DD s = two_prod(r, r);
  const double z = s.hi;
  const DD a = two_prod(c.sin_hi, r);
  const DD b = two_prod(c.cos_hi, 0.5 * z);
  const DD h1 = two_sum(c.cos_hi, -a.hi);
  const DD h2 = two_sum(h1.hi, -b.hi);
  const double small = c.cos_lo - c.sin_lo * r - 0.5 * (c.cos_hi * s.lo + c.cos_lo * z);
  const double tail = (((small - a.lo) - b.lo) + h1.lo) + h2.lo;
  const double d =
      c.cos_hi *
      ((z * z) * (0x1.5555555555555p-5 - z * (0x1.6c16c16c16c17p-10 - z * 0x1.a01a01a01a01ap-16)));
  const double f =
      c.sin_hi *
      ((r * z) * (0x1.5555555555555p-3 - z * (0x1.1111111111111p-7 - z * 0x1.a01a01a01a01ap-13)));
  return {h2.hi, f + (d + tail)};
}

// Same value with absolute error <= 2^-101.5: cos r and sin r/r by Horner in z = r^2 (exact as
// double-double) to degrees 14 and 13 (truncation < 2^-120), terms below 2^-50 in double, the
// rest in double-double (each step <= 10u^2 relative, no cancellation); C cos r - S sin r
// adds two products of magnitude <= 1 and 2^-7 (<= 7u^2 each, table 2^-106) and one sum (3u^2).
inline DD cos_precise(const CosSinEntry& c, double r) {
  const DD z = two_prod(r, r);
  const double zh = z.hi;
  // cos r = sum (-1)^k z^k / (2k)!
  double hc = kInvFact[14].hi;
  hc = kInvFact[12].hi - zh * hc;
  hc = kInvFact[10].hi - zh * hc;
  hc = kInvFact[8].hi - zh * hc;
  hc = kInvFact[6].hi - zh * hc;  // coefficient of -z^3
  DD cr = dd_add(dd_neg(dd_mul(DD{hc, 0.0}, z)), kInvFact[4]);
  cr = dd_add(dd_neg(dd_mul(cr, z)), kInvFact[2]);
  cr = dd_add(dd_neg(dd_mul(cr, z)), kInvFact[0]);
  // sin r / r = sum (-1)^k z^k / (2k+1)!
  double hs = kInvFact[13].hi;
  hs = kInvFact[11].hi - zh * hs;
  hs = kInvFact[9].hi - zh * hs;
  hs = kInvFact[7].hi - zh * hs;  // coefficient of -z^3
  DD sr = dd_add(dd_neg(dd_mul(DD{hs, 0.0}, z)), kInvFact[5]);
  sr = dd_add(dd_neg(dd_mul(sr, z)), kInvFact[3]);
  sr = dd_add(dd_neg(dd_mul(sr, z)), kInvFact[1]);
  sr = dd_mul_d(sr, r);
  const DD cc = dd_mul(DD{c.cos_hi, c.cos_lo}, cr);
  const DD ss = dd_mul(DD{c.sin_hi, c.sin_lo}, sr);
  return dd_add(cc, dd_neg(ss));
}

// cos(a) = -sin(d), d = a - pi/2, for |d| <= 2^-5 where cos is small and an absolute bound is
// useless. d from a three-part pi/2: a - kHalfPi[0] is exact (Sterbenz) and every double is at
// least 2^-53.9 from pi/2, so d has relative error <= 2^-105. sin d / d by Horner in d^2
// (d^2 <= 2^-10) to degree 14 (truncation 2^-110), double for the terms from d^8 on (below
// 2^-58), the rest in double-double; total relative error <= 2^-101.
inline DD cos_near_half_pi(double a) {
  const DD t = two_sum(a - kHalfPi[0], -kHalfPi[1]);
  const DD d = fast_two_sum(t.hi, t.lo - kHalfPi[2]);
  const DD z = dd_mul(d, d);
  const double zh = z.hi;
  double h = kInvFact[15].hi;
  h = kInvFact[13].hi - zh * h;
  h = kInvFact[11].hi - zh * h;
  h = kInvFact[9].hi - zh * h;  // coefficient of z^4
  DD s = dd_add(dd_neg(dd_mul(DD{h, 0.0}, z)), kInvFact[7]);
  s = dd_add(dd_neg(dd_mul(s, z)), kInvFact[5]);
  s = dd_add(dd_neg(dd_mul(s, z)), kInvFact[3]);
  s = dd_add(dd_neg(dd_mul(s, z)), kInvFact[1]);
  return dd_neg(dd_mul(s, d));
}

// |y| > 4.5, inf or NaN: never reached from a period except p = 0 (y = +inf -> NaN). The
// argument is reduced by 2 pi in 3 doubles, exact enough for |y| < 2^20 pi; results there are
// faithful away from the zeros of cos. Beyond 2^30 the argument is first reduced exactly modulo
// kTwoPi[0] (not 2 pi), which keeps the result in [-1, 1] but carries no accuracy.
QUORVEL_EXACT_INLINE double cos_outside(double y) {
  if (y != y) return y + y;
  double a = from_bits(to_bits(y) & kAbsMask);
  if (a == kInfinity) return kQuietNaN;
  if (a > 0x1p30) {
    // Subtract the largest kTwoPi[0] * 2^k not above a (exact by Sterbenz), once per binade.
    constexpr std::uint64_t kExpMask = 0x7ff0000000000000ULL;
    while (a >= kTwoPi[0]) {
      const std::uint64_t shift = (to_bits(a) & kExpMask) - (to_bits(kTwoPi[0]) & kExpMask);
      double m = from_bits(to_bits(kTwoPi[0]) + shift);  // same binade as a
      if (m > a) m *= 0.5;
      a -= m;
    }
  }
  const double n = (a * 0x1.45f306dc9c883p-3 + kShifter) - kShifter;  // round(a / 2pi)
  const DD m1 = two_prod(n, kTwoPi[0]);
  const DD m2 = two_prod(n, kTwoPi[1]);
  DD t = two_sum(a, -m1.hi);
  t = fast_two_sum(t.hi, t.lo - m1.lo);
  t = dd_add(t, DD{-m2.hi, -m2.lo - n * kTwoPi[2]});
  if (t.hi < 0) t = dd_neg(t);
  const double u = t.hi * 64.0 + kShifter;
  const int i = shifted_int(u);
  const double r = t.hi - (u - kShifter) * 0x1p-6;
  const CosSinEntry& c = kCosSinTable[i];
  DD v = cos_precise(c, r);
  const double sin_approx = c.sin_hi + c.cos_hi * r;  // only scales t.lo (<= 2^-51)
  v = fast_two_sum(v.hi, v.lo - sin_approx * t.lo);
  return v.hi;
}

}  // namespace exact

// cos(y) correctly rounded, for |y| <= 4.5; see exact_math.hpp.
template <class Probe>
QUORVEL_EXACT_INLINE double cos_cr_probed(double y, Probe& probe) {
  using namespace exact;
  const std::uint64_t ab = to_bits(y) & kAbsMask;
  if (ab > kBits4p5) return cos_outside(y);
  const double a = from_bits(ab);
  DD v;
  double err;
  int i;
  if (ab <= kBits1p125) {
    const double r = reduce512(a, i);
    v = cos_fast_fine(kCosSinFine[i], r);
    err = kCosFineErr;
  } else {
    const double r = reduce64(a, i);
    v = cos_fast(kCosSinTable[i], r);
    err = kCosFastErr;
  }
  double out;
  const bool decided = rounding_decided(v, err, out);
  probe.fast(v.hi, v.lo, err, decided);
  if (decided && !Probe::kForcePrecise) return out;
  const double r = reduce64(a, i);
  DD w;
  if ((to_bits(a - kHalfPi[0]) & kAbsMask) <= to_bits(0x1p-5)) {  // |a - pi/2| <~ 2^-5
    w = cos_near_half_pi(a);
    err = from_bits(to_bits(w.hi) & kAbsMask) * kCosHalfPiErr;
  } else {
    w = cos_precise(kCosSinTable[i], r);
    err = kCosPreciseErr;
  }
  double out2;
  probe.precise(w.hi, w.lo, err, rounding_decided(w, err, out2));
  return w.hi;
}

QUORVEL_EXACT_INLINE double cos_cr(double y) {
  exact::NoProbe probe;
  return cos_cr_probed(y, probe);
}

}  // namespace quorvel::detail
