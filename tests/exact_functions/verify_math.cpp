// Checks exp_cr and cos_cr, the library's exponential and cosine, against MPFR, and exp_cos_cr,
// the two at once as the filter calls them, against those two.
//
// Arguments are the ones the filter derives from a period p:
//   x = K / p and y = (Y / p) * D, each operation rounded to binary64.
// MPFR rounds correctly into a 53-bit target, which is the reference; a 256-bit value is used to
// measure how far each path's double-double result is from the exact value, against the bound
// that path's rounding test assumes. A measured error above its bound fails the run just as a
// misrounded result does.
//
// Modes (default: the first three):
//   every p with |p| <= 2^20 (and p = 0), plus glibc's own exp/cos misround count there;
//   --random N periods drawn from a fixed seed (--seed S), default 10^7;
//   --args N random arguments in [-4.5, 4.5] (uniform, tiny, and near pi/2), default 10^6;
//   --sample SECONDS: random periods for a bounded time (CI);
//   --exhaustive: all 2^32 periods. Results the fast path decides are trusted on its proven
//     rounding test; every deferral is checked with MPFR, and so is a fixed 1/4096 subsample.
//   --all-mpfr: --exhaustive, but every result is compared with MPFR (about 8 minutes on 15
//     cores instead of 15 seconds), so the outcome does not rest on the error bounds at all.
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exact_math.hpp"
#include "quorvel_test/definition.hpp"

namespace {

using quorvel::detail::cos_cr_probed;
using quorvel::detail::DD;
using quorvel::detail::exp_cr_probed;
namespace ex = quorvel::detail::exact;

// The arguments as the filter derives them. The operands are not known at compile time here, so
// they are run-time binary64 operations.
double exp_arg(std::int32_t p) { return quorvel::test::exp_argument(p); }
double cos_arg(std::int32_t p) { return quorvel::test::cos_argument(p); }

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

std::uint64_t splitmix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Records both paths; kForcePrecise makes the precise path run (and be checked) every time.
template <bool Force>
struct ProbeAdapter {
  static constexpr bool kForcePrecise = Force;
  DD fast_value{0, 0};
  double fast_err = 0;
  bool fast_decided = false;
  DD precise_value{0, 0};
  double precise_err = 0;
  bool precise_ran = false;
  bool precise_decided = false;
  void fast(double h, double l, double err, bool d) {
    fast_value = {h, l};
    fast_err = err;
    fast_decided = d;
  }
  void precise(double h, double l, double err, bool d) {
    precise_ran = true;
    precise_value = {h, l};
    precise_err = err;
    precise_decided = d;
  }
};

enum class Fn { kExp, kCos };

struct Stats {
  std::uint64_t inputs = 0;          // arguments checked (per function)
  std::uint64_t mpfr_checked = 0;    // of which compared with MPFR
  std::uint64_t mismatches = 0;      // returned value differs from MPFR
  std::uint64_t fast_wrong = 0;      // fast path decided, but on a wrong value
  std::uint64_t bound_exceeded = 0;  // measured error above the bound a test relies on
  std::uint64_t deferrals = 0;       // fast path undecided
  std::uint64_t undecided = 0;       // precise path undecided too
  std::uint64_t libm_wrong = 0;      // platform libm misrounds (only where asked)
  double fast_ratio = 0;             // max measured error / bound
  double precise_ratio = 0;
  // Deferred arguments closest to a rounding boundary: (distance in ulps, period).
  std::vector<std::pair<double, std::int64_t>> hardest;
  void note_hard(double distance, std::int64_t period) {
    hardest.emplace_back(distance, period);
    if (hardest.size() > 64) trim();
  }
  void trim() {
    std::sort(hardest.begin(), hardest.end());
    if (hardest.size() > 8) hardest.resize(8);
  }
  void merge(const Stats& o) {
    hardest.insert(hardest.end(), o.hardest.begin(), o.hardest.end());
    trim();
    inputs += o.inputs;
    mpfr_checked += o.mpfr_checked;
    mismatches += o.mismatches;
    fast_wrong += o.fast_wrong;
    bound_exceeded += o.bound_exceeded;
    deferrals += o.deferrals;
    undecided += o.undecided;
    libm_wrong += o.libm_wrong;
    fast_ratio = std::max(fast_ratio, o.fast_ratio);
    precise_ratio = std::max(precise_ratio, o.precise_ratio);
  }
};

struct Report {
  std::mutex mu;
  std::vector<std::string> failures;   // first few, printed
  std::vector<std::int32_t> libm_exp;  // periods where libm exp misrounds
  std::vector<std::int32_t> libm_cos;
  void fail(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    if (failures.size() < 50) failures.push_back(s);
  }
};

std::string hex(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (0x%016" PRIx64 ")", d, bits(d));
  return buf;
}

// One MPFR context per thread.
class Checker {
 public:
  Checker() {
    mpfr_inits2(53, arg_, ref_, static_cast<mpfr_ptr>(nullptr));
    mpfr_inits2(256, exact_, diff_, static_cast<mpfr_ptr>(nullptr));
  }
  ~Checker() {
    mpfr_clears(arg_, ref_, exact_, diff_, static_cast<mpfr_ptr>(nullptr));
    mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
  }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // f(a) into out, rounded to out's precision.
  void evaluate(Fn fn, double a, mpfr_ptr out) {
    mpfr_set_d(arg_, a, MPFR_RNDN);
    if (fn == Fn::kExp)
      mpfr_exp(out, arg_, MPFR_RNDN);
    else
      mpfr_cos(out, arg_, MPFR_RNDN);
  }

