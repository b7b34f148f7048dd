// The stream library's source built with the filter's test hooks: every push after a prefix takes
// the chains, at every length around their boundaries, so that chain 0 starts from a stream's
// state (its first two outputs of the push) rather than from a call's copies of elements 0 and 1.
#include <QuorvelStream.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bank_check.hpp"
#include "long_series.hpp"
#include "speculation.hpp"

namespace {

struct Forced {
  bool on = false;
  bool wide = false;  // granted only where the CPU has the wider registers
  std::int32_t warmup = 0;
  // Streams to a register a bank runs, and the most the CPU allowed at the last bank made.
  std::int32_t bank_width = 2;
  std::int32_t bank_widest = 0;
};
Forced forced;
int repairs = 0;

}  // namespace

namespace quorvel::detail::hooks {
Plan plan(std::int32_t, std::int32_t, Plan chosen) {
  return forced.on ? Plan{true, forced.wide, forced.warmup} : chosen;
}
void repaired(std::int32_t, std::int32_t, std::int32_t, bool) { ++repairs; }
void streamed(std::int32_t) {}
std::int32_t bank_width(std::int32_t chosen) {
  forced.bank_widest = chosen;
  return forced.bank_width;
}
}  // namespace quorvel::detail::hooks

namespace {

using quorvel::long_series::same_as_serial;
using quorvel::long_series::serial;

TEST(ForcedStreamChains, EveryPushLengthAfterEveryPrefix) {
  struct Input {
    const char* name;
    std::vector<float> series;
    std::int32_t period;
  };
  const std::int32_t n = 420;
  const Input inputs[] = {
      {"walk", quorvel::test::random_walk(n, 1), 5},
      {"walk", quorvel::test::random_walk(n, 2), 20},
      {"specials", quorvel::long_series::with_specials(n, 4), 30},
      {"ringing", quorvel::long_series::ringing(n), 20},
  };
  forced.on = true;
  for (const Input& in : inputs) {
    for (const std::int32_t warmup : {0, 1, 7}) {
      for (const bool wide : {false, true}) {
        forced.warmup = warmup;
        forced.wide = wide;
        for (const std::int32_t prefix : {0, 1, 2, 3, 5, 50}) {
          const auto want = serial(in.series, in.period, n);
          for (std::int32_t count = prefix; count <= n; ++count) {
            quorvel_stream s;
            quorvel_stream_init(&s, in.period);
            std::vector<float> out(in.series.size());
            quorvel_stream_push(&s, in.series.data(), prefix, out.data());
            quorvel_stream_push(&s, in.series.data() + prefix, count - prefix, out.data() + prefix);
            ASSERT_TRUE(same_as_serial(want, out, count))
                << in.name << ", period " << in.period << ", warm-up " << warmup
                << (wide ? ", wide" : "") << ", prefix " << prefix << ", count " << count;
            // The state the chains left: one more element continues right.
            if (count < n) {
              quorvel_stream_push(&s, in.series.data() + count, 1, out.data() + count);
              ASSERT_TRUE(same_as_serial(want, out, count + 1))
                  << in.name << ", after the chains, prefix " << prefix << ", count " << count;
            }
          }
        }
      }
    }
  }
  forced.on = false;
  if (repairs == 0) {
    GTEST_SKIP() << "no chained path on this platform";
  }
}

// A bank's streams in each register width the CPU has, which a bank asks when it is made: SSE2's,
// AVX2's and AVX-512F's, two, four and eight streams to a register.
struct Width {
  std::int32_t streams;
  const char* lanes;
};

void PrintTo(const Width& width, std::ostream* os) { *os << width.streams << " streams"; }

class ForcedBankWidth : public testing::TestWithParam<Width> {
 protected:
  void TearDown() override { forced.bank_width = 2; }
};

TEST_P(ForcedBankWidth, EachStreamGivesItsOwnBits) {
  // A bank of one stream tells what the CPU allows.
  quorvel::stream_test::BankMemory probe(1);
  const std::int32_t period = 9;
  forced.bank_width = GetParam().streams;
  ASSERT_EQ(quorvel_stream_bank_init(probe.memory(), probe.size, 1, &period), QUORVEL_STREAM_OK);
  if (forced.bank_widest < GetParam().streams) {
    GTEST_SKIP() << "this CPU (or its OS) has no " << GetParam().lanes << ": a bank runs at most "
                 << forced.bank_widest << " streams to a register here";
  }
  quorvel::stream_test::each_stream_gives_its_own_bits();
  quorvel::stream_test::fixtures_in_every_lane();
  quorvel::stream_test::binary64_values_are_rounded_once_or_refused();
}

INSTANTIATE_TEST_SUITE_P(Widths, ForcedBankWidth,
                         testing::Values(Width{2, "128-bit lanes"}, Width{4, "AVX2"},
                                         Width{8, "AVX-512F"}),
                         [](const testing::TestParamInfo<Width>& width) {
                           return "StreamsToARegister" + std::to_string(width.param.streams);
                         });

}  // namespace
