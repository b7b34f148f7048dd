// Long series on separate arrays, through the library as built: whatever its choice of chains, the
// results are the serial evaluation's bits, for every kind of series, period and count.
#include <Quorvel.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "long_series.hpp"
#include "quorvel_test/fpenv.hpp"
#include "quorvel_test/golden.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

using quorvel::long_series::same_as_serial;
using quorvel::long_series::serial;

struct Series {
  const char* name;
  std::vector<float> (*make)(std::size_t n);
};

std::vector<float> walk(std::size_t n) { return quorvel::test::random_walk(n, 7); }
std::vector<float> specials(std::size_t n) { return quorvel::long_series::with_specials(n, 3); }
std::vector<float> nan_near_end(std::size_t n) {
  std::vector<float> s = quorvel::test::random_walk(n, 11);
  s[n - 5] = std::numeric_limits<float>::quiet_NaN();
  return s;
}
std::vector<float> infinity_inside(std::size_t n) {
  std::vector<float> s = quorvel::test::random_walk(n, 13);
  s[n / 2 + 17] = std::numeric_limits<float>::infinity();
  return s;
}

const Series kSeries[] = {
    {"walk", walk},
    {"specials", specials},
    {"nan_near_end", nan_near_end},
    {"infinity_inside", infinity_inside},
    {"ringing", quorvel::long_series::ringing},
    {"signed_zero_tails", quorvel::long_series::signed_zero_tails},
};

void expect_serial_bits(const std::vector<float>& input, std::int32_t period, std::int32_t count) {
  std::vector<float> out(input.size(), std::numeric_limits<float>::quiet_NaN());
  Quorvel(input.data(), period, count, out.data());
  EXPECT_TRUE(same_as_serial(serial(input, period, count), out, count));
}

