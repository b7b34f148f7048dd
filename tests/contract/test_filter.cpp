// Behaviour at the edges: counts, guard cells, absent arrays, NaNs and other special values, the
// special periods, aliasing, constant series and errno. Expected bits come from the golden model
// where a value is checked, and from properties the definition guarantees elsewhere.
#include <Quorvel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "quorvel_test/bits.hpp"
#include "quorvel_test/golden.hpp"
#include "quorvel_test/literal.hpp"

namespace {

using quorvel::golden::bits;
using quorvel::golden::floats;
using quorvel::golden::is_nan_bits;
using quorvel::golden::same_bits;

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kSentinel = 0x7FA0DEADU;  // a signalling NaN: nothing computes it

using quorvel::test::from_bits;

// Output array with guard cells beyond count, all holding the sentinel.
std::vector<float> guarded(std::size_t n) { return std::vector<float>(n, from_bits(kSentinel)); }

// Writes only output[0 .. count-1], reads nothing beyond input[count-1]: the input's tail is an
// unreadable-looking NaN as well, and the output tail keeps its sentinel bits.
TEST(Counts, WriteExactlyCountElements) {
  const quorvel::golden::Case& g = quorvel::golden::find("noise", 20);
  for (const std::int32_t count : {kInt32Min, -1, 0, 1, 2, 3, 4, g.count - 1, g.count}) {
    SCOPED_TRACE(count);
    std::vector<float> input = floats(g.input, g.count);
    input.resize(input.size() + 4, from_bits(kSentinel));
    std::vector<float> output = guarded(input.size());
    Quorvel(input.data(), g.period, count, output.data());
    const std::int32_t written = count > 0 ? count : 0;
    EXPECT_TRUE(same_bits(g.expected, output.data(), written));
    for (std::size_t i = static_cast<std::size_t>(written); i < output.size(); ++i) {
      EXPECT_EQ(bits(output[i]), kSentinel) << "guard cell " << i << " written";
    }
    EXPECT_TRUE(same_bits(g.input, input.data(), g.count)) << "input modified";
  }
}

// count <= 0 dereferences neither pointer, whatever the period.
TEST(Counts, NothingDereferencedWhenCountNotPositive) {
  for (const std::int32_t period : {20, 0, -5, kInt32Min}) {
    for (const std::int32_t count : {0, -1, kInt32Min}) {
      Quorvel(nullptr, period, count, nullptr);
    }
  }
  SUCCEED();  // reaching here without a fault is the check
}

// Elements 0 and 1 move as bits: payloads, signalling NaNs, signed zeros, subnormals survive.
TEST(SpecialValues, FirstTwoElementsAreBitCopies) {
  const std::uint32_t patterns[][2] = {
      {0x7F800001U, 0xFF812345U},  // signalling NaNs, both signs
      {0x7FC12345U, 0xFFFFFFFFU},  // quiet NaNs with payloads
      {0x7F800000U, 0xFF800000U},  // infinities
      {0x80000000U, 0x00000001U},  // -0, the smallest subnormal
      {0x807FFFFFU, 0x7F7FFFFFU},  // the largest subnormal, the largest finite
  };
  for (const auto& p : patterns) {
    for (const std::int32_t count : {1, 2, 5}) {
      for (const std::int32_t period : {20, 0, 1}) {
        std::vector<float> input = {from_bits(p[0]), from_bits(p[1]), 1.0f, 2.0f, 3.0f};
        std::vector<float> output = guarded(input.size());
        Quorvel(input.data(), period, count, output.data());
        EXPECT_EQ(bits(output[0]), p[0]) << "count " << count << " period " << period;
        EXPECT_EQ(bits(output[1]), count >= 2 ? p[1] : kSentinel) << "count " << count;
      }
    }
  }
}

// A NaN at index k makes output[k] and every element from max(k, 2) on NaN; nothing else changes.
TEST(SpecialValues, NanPropagatesForwardOnly) {
  const quorvel::golden::Case& g = quorvel::golden::find("dax", 20);
  constexpr std::int32_t kCount = 24;
  for (const std::int32_t k : {0, 1, 2, 3, 10, kCount - 1}) {
    SCOPED_TRACE(k);
    std::vector<float> input = floats(g.input, kCount);
    input[static_cast<std::size_t>(k)] = from_bits(0x7FC0BEEFU);
    std::vector<float> output(input.size());
    Quorvel(input.data(), g.period, kCount, output.data());
    for (std::int32_t i = 0; i < kCount; ++i) {
      const std::uint32_t b = bits(output[static_cast<std::size_t>(i)]);
      if (i == k || i >= std::max(k, 2)) {
        EXPECT_TRUE(is_nan_bits(b)) << "index " << i;
      } else {
        EXPECT_EQ(b, g.expected[i]) << "index " << i;
      }
    }
  }
}

// Period 0: the divisions give infinities, so everything from element 2 on is NaN.
TEST(SpecialPeriods, ZeroCopiesThenNan) {
  const std::vector<float> input = {5.0f, -7.0f, 1.0f, 0.0f, 1e30f, -2.0f};
  std::vector<float> output(input.size());
  Quorvel(input.data(), 0, static_cast<std::int32_t>(input.size()), output.data());
  EXPECT_EQ(bits(output[0]), bits(5.0f));
  EXPECT_EQ(bits(output[1]), bits(-7.0f));
  for (std::size_t i = 2; i < output.size(); ++i) EXPECT_TRUE(std::isnan(output[i])) << i;
}

// With input {0, 1, -1}, output[2] is feedback1 rounded to binary32: the gain term cancels and
// output[0] is 0. At period 1 the angle lies between pi and 3pi/2, so feedback1 is negative; at
// ordinary periods it is near 2 * decay.
TEST(SpecialPeriods, FeedbackOneSign) {
  const float input[3] = {0.0f, 1.0f, -1.0f};
  const struct {
    std::int32_t period;
    bool negative;
  } cases[] = {{1, true}, {2, true}, {3, false}, {20, false}, {kInt32Max, false}};
  for (const auto& c : cases) {
    float output[3];
    Quorvel(input, c.period, 3, output);
    EXPECT_EQ(output[2] < 0.0f, c.negative) << "period " << c.period << ": " << output[2];
  }
}

// A departure from a constant series dies away at positive periods and grows at negative ones.
TEST(SpecialPeriods, NegativeDiverges) {
  std::vector<float> input(60, 1.0f);
  input[5] = 2.0f;
  std::vector<float> output(input.size());
  const auto growth = [&](std::int32_t period) {
    Quorvel(input.data(), period, 60, output.data());
    return std::fabs(output.back() - 1.0f) / std::fabs(output[6] - 1.0f);
  };
  EXPECT_LT(growth(20), 1e-3f);
  for (const std::int32_t period : {-3, -20, -50, -200}) {
    EXPECT_GT(growth(period), 50.0f) << "period " << period;
  }
}

// From |period| >= 10^9 the gain cancels to 0: elements 2 on depend on elements 0 and 1 alone,
// not on any later finite input.
TEST(SpecialPeriods, HugeContinueThroughFeedbackOnly) {
  std::vector<float> a = floats(quorvel::golden::find("dax", 20).input, 40);
  std::vector<float> b = a;
  for (std::size_t i = 2; i < b.size(); ++i) b[i] = (i % 2 ? 3e38f : -1e-45f);
  for (const std::int32_t period : {1000000000, -1000000000, kInt32Max, kInt32Min}) {
    std::vector<float> out_a(a.size()), out_b(b.size());
    Quorvel(a.data(), period, 40, out_a.data());
    Quorvel(b.data(), period, 40, out_b.data());
    std::vector<std::uint32_t> bits_a;
    for (float v : out_a) bits_a.push_back(bits(v));
    EXPECT_TRUE(same_bits(bits_a.data(), out_b.data(), 40)) << "period " << period;
    EXPECT_NE(bits(out_a[2]), bits(a[2])) << "period " << period;
  }
  // At a long but smaller period, the inputs still count.
  std::vector<float> out_a(a.size()), out_b(b.size());
  Quorvel(a.data(), 100000, 40, out_a.data());
  Quorvel(b.data(), 100000, 40, out_b.data());
  EXPECT_NE(bits(out_a[3]), bits(out_b[3]));
}

// Output == input: steps 0 to 2 agree with separate arrays, later steps read the filtered
// input[i-1]. The exact in-place bits are in the golden vectors.
TEST(Aliasing, InPlaceMatchesSeparateArraysUpToStepTwo) {
  const quorvel::golden::Case& g = quorvel::golden::find("ftse", 20);
  std::vector<float> series = floats(g.input, g.count);
  Quorvel(series.data(), g.period, g.count, series.data());
  EXPECT_TRUE(same_bits(g.expected, series.data(), 3));
  bool differs = false;
  for (std::int32_t i = 3; i < g.count; ++i) {
    differs = differs || bits(series[static_cast<std::size_t>(i)]) != g.expected[i];
  }
  EXPECT_TRUE(differs) << "in place gave the separate-array result";
}

// Arrays overlapping by one element either way: every operand read from memory at its step, as the
// literal evaluation does on the same buffer.
TEST(Aliasing, PartialOverlapReadsArraysAtEachStep) {
  const quorvel::golden::Case& g = quorvel::golden::find("dax", 20);
  const std::int32_t n = 64;
  const auto coefficients = quorvel::test::platform_coefficients(g.period);
  for (const int shift : {1, -1}) {  // output = input + 1, input = output + 1
    SCOPED_TRACE(shift);
    std::vector<float> buffer = floats(g.input, n + 1);
    std::vector<float> expected = buffer;
    const std::size_t in = shift > 0 ? 0 : 1, out = shift > 0 ? 1 : 0;
    quorvel::test::literal_filter(coefficients, expected.data() + in, n, expected.data() + out);
    Quorvel(buffer.data() + in, g.period, n, buffer.data() + out);
    std::vector<std::uint32_t> want;
    for (float v : expected) want.push_back(bits(v));
    EXPECT_TRUE(same_bits(want.data(), buffer.data(), n + 1));
  }
}

// A constant finite series comes back equal in value at every element, for every positive period.
TEST(ConstantSeries, PassesThroughAtFullHeight) {
  for (const float v : {1.0f, 100.25f, -3.5f, 1e30f, -3.4e38f, 1e-40f, 1e-45f}) {
    for (const std::int32_t period : {1, 2, 3, 7, 20, 200, 1000, 100000, 1000000000, kInt32Max}) {
      const std::vector<float> input(32, v);
      std::vector<float> output(input.size());
      Quorvel(input.data(), period, 32, output.data());
      for (std::size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output[i], v) << "value " << v << " period " << period << " index " << i;
      }
    }
  }
}

// A series of negative zeros: copies keep the sign, later elements are zeros of either sign.
TEST(ConstantSeries, NegativeZerosStayZero) {
  const std::vector<float> input(8, -0.0f);
  for (const std::int32_t period : {1, 2, 20, kInt32Max}) {
    std::vector<float> output = guarded(input.size());
    Quorvel(input.data(), period, 8, output.data());
    EXPECT_EQ(bits(output[0]), 0x80000000U);
    EXPECT_EQ(bits(output[1]), 0x80000000U);
    for (std::size_t i = 2; i < output.size(); ++i) EXPECT_EQ(output[i], 0.0f) << i;
  }
}

// errno is the caller's: period 0 drives the cosine out of its domain.
TEST(Errno, LeftAsItWas) {
  const float input[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  float output[4];
  for (const std::int32_t period : {0, 1, -1, 20, kInt32Min, kInt32Max}) {
    for (const std::int32_t count : {0, 4}) {
      errno = 4242;
      Quorvel(input, period, count, output);
      EXPECT_EQ(errno, 4242) << "period " << period << " count " << count;
    }
  }
}

}  // namespace
