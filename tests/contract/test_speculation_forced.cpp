// The filter's source built with its test hooks: the test chooses when to speculate and how long
// chains warm up, and watches every repair. Short series then reach the cases a long one meets
// only by chance: a repair that covers its whole segment, one that coincides exactly at the
// segment's end, one that finds the chain already exact, at every count around the boundaries.
#include <Quorvel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "long_series.hpp"
#include "speculation.hpp"

namespace {

struct Forced {
  bool on = false;
  bool wide = false;  // granted only where the CPU has the wider registers
  std::int32_t warmup = 0;
  std::int32_t registers = 4;  // 4: all the back end has (3 on 32-bit x86)
};
Forced forced;

struct Seen {
  quorvel::detail::Plan chosen{};  // the library's own plan for the last call
  int repairs = 0;
  int whole_segment = 0;   // no coincidence before the segment's end
  int at_segment_end = 0;  // coincided on the segment's last output
  int already_exact = 0;   // the chain's state was the true one on entry
  int in_call = 0;         // repairs in the current call: one fewer than its chains
  int most_in_a_call = 0;
  void clear() { *this = Seen{}; }
};
Seen seen;

}  // namespace

namespace quorvel::detail::hooks {
Plan plan(std::int32_t, std::int32_t, Plan chosen) {
  seen.in_call = 0;
  seen.chosen = chosen;
  return forced.on ? Plan{true, forced.wide, forced.warmup, forced.registers} : chosen;
}
void repaired(std::int32_t begin, std::int32_t stop, std::int32_t end, bool coincided) {
  ++seen.repairs;
  seen.most_in_a_call = std::max(seen.most_in_a_call, ++seen.in_call);
  seen.whole_segment += stop == end && !coincided;
  seen.at_segment_end += stop == end && coincided && stop > begin;
  seen.already_exact += stop == begin && coincided;
}
}  // namespace quorvel::detail::hooks

namespace {

using quorvel::long_series::same_as_serial;
using quorvel::long_series::serial;

// Every count from 2 to 600, warm-ups none to a few steps, both register widths and each number of
// registers of chains, at periods where coincidence takes a few steps, tens or hundreds; the
// subnormal ringing never coincides.
TEST(ForcedSpeculation, EveryCountSameBitsAsSerial) {
  struct Input {
    const char* name;
    std::vector<float> series;
    std::int32_t period;
  };
  struct Chains {
    std::int32_t warmup;
    std::int32_t registers;  // 4: all the back end has
  };
  const std::int32_t n = 600;
  const Input inputs[] = {
      {"walk", quorvel::test::random_walk(n, 1), 5},
      {"walk", quorvel::test::random_walk(n, 2), 20},
      {"specials", quorvel::long_series::with_specials(n, 4), 30},
      {"ringing", quorvel::long_series::ringing(n), 20},
      {"signed_zero_tails", quorvel::long_series::signed_zero_tails(n), 5},
  };
  const Chains chains[] = {{0, 4}, {1, 4}, {2, 4}, {7, 4}, {0, 1}, {2, 2}, {7, 3}};
  seen.clear();
  forced.on = true;
  for (const Input& in : inputs) {
    for (const Chains& k : chains) {
      for (const bool wide : {false, true}) {
        forced.warmup = k.warmup;
        forced.registers = k.registers;
        forced.wide = wide;
        for (std::int32_t count = 2; count <= n; ++count) {
          std::vector<float> out(in.series.size());
          Quorvel(in.series.data(), in.period, count, out.data());
          const auto want = serial(in.series, in.period, count);
          ASSERT_TRUE(same_as_serial(want, out, count))
              << in.name << ", period " << in.period << ", warm-up " << k.warmup << ", "
              << k.registers << " registers" << (wide ? ", wide" : "") << ", count " << count;
        }
      }
    }
  }
  forced.on = false;
  forced.registers = 4;
  if (seen.repairs == 0) GTEST_SKIP() << "no chained path on this platform";
  // The table is only strong if it reached every kind of repair.
  EXPECT_GT(seen.whole_segment, 0);
  EXPECT_GT(seen.at_segment_end, 0);
  EXPECT_GT(seen.already_exact, 0);
#if (defined(__x86_64__) && !defined(_WIN32)) || defined(__i386__)
  // Where the CPU has AVX2, the wide path ran too: 16 chains, 15 boundaries (12 and 11 on 32-bit
  // x86); elsewhere only the 128-bit one did.
#if defined(__i386__)
  constexpr int kWideBoundaries = 11;
#else
  constexpr int kWideBoundaries = 15;
#endif
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(seen.most_in_a_call, kWideBoundaries);
  } else {
    std::printf("no AVX2 on this CPU: the wide chains were not run\n");
  }
#endif
}

// The library's own plan at long periods weighs chains, warm-up and repairs by a model, and so
// changes with the count: from the serial loop to a few chains, and to more. Wherever it changes,
// found by bisection between counts with different plans, the counts on either side give the
// serial bits, through chains that repair at their boundaries (a warm-up shorter than the slowest
// coincidence). Lengths stay below 1.4 million, for the memory checkers.
TEST(ForcedSpeculation, CountsWhereTheModelChangesItsPlan) {
  const auto plan_at = [](std::int32_t period, std::int32_t count) {
    // Only the plan is wanted: a call too short for its chains to have much to do.
    forced.on = false;
    std::vector<float> in(static_cast<std::size_t>(count), 1.0f);
    std::vector<float> out(in.size());
    Quorvel(in.data(), period, count, out.data());
    return seen.chosen;
  };
  const auto same = [](const quorvel::detail::Plan& a, const quorvel::detail::Plan& b) {
    return a.speculate == b.speculate &&
           (!a.speculate || (a.wide == b.wide && a.registers == b.registers));
  };
  struct Stretch {
    std::int32_t period;
    std::int32_t from;
    std::int32_t to;
  };
  // From a count that runs serially to one with more chains.
  const Stretch stretches[] = {{300, 10'000, 200'000}, {1000, 100'000, 1'400'000}};
  int changes = 0;
  int repaired_with_fewer = 0;  // repairs in calls of two registers of chains or one
  for (const Stretch& s : stretches) {
    std::int32_t low = s.from;
    const quorvel::detail::Plan last = plan_at(s.period, s.to);
    while (!same(plan_at(s.period, low), last)) {
      // The first count in (low, to] whose plan differs from low's, by bisection.
      const quorvel::detail::Plan first = plan_at(s.period, low);
      std::int32_t a = low;
      std::int32_t b = s.to;
      while (b - a > 1) {
        const std::int32_t mid = a + (b - a) / 2;
        (same(plan_at(s.period, mid), first) ? a : b) = mid;
      }
      ++changes;
      const std::vector<float> input =
          quorvel::test::random_walk(static_cast<std::size_t>(b) + 1, 21);
      for (const std::int32_t count : {a, b, b + 1}) {
        seen.repairs = 0;
        std::vector<float> out(input.size());
        Quorvel(input.data(), s.period, count, out.data());
        const bool fewer = seen.chosen.speculate && seen.chosen.registers <= 2;
        repaired_with_fewer += fewer ? seen.repairs : 0;
        EXPECT_TRUE(same_as_serial(serial(input, s.period, count), out, count))
            << "period " << s.period << ", count " << count;
      }
      low = b;
    }
  }
  EXPECT_GT(changes, 0) << "the model never changed its plan over the stretches";
  if (seen.chosen.speculate) {
    EXPECT_GT(repaired_with_fewer, 0) << "no call with two registers of chains repaired";
  }
}

}  // namespace
