// Double-double arithmetic for the exact exp and cos, and the optimisation barrier the library's
// exact products rely on (the filter's feedback products use it too).
//
// The error-free transformations below are exact only under plain binary64 round-to-nearest
// arithmetic, hence the checks: reassociation undoes them, and x87 excess precision rounds twice.
#pragma once

#if defined(__FAST_MATH__) || defined(__ASSOCIATIVE_MATH__)
#error "The exact exp and cos need IEEE arithmetic: reassociation destroys the error-free sums"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0 && __FLT_EVAL_METHOD__ != -1
#error "The exact exp and cos need binary64 evaluation (32-bit x86: -msse2 -mfpmath=sse)"
#endif

// On 32-bit x86 a double return value travels through the x87 stack; forcing these inline keeps
// the library free of x87 instructions, so a host's x87 control word cannot matter.
#if defined(__GNUC__)
#define QUORVEL_EXACT_INLINE [[gnu::always_inline]] inline
#else
#define QUORVEL_EXACT_INLINE inline
#endif

namespace quorvel::detail {

struct DD {
  double hi;
  double lo;
};

// Makes v a rounded binary64 in a register, so that a product can never be fused with the add
// that follows it, whatever contraction setting the compiler has. It emits no instruction.
QUORVEL_EXACT_INLINE double rounded(double v) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
  __asm__("" : "+x"(v));
#elif defined(__GNUC__) && defined(__aarch64__)
  __asm__("" : "+w"(v));
#endif
  return v;
}

namespace exact {

inline DD fast_two_sum(double a, double b) {  // needs |a| >= |b| (or a == 0)
  const double s = a + b;
  return {s, b - (s - a)};
}

inline DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// Veltkamp: a = hi + lo, each fitting in 26 bits (plus sign).
inline void split(double a, double& hi, double& lo) {
  const double c = rounded(134217729.0 * a);  // 2^27 + 1
  hi = c - (c - a);
  lo = a - hi;
}

// Dekker: a*b = hi + lo exactly (barring underflow, which only costs absolute 2^-1074s here).
inline DD two_prod(double a, double b) {
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  const double p = rounded(a * b);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// Double-double helpers for the precise paths (relative errors from Joldes, Muller, Popescu:
// add <= 3u^2, mul by double <= 2u^2, mul <= 7u^2, with u = 2^-53).
inline DD dd_add(DD a, DD b) {
  const DD s = two_sum(a.hi, b.hi);
  const DD t = two_sum(a.lo, b.lo);
  DD v = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(v.hi, v.lo + t.lo);
}

inline DD dd_mul_d(DD a, double b) {
  const DD p = two_prod(a.hi, b);
  return fast_two_sum(p.hi, p.lo + a.lo * b);
}

inline DD dd_mul(DD a, DD b) {
  const DD p = two_prod(a.hi, b.hi);
  return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DD dd_neg(DD a) { return {-a.hi, -a.lo}; }

// Ziv's test: the rounding of hi + lo is certain when both ends of the error interval round
// alike. err is inflated in the callers by far more than the 2^-105 relative slop of lo +- err.
inline bool rounding_decided(DD v, double err, double& out) {
  const double down = v.hi + (v.lo - err);
  const double up = v.hi + (v.lo + err);
  out = down;
  return down == up;
}

}  // namespace exact

}  // namespace quorvel::detail