  double reference(Fn fn, double a) {
    evaluate(fn, a, ref_);
    return mpfr_get_d(ref_, MPFR_RNDN);
  }

  // |v - f(a)|, rounded up.
  double error(Fn fn, double a, DD v) {
    evaluate(fn, a, exact_);
    mpfr_sub_d(diff_, exact_, v.hi, MPFR_RNDN);
    mpfr_sub_d(diff_, diff_, v.lo, MPFR_RNDN);
    mpfr_abs(diff_, diff_, MPFR_RNDN);
    return mpfr_get_d(diff_, MPFR_RNDU);
  }

  // Distance of f(a) from the nearest rounding boundary (midpoint), in ulps of the result.
  double midpoint_distance(Fn fn, double a, double ref) {
    evaluate(fn, a, exact_);
    const double up = std::nextafter(ref, INFINITY), down = std::nextafter(ref, -INFINITY);
    double best = INFINITY;
    for (double other : {up, down}) {
      mpfr_set_d(diff_, ref, MPFR_RNDN);
      mpfr_add_d(diff_, diff_, other, MPFR_RNDN);
      mpfr_div_2ui(diff_, diff_, 1, MPFR_RNDN);  // exact midpoint
      mpfr_sub(diff_, exact_, diff_, MPFR_RNDN);
      mpfr_abs(diff_, diff_, MPFR_RNDN);
      mpfr_div_d(diff_, diff_, std::fabs(other - ref), MPFR_RNDN);
      best = std::min(best, mpfr_get_d(diff_, MPFR_RNDN));
    }
    return best;
  }