// Periods where chains coincide within steps (1, 5), within hundreds or thousands (20, 100),
// barely within a segment (200, 250); longer ones, where the plan weighs fewer chains and shorter
// warm-ups against the repairs they leave (300 to 1000: four, six or eight chains at these
// counts), and where speculation does not pay (2000); counts long enough for the wider registers
// too (from 2^19 on; at period 200 600,001 elements are enough for the 16 chains of AVX2 and too
// few for the 24 of AVX-512, 700,001 enough for both); the unstable, NaN and cancelling periods
// run serially. Counts around where the choice changes.
TEST(LongSeries, SameBitsAsSerial) {
  struct Case {
    std::int32_t period;
    std::int32_t count;
  };
  const Case cases[] = {
      {1, 9'000},
      {5, 20'011},
      {20, 9'999},
      {20, 10'000},
      {20, 10'001},
      {20, 65'537},
      {100, 200'003},
      {150, 524'288},
      {200, 600'001},
      {200, 700'001},
      {250, 1'000'003},
      {300, 400'000},
      {500, 150'000},
      {700, 500'000},
      {1000, 400'000},
      {2000, 100'000},
      {-20, 50'000},
      {0, 50'000},
      {1'000'000'000, 50'000},
      {2, 50'000},
  };
  for (const Series& s : kSeries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", period " + std::to_string(c.period) + ", count " +
                   std::to_string(c.count));
      expect_serial_bits(s.make(static_cast<std::size_t>(c.count)), c.period, c.count);
    }
  }
}

// From 2^22 elements on, the wide chains write some of their outputs past the caches, a line at a
// time, after a head and before a rest that depend on where the output lies: an output at the
// start of a vector and one 7 floats further, at a period whose chains coincide fast and one
// whose warm-up is long. (The forced test takes every offset through short series.)
TEST(LongSeries, LongerThanTheCachesSameBitsAsSerial) {
  const std::int32_t count = (1 << 22) + 1001;
  const std::vector<float> inputs[] = {walk(static_cast<std::size_t>(count)),
                                       specials(static_cast<std::size_t>(count))};
  for (const std::vector<float>& input : inputs) {
    for (const std::int32_t period : {20, 150}) {
      const auto want = serial(input, period, count);
      for (const std::size_t offset : {std::size_t{0}, std::size_t{7}}) {
        SCOPED_TRACE("period " + std::to_string(period) + ", output " + std::to_string(offset) +
                     " floats on");
        std::vector<float> storage(input.size() + offset, std::numeric_limits<float>::quiet_NaN());
        Quorvel(input.data(), period, count, storage.data() + offset);
        const std::vector<float> got(storage.begin() + static_cast<std::ptrdiff_t>(offset),
                                     storage.end());
        EXPECT_TRUE(same_as_serial(want, got, count));
      }
    }
  }
}

// Every count over a stretch at a period that speculates: all segment lengths and tails meet.
TEST(LongSeries, EveryCountAroundTheThreshold) {
  const std::vector<float> input = quorvel::long_series::with_specials(40'000, 5);
  for (std::int32_t count = 1'000; count <= 40'000; count += 997) {
    SCOPED_TRACE(count);
    expect_serial_bits(input, 10, count);
  }
}

// A wrong order of operations shows in about one output in 10^9 of random data, and the serial
// comparison above would miss it in the chains' own arithmetic. So the searched fixtures (a few
// elements whose outputs tell the defined order from a fused, regrouped or reordered one, all at
// period 20) start series long enough for the chains, where chain 0 computes them from the true
// state: 20,000 elements take 8 chains, 2^19 the 16 of the wider registers where the CPU has them.
TEST(LongSeries, SearchedFixturesThroughTheChains) {
  for (const quorvel::golden::Fixture& f : quorvel::golden::fixtures()) {
    if (f.wrong == quorvel::golden::Recursion::kDefined) continue;  // a coefficient fault
    for (const std::int32_t count : {20'000, 1 << 19}) {
      std::vector<float> input = quorvel::golden::floats(f.input, f.count);
      input.resize(static_cast<std::size_t>(count), input.back());
      std::vector<float> out(input.size());
      Quorvel(input.data(), f.period, count, out.data());
      EXPECT_TRUE(quorvel::golden::same_bits(f.expected, out.data(), f.count))
          << f.name << ", " << count << " elements";
    }
  }
}

// In place and overlapping arrays keep their own evaluations: the library still gives what the
// literal in-place evaluation gives.
TEST(LongSeries, InPlaceStaysSerial) {
  const std::int32_t n = 100'000;
  const std::vector<float> input = quorvel::test::random_walk(n, 17);
  std::vector<float> want = input;
  const auto c = quorvel::test::coefficients(
      20, [](double v) { return quorvel::detail::exp_cr(v); },
      [](double v) { return quorvel::detail::cos_cr(v); });
  quorvel::test::literal_filter(c, want.data(), n, want.data());
  std::vector<float> got = input;
  Quorvel(got.data(), 20, n, got.data());
  EXPECT_TRUE(same_as_serial(want, got, n));
}

#if defined(__x86_64__) || defined(__i386__)
// The sticky flags: a call never clears the caller's, and raises at least those of the serial
// evaluation. A long call may raise more (speculative steps), which the README says.
TEST(LongSeries, StickyFlags) {
  constexpr unsigned kFlags = 0x3FU;
  const std::int32_t n = 100'000;
  const std::vector<float> input =
      quorvel::long_series::with_specials(static_cast<std::size_t>(n), 9);
  std::vector<float> out(input.size());
  const unsigned saved = _mm_getcsr();
  if (!quorvel::test::fpenv::mxcsr_kept(saved | kFlags)) {
    GTEST_SKIP() << "this CPU or emulator does not keep the MXCSR flags";
  }

  _mm_setcsr(saved & ~kFlags);
  const std::vector<float> want = serial(input, 20, n);
  const unsigned serial_flags = _mm_getcsr() & kFlags;
  _mm_setcsr(saved & ~kFlags);
  Quorvel(input.data(), 20, n, out.data());
  const unsigned library_flags = _mm_getcsr() & kFlags;
  _mm_setcsr(saved | kFlags);
  Quorvel(input.data(), 20, n, out.data());
  const unsigned kept = _mm_getcsr() & kFlags;
  _mm_setcsr(saved);

  EXPECT_NE(serial_flags & 0x02U, 0U) << "the fixture's subnormals should raise the denormal flag";
  EXPECT_EQ(library_flags & serial_flags, serial_flags) << std::hex << library_flags;
  EXPECT_EQ(kept, kFlags);
}
#endif

}  // namespace
