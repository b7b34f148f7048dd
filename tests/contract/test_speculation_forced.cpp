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
};
Forced forced;

struct Seen {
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
  return forced.on ? Plan{true, forced.wide, forced.warmup} : chosen;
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

// Every count from 2 to 600, warm-ups none to a few steps, both register widths, at periods where
// coincidence takes a few steps, tens or hundreds; the subnormal ringing never coincides.
TEST(ForcedSpeculation, EveryCountSameBitsAsSerial) {
  struct Input {
    const char* name;
    std::vector<float> series;
    std::int32_t period;
  };
  const std::int32_t n = 600;
  const Input inputs[] = {
      {"walk", quorvel::test::random_walk(n, 1), 5},
      {"walk", quorvel::test::random_walk(n, 2), 20},
      {"specials", quorvel::long_series::with_specials(n, 4), 30},
      {"ringing", quorvel::long_series::ringing(n), 20},
      {"signed_zero_tails", quorvel::long_series::signed_zero_tails(n), 5},
  };
  seen.clear();
  forced.on = true;
  for (const Input& in : inputs) {
    for (const std::int32_t warmup : {0, 1, 2, 7}) {
      for (const bool wide : {false, true}) {
        forced.warmup = warmup;
        forced.wide = wide;
        for (std::int32_t count = 2; count <= n; ++count) {
          std::vector<float> out(in.series.size());
          Quorvel(in.series.data(), in.period, count, out.data());
          const auto want = serial(in.series, in.period, count);
          ASSERT_TRUE(same_as_serial(want, out, count))
              << in.name << ", period " << in.period << ", warm-up " << warmup
              << (wide ? ", wide" : "") << ", count " << count;
        }
      }
    }
  }
  forced.on = false;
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

}  // namespace