  // Full check of one argument: result, fast path decision, both error bounds.
  void full(Fn fn, double a, std::int64_t period, Stats& st, Report& rep) {
    ProbeAdapter<true> probe;
    const double got = fn == Fn::kExp ? exp_cr_probed(a, probe) : cos_cr_probed(a, probe);
    const double ref = reference(fn, a);
    ++st.inputs;
    ++st.mpfr_checked;
    const char* name = fn == Fn::kExp ? "exp" : "cos";
    if (!same(got, ref)) {
      ++st.mismatches;
      rep.fail(describe(name, period, a, got, ref, "result"));
    }
    if (!in_core(a)) return;  // outside |a| <= 4.5 there are no paths to examine
    const double fast_value = probe.fast_value.hi + probe.fast_value.lo;
    if (probe.fast_decided && !same(fast_value, ref)) {
      ++st.fast_wrong;
      rep.fail(describe(name, period, a, fast_value, ref, "fast path decided wrongly"));
    }
    if (!probe.fast_decided) ++st.deferrals;
    if (!probe.precise_decided) ++st.undecided;
    // Absolute errors against the bound each rounding test used.
    const double fe = error(fn, a, probe.fast_value);
    const double pe = error(fn, a, probe.precise_value);
    st.fast_ratio = std::max(st.fast_ratio, fe / probe.fast_err);
    st.precise_ratio = std::max(st.precise_ratio, pe / probe.precise_err);
    if (!(fe <= probe.fast_err) || !(pe <= probe.precise_err)) {
      ++st.bound_exceeded;
      rep.fail(describe(name, period, a, got, ref, "error bound exceeded"));
    }
  }

  // Exhaustive-mode check: trust a decided fast path, verify everything else with MPFR.
  // With all set, every result is compared with MPFR: no reliance on the rounding test.
  void deferred_only(Fn fn, double a, std::int64_t period, Stats& st, Report& rep, bool all) {
    ProbeAdapter<false> probe;
    const double got = fn == Fn::kExp ? exp_cr_probed(a, probe) : cos_cr_probed(a, probe);
    ++st.inputs;
    if (probe.precise_ran || !in_core(a) || all) {
      if (probe.precise_ran) ++st.deferrals;
      if (probe.precise_ran && !probe.precise_decided) ++st.undecided;
      const double ref = reference(fn, a);
      ++st.mpfr_checked;
      if (!same(got, ref)) {
        ++st.mismatches;
        rep.fail(describe(fn == Fn::kExp ? "exp" : "cos", period, a, got, ref, "result"));
      }
      if (probe.precise_ran) st.note_hard(midpoint_distance(fn, a, ref), period);
    }
  }

  static bool same(double a, double b) {
    if (a != a && b != b) return true;  // both NaN
    return bits(a) == bits(b);
  }
  static bool in_core(double a) { return (bits(a) & ex::kAbsMask) <= ex::kBits4p5; }

 private:
  static std::string describe(const char* name, std::int64_t period, double a, double got,
                              double ref, const char* what) {
    char buf[512];
    if (period != INT64_MIN)
      std::snprintf(buf, sizeof buf, "%s: %s at p=%" PRId64 " arg=%s: got %s, MPFR %s", name, what,
                    period, hex(a).c_str(), hex(got).c_str(), hex(ref).c_str());
    else
      std::snprintf(buf, sizeof buf, "%s: %s at arg=%s: got %s, MPFR %s", name, what,
                    hex(a).c_str(), hex(got).c_str(), hex(ref).c_str());
    return buf;
  }

  mpfr_t arg_, ref_, exact_, diff_;
};

struct Totals {
  Stats exp, cos;
  void merge(const Totals& o) {
    exp.merge(o.exp);
    cos.merge(o.cos);
  }
};

// Runs body(index, checker, totals) over [0, count) in chunks on all threads.
template <class Body>
Totals parallel(std::uint64_t count, unsigned threads, std::uint64_t chunk, Body body,
                std::chrono::steady_clock::time_point deadline = {}) {
  std::atomic<std::uint64_t> next{0};
  std::vector<Totals> parts(threads);
  std::vector<std::thread> pool;
  const bool timed = deadline != std::chrono::steady_clock::time_point{};
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      Checker checker;
      for (;;) {
        if (timed && std::chrono::steady_clock::now() >= deadline) break;
        const std::uint64_t begin = next.fetch_add(chunk);
        if (begin >= count) break;
        const std::uint64_t end = std::min(count, begin + chunk);
        for (std::uint64_t k = begin; k < end; ++k) body(k, checker, parts[t]);
      }
    });
  }
  for (auto& th : pool) th.join();
  Totals all;
  for (const auto& p : parts) all.merge(p);
  return all;
}

