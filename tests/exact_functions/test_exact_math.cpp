// exp_cr and cos_cr against correctly rounded values computed independently (mpmath at 300 bits,
// tests/support/generated/exact_reference.inc, made by generators/exact_reference.py).
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "exact_math.hpp"
#include "quorvel_test/definition.hpp"

namespace {

using quorvel::detail::cos_cr;
using quorvel::detail::exp_cr;

struct PeriodCase {
  std::int32_t period;
  std::uint64_t x, exp_x, exp_tail, y, cos_y, cos_tail;
};
struct ArgCase {
  std::uint64_t arg, exp_arg, exp_tail, cos_arg, cos_tail;
};
struct OutsideCase {
  std::uint64_t arg, value;
};

#include "generated/exact_reference.inc"

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

std::string hex(std::uint64_t b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%016" PRIX64 " (%a)", b, from_bits(b));
  return buf;
}

using quorvel::test::cos_argument;
using quorvel::test::exp_argument;

#if defined(_WIN32) && defined(__i386__)
#include "platform_misrounds.inc"

// The 32-bit mingw-w64 C runtime misrounds exp and cos at the periods generators/hard_periods.txt
// lists for it, which is why the golden vectors single them out: checked against the reference
// values from mpmath, so that the lists stay true. A runtime that has been fixed fails here, and
// the lists should then go.
TEST(PlatformLibm, MisroundsWhereTheHardPeriodsSay) {
  // Through pointers, so that the runtime's functions run, not the compiler's folding.
  double (*volatile platform_exp)(double) = std::exp;
  double (*volatile platform_cos)(double) = std::cos;
  const auto reference = [](std::int32_t period) -> const PeriodCase* {
    for (const PeriodCase& c : kPeriodCases) {
      if (c.period == period) return &c;
    }
    return nullptr;
  };
  for (const std::int32_t p : kMingwExpPeriods) {
    const PeriodCase* c = reference(p);
    ASSERT_NE(c, nullptr) << "no reference value for period " << p;
    const double got = platform_exp(from_bits(c->x));
    EXPECT_NE(bits(got), c->exp_x) << "the runtime's exp rounds period " << p << " correctly";
  }
  for (const std::int32_t p : kMingwCosPeriods) {
    const PeriodCase* c = reference(p);
    ASSERT_NE(c, nullptr) << "no reference value for period " << p;
    const double got = platform_cos(from_bits(c->y));
    EXPECT_NE(bits(got), c->cos_y) << "the runtime's cos rounds period " << p << " correctly";
  }
}
#endif

TEST(ExactMath, PeriodsGiveTheCorrectlyRoundedValue) {
  for (const PeriodCase& c : kPeriodCases) {
    SCOPED_TRACE("period " + std::to_string(c.period));
    const double x = exp_argument(c.period);
    const double y = cos_argument(c.period);
    ASSERT_EQ(bits(x), c.x) << "exp argument " << hex(bits(x)) << ", expected " << hex(c.x);
    ASSERT_EQ(bits(y), c.y) << "cos argument " << hex(bits(y)) << ", expected " << hex(c.y);
    EXPECT_EQ(bits(exp_cr(x)), c.exp_x)
        << "exp " << hex(bits(exp_cr(x))) << ", expected " << hex(c.exp_x);
    EXPECT_EQ(bits(cos_cr(y)), c.cos_y)
        << "cos " << hex(bits(cos_cr(y))) << ", expected " << hex(c.cos_y);
  }
}

TEST(ExactMath, OtherArgumentsGiveTheCorrectlyRoundedValue) {
  for (const ArgCase& c : kArgCases) {
    const double a = from_bits(c.arg);
    SCOPED_TRACE("argument " + hex(c.arg));
    EXPECT_EQ(bits(exp_cr(a)), c.exp_arg)
        << "exp " << hex(bits(exp_cr(a))) << ", expected " << hex(c.exp_arg);
    EXPECT_EQ(bits(cos_cr(a)), c.cos_arg)
        << "cos " << hex(bits(cos_cr(a))) << ", expected " << hex(c.cos_arg);
  }
}

// Runs the precise path too (otherwise about once in 2^17 calls) and keeps what both paths saw.
struct Recorder {
  static constexpr bool kForcePrecise = true;
  struct Path {
    double hi = 0, lo = 0, err = 0;
    bool decided = false;
  };
  Path fast_path, precise_path;
  void fast(double h, double l, double e, bool d) { fast_path = {h, l, e, d}; }
  void precise(double h, double l, double e, bool d) { precise_path = {h, l, e, d}; }
};

// |hi + lo - (ref + tail)|; the leading difference is exact for close values.
double distance(const Recorder::Path& p, double ref, double tail) {
  const double d = (p.hi - ref) + (p.lo - tail);
  return d < 0 ? -d : d;
}

// The precise path must round correctly on its own, and each path's unrounded value must lie
// within the error bound its rounding test relies on (the bounds are proved in the header).
void check_paths(const char* fn, const std::string& where, double got, const Recorder& r,
                 std::uint64_t ref_bits, std::uint64_t tail_bits) {
  const double ref = from_bits(ref_bits), tail = from_bits(tail_bits);
  EXPECT_EQ(bits(got), ref_bits) << where << ": precise " << fn << " " << hex(bits(got));
  EXPECT_TRUE(r.precise_path.decided) << where << ": precise " << fn << " undecided";
  EXPECT_LE(distance(r.fast_path, ref, tail), r.fast_path.err) << where << ": fast " << fn;
  EXPECT_LE(distance(r.precise_path, ref, tail), r.precise_path.err) << where << ": precise " << fn;
}

TEST(ExactMath, BothPathsStayWithinTheirErrorBounds) {
  for (const PeriodCase& c : kPeriodCases) {
    const std::string where = "period " + std::to_string(c.period);
    Recorder re, rc;
    const double e = quorvel::detail::exp_cr_probed(from_bits(c.x), re);
    const double v = quorvel::detail::cos_cr_probed(from_bits(c.y), rc);
    check_paths("exp", where, e, re, c.exp_x, c.exp_tail);
    check_paths("cos", where, v, rc, c.cos_y, c.cos_tail);
  }
  for (const ArgCase& c : kArgCases) {
    const std::string where = "argument " + hex(c.arg);
    Recorder re, rc;
    const double e = quorvel::detail::exp_cr_probed(from_bits(c.arg), re);
    const double v = quorvel::detail::cos_cr_probed(from_bits(c.arg), rc);
    check_paths("exp", where, e, re, c.exp_arg, c.exp_tail);
    check_paths("cos", where, v, rc, c.cos_arg, c.cos_tail);
  }
}

// Ordered distance in ulps between two non-negative finite or infinite doubles of one sign.
std::uint64_t ulp_distance(double a, double b) {
  const std::uint64_t x = bits(a), y = bits(b);
  return x > y ? x - y : y - x;
}

TEST(ExactMath, BeyondTheCoreRangeStaysWithinOneUlp) {
  for (const OutsideCase& c : kOutsideExp) {
    const double v = exp_cr(from_bits(c.arg));
    EXPECT_LE(ulp_distance(v, from_bits(c.value)), 1u)
        << "exp at " << hex(c.arg) << ": " << hex(bits(v)) << ", expected " << hex(c.value);
  }
  for (const OutsideCase& c : kOutsideCos) {
    const double v = cos_cr(from_bits(c.arg));
    const bool same_sign = (bits(v) >> 63) == (c.value >> 63);
    EXPECT_TRUE(same_sign && ulp_distance(v, from_bits(c.value)) <= 1)
        << "cos at " << hex(c.arg) << ": " << hex(bits(v)) << ", expected " << hex(c.value);
  }
  // Far beyond, only the range is promised.
  for (const double a : {0x1p31, -0x1.8p600, 1e300, -std::numeric_limits<double>::max()}) {
    const double v = cos_cr(a);
    EXPECT_TRUE(v >= -1.0 && v <= 1.0) << "cos at " << hex(bits(a)) << ": " << hex(bits(v));
  }
  EXPECT_EQ(bits(exp_cr(1e300)), bits(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(bits(exp_cr(-1e300)), bits(0.0));
}

// p = 0 gives x = -inf and y = +inf; no errno either way, and NaN passes through.
TEST(ExactMath, NonFiniteArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  errno = 1234;
  EXPECT_EQ(bits(exp_cr(exp_argument(0))), bits(0.0));
  EXPECT_TRUE(std::isnan(cos_cr(cos_argument(0))));
  EXPECT_EQ(bits(exp_cr(inf)), bits(inf));
  EXPECT_TRUE(std::isnan(cos_cr(-inf)));
  EXPECT_TRUE(std::isnan(exp_cr(nan)));
  EXPECT_TRUE(std::isnan(cos_cr(nan)));
  EXPECT_TRUE(std::isnan(exp_cr(-nan)));
  EXPECT_EQ(errno, 1234);
}

}  // namespace