void print_stats(const char* label, const char* fn, const Stats& s) {
  std::printf("  %-22s %s: inputs %" PRIu64 ", MPFR-checked %" PRIu64 ", mismatches %" PRIu64
              ", fast-path wrong %" PRIu64 ", bound exceeded %" PRIu64 ", deferrals %" PRIu64
              ", precise undecided %" PRIu64,
              label, fn, s.inputs, s.mpfr_checked, s.mismatches, s.fast_wrong, s.bound_exceeded,
              s.deferrals, s.undecided);
  if (s.fast_ratio > 0)
    std::printf(", max err/bound fast %.3f precise %.3f", s.fast_ratio, s.precise_ratio);
  std::printf("\n");
  if (!s.hardest.empty()) {
    std::printf("  %-22s %s: closest to a rounding boundary (period: 2^-k ulp):", label, fn);
    for (const auto& [d, p] : s.hardest) std::printf(" %" PRId64 ": 2^%.1f", p, std::log2(d));
    std::printf("\n");
  }
}

std::uint64_t failures_of(const Totals& t) {
  return t.exp.mismatches + t.cos.mismatches + t.exp.fast_wrong + t.cos.fast_wrong +
         t.exp.bound_exceeded + t.cos.bound_exceeded;
}

// exp_cos_cr, which the filter calls, against exp_cr and cos_cr, which the rest checks: a
// difference in either is a mismatch.
void check_pair(double x, double y, std::int64_t period, Totals& t, Report& rep) {
  const quorvel::detail::ExpCos got = quorvel::detail::exp_cos_cr(x, y);
  const double e = quorvel::detail::exp_cr(x);
  const double c = quorvel::detail::cos_cr(y);
  char buf[512];
  if (!Checker::same(got.exp, e)) {
    ++t.exp.mismatches;
    std::snprintf(buf, sizeof buf, "exp_cos_cr: exp at p=%" PRId64 " arg=%s: got %s, exp_cr %s",
                  period, hex(x).c_str(), hex(got.exp).c_str(), hex(e).c_str());
    rep.fail(buf);
  }
  if (!Checker::same(got.cos, c)) {
    ++t.cos.mismatches;
    std::snprintf(buf, sizeof buf, "exp_cos_cr: cos at p=%" PRId64 " arg=%s: got %s, cos_cr %s",
                  period, hex(y).c_str(), hex(got.cos).c_str(), hex(c).c_str());
    rep.fail(buf);
  }
}

void check_period(std::int32_t p, Checker& c, Totals& t, Report& rep) {
  c.full(Fn::kExp, exp_arg(p), p, t.exp, rep);
  c.full(Fn::kCos, cos_arg(p), p, t.cos, rep);
  check_pair(exp_arg(p), cos_arg(p), p, t, rep);
}

void usage() {
  std::fprintf(stderr,
               "usage: verify_math [--random N] [--seed S] [--args N] [--threads T]\n"
               "                   [--sample SECONDS] [--exhaustive] [--all-mpfr] [--no-libm]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t random_count = 10000000;
  std::uint64_t args_count = 1000000;
  std::uint64_t seed = 20261222;
  double sample_seconds = 0;
  bool exhaustive = false;
  bool all_mpfr = false;
  bool libm = true;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    auto value = [&]() -> const char* {
      if (k + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++k];
    };
    if (a == "--random")
      random_count = std::strtoull(value(), nullptr, 0);
    else if (a == "--seed")
      seed = std::strtoull(value(), nullptr, 0);
    else if (a == "--args")
      args_count = std::strtoull(value(), nullptr, 0);
    else if (a == "--threads")
      threads = static_cast<unsigned>(std::max(1L, std::strtol(value(), nullptr, 0)));
    else if (a == "--sample")
      sample_seconds = std::strtod(value(), nullptr);
    else if (a == "--exhaustive")
      exhaustive = true;
    else if (a == "--all-mpfr")
      all_mpfr = exhaustive = true;
    else if (a == "--no-libm")
      libm = false;
    else {
      usage();
      return 2;
    }
  }

  const auto t0 = std::chrono::steady_clock::now();
  Report rep;
  Totals grand;
  std::printf("verify_math: %u threads, seed %" PRIu64 "\n", threads, seed);

  // p = 0: x = -inf and y = +inf; exp must give +0 and cos NaN, leaving errno alone.
  {
    errno = 0;
    const double e = quorvel::detail::exp_cr(exp_arg(0));
    const double c = quorvel::detail::cos_cr(cos_arg(0));
    const quorvel::detail::ExpCos pair = quorvel::detail::exp_cos_cr(exp_arg(0), cos_arg(0));
    const bool ok =
        bits(e) == 0 && c != c && bits(pair.exp) == 0 && pair.cos != pair.cos && errno == 0;
    std::printf("  p = 0: exp %s, cos %s, errno %d: %s\n", hex(e).c_str(), hex(c).c_str(), errno,
                ok ? "ok" : "WRONG");
    if (!ok) {
      ++grand.exp.mismatches;
      rep.fail("p = 0 special values wrong");
    }
  }

  if (exhaustive) {
    // 1 in 4096 periods (by a fixed hash) also get the full two-path check.
    const Totals t = parallel(std::uint64_t{1} << 32, threads, std::uint64_t{1} << 20,
                              [&](std::uint64_t k, Checker& c, Totals& tot) {
                                const auto p =
                                    static_cast<std::int32_t>(static_cast<std::uint32_t>(k));
                                if (p == 0) return;
                                if ((splitmix(k ^ seed) & 4095) == 0) {
                                  check_period(p, c, tot, rep);
                                } else {
                                  c.deferred_only(Fn::kExp, exp_arg(p), p, tot.exp, rep, all_mpfr);
                                  c.deferred_only(Fn::kCos, cos_arg(p), p, tot.cos, rep, all_mpfr);
                                  check_pair(exp_arg(p), cos_arg(p), p, tot, rep);
                                }
                              });
    print_stats("all 2^32 - 1 periods", "exp", t.exp);
    print_stats("all 2^32 - 1 periods", "cos", t.cos);
    grand.merge(t);
  } else if (sample_seconds > 0) {
    const auto deadline =
        t0 + std::chrono::microseconds(static_cast<std::int64_t>(sample_seconds * 1e6));
    const Totals t = parallel(
        UINT64_MAX, threads, 4096,
        [&](std::uint64_t k, Checker& c, Totals& tot) {
          const auto p = static_cast<std::int32_t>(static_cast<std::uint32_t>(splitmix(seed + k)));
          if (p != 0) check_period(p, c, tot, rep);
        },
        deadline);
    print_stats("random periods (timed)", "exp", t.exp);
    print_stats("random periods (timed)", "cos", t.cos);
    grand.merge(t);
  } else {
    // Every |p| <= 2^20.
    const std::int64_t range = std::int64_t{1} << 20;
    std::mutex libm_mu;
    const Totals small =
        parallel(static_cast<std::uint64_t>(2 * range), threads, 4096,
                 [&](std::uint64_t k, Checker& c, Totals& tot) {
                   std::int64_t q = static_cast<std::int64_t>(k) - range;
                   if (q >= 0) ++q;  // skip 0
                   const auto p = static_cast<std::int32_t>(q);
                   check_period(p, c, tot, rep);
                   if (libm) {
                     const double x = exp_arg(p), y = cos_arg(p);
                     const bool bad_exp = bits(std::exp(x)) != bits(c.reference(Fn::kExp, x));
                     const bool bad_cos = bits(std::cos(y)) != bits(c.reference(Fn::kCos, y));
                     tot.exp.libm_wrong += bad_exp;
                     tot.cos.libm_wrong += bad_cos;
                     if (bad_exp || bad_cos) {
                       std::lock_guard<std::mutex> g(libm_mu);
                       if (bad_exp) rep.libm_exp.push_back(p);
                       if (bad_cos) rep.libm_cos.push_back(p);
                     }
                   }
                 });
    print_stats("|p| <= 2^20", "exp", small.exp);
    print_stats("|p| <= 2^20", "cos", small.cos);
    grand.merge(small);

    const Totals rnd =
        parallel(random_count, threads, 4096, [&](std::uint64_t k, Checker& c, Totals& tot) {
          const auto p = static_cast<std::int32_t>(static_cast<std::uint32_t>(splitmix(seed + k)));
          if (p != 0) check_period(p, c, tot, rep);
        });
    print_stats("random periods", "exp", rnd.exp);
    print_stats("random periods", "cos", rnd.cos);
    grand.merge(rnd);

    // Arguments no period produces: uniform, tiny (log-uniform down to 2^-60) and near pi/2.
    const Totals args =
        parallel(args_count, threads, 4096, [&](std::uint64_t k, Checker& c, Totals& tot) {
          const std::uint64_t h = splitmix(~seed + 3 * k);
          const double u = static_cast<double>(h >> 11) * 0x1p-53;
          double a;
          switch (k % 3) {
            case 0:
              a = 9.0 * u - 4.5;
              break;
            case 1: {  // |a| = 4.5 * [0.5, 1) * 2^-e, e in 0..60, without libm's pow
              const int e = static_cast<int>(splitmix(h) % 61);
              double m = 4.5 * (0.5 + 0.5 * u);
              for (int j = 0; j < e; ++j) m *= 0.5;
              a = (h & 1) ? -m : m;
              break;
            }
            default:
              a = ex::kHalfPi[0] + (u - 0.5) * 0x1p-4;
              break;
          }
          if (a > 4.5) a = 4.5;
          if (a < -4.5) a = -4.5;
          c.full(Fn::kExp, a, INT64_MIN, tot.exp, rep);
          c.full(Fn::kCos, a, INT64_MIN, tot.cos, rep);
          // Arguments in and out of range, alone and in pairs of either kind.
          check_pair(a, a, INT64_MIN, tot, rep);
          check_pair(a, 4.5 * u, INT64_MIN, tot, rep);
        });
    print_stats("random arguments", "exp", args.exp);
    print_stats("random arguments", "cos", args.cos);
    grand.merge(args);

    if (libm) {
      std::sort(rep.libm_exp.begin(), rep.libm_exp.end());
      std::sort(rep.libm_cos.begin(), rep.libm_cos.end());
      auto show = [](const char* fn, const std::vector<std::int32_t>& v) {
        std::printf("  platform libm %s misrounds at %zu of 2^21 periods |p| <= 2^20", fn,
                    v.size());
        const std::size_t n = std::min<std::size_t>(v.size(), 40);
        if (n) std::printf("; first by value:");
        for (std::size_t j = 0; j < n; ++j) std::printf(" %" PRId32, v[j]);
        std::printf("\n");
      };
      show("exp", rep.libm_exp);
      show("cos", rep.libm_cos);
    }
  }

  for (const auto& f : rep.failures) std::printf("  FAIL %s\n", f.c_str());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::uint64_t bad = failures_of(grand);
  std::printf("verify_math: %s: %" PRIu64 " exp + %" PRIu64 " cos arguments, %" PRIu64
              " MPFR-checked, %" PRIu64 " failures, deferrals exp %" PRIu64 " cos %" PRIu64
              ", precise undecided %" PRIu64 ", %.1f s\n",
              bad ? "FAILED" : "OK", grand.exp.inputs, grand.cos.inputs,
              grand.exp.mpfr_checked + grand.cos.mpfr_checked, bad, grand.exp.deferrals,
              grand.cos.deferrals, grand.exp.undecided + grand.cos.undecided, wall);
  return bad ? 1 : 0;
}
