// The helper the Python package calls, loaded as ctypes loads it: a block of rows gives the bits of
// one library call per row, whichever lane, pair or leftover row a series lands in, and nothing is
// written past the block; a short binary64 series is rounded as a cast rounds and refused where a
// finite value overflows binary32. Also under Wine, where no Windows Python can run the package.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "quorvel_test/fpenv.hpp"
#include "quorvel_test/golden.hpp"
#include "quorvel_test/loader.hpp"
#include "quorvel_test/random_walk.hpp"

namespace {

using quorvel::test::FilterFunction;

#if defined(_WIN32)
constexpr const char* kRowsName = "quorvel_rows.dll";
#else
constexpr const char* kRowsName = "libquorvel_rows.so";
#endif

using RowsFunction = void (*)(FilterFunction, const float*, float*, std::int64_t, std::int32_t,
                              std::int32_t);
using ShortDoubleFunction = std::int64_t (*)(FilterFunction, const double*, std::int32_t,
                                             std::int32_t, float*);
using RowsDoubleFunction = std::int64_t (*)(FilterFunction, const double*, float*, std::int64_t,
                                            std::int32_t, std::int32_t, std::int32_t);

constexpr std::int32_t kNone = -1;

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float from_bits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// Every row its own content, with the values whose handling a lane could get wrong: NaNs of
// different payloads (two in one step decide which payload wins), a signalling NaN (quieted on
// load, kept as bits in elements 0 and 1), infinities, -0, subnormals, the largest binary32.
std::vector<float> distinct_rows(std::size_t rows, std::size_t count, std::uint32_t seed) {
  std::vector<float> block = quorvel::test::random_walk(rows * count, seed);
  const float specials[] = {from_bits(0x7FC01234U),
                            from_bits(0xFFC00077U),
                            from_bits(0x7F800001U),
                            kInf,
                            -kInf,
                            -0.0f,
                            from_bits(0x00000001U),
                            from_bits(0x807FFFFFU),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max()};
  constexpr std::size_t kSpecials = sizeof specials / sizeof specials[0];
  for (std::size_t row = 0; row < rows; ++row) {
    // Rows 1, 4, 7, ... get one special each, at a place that moves with the row (0 and 1 too);
    // row 5 two NaNs of different payload side by side; the others none, so that they stay finite.
    if (row % 3 == 1 && count > 0) {
      block[row * count + row % count] = specials[(row / 3) % kSpecials];
    }
    if (row == 5 && count > 3) {
      block[row * count + 2] = specials[0];
      block[row * count + 3] = specials[1];
    }
  }
  return block;
}

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library_.filter(), nullptr) << library_.error();
    rows_ = reinterpret_cast<RowsFunction>(helper_.symbol("quorvel_rows"));
    short_double_ = reinterpret_cast<ShortDoubleFunction>(helper_.symbol("quorvel_short_double"));
    ASSERT_NE(rows_, nullptr) << kRowsName << " not loaded or without quorvel_rows";
    ASSERT_NE(short_double_, nullptr) << kRowsName << " without quorvel_short_double";
    rows_double_ = reinterpret_cast<RowsDoubleFunction>(helper_.symbol("quorvel_rows_double"));
    ASSERT_NE(rows_double_, nullptr) << kRowsName << " without quorvel_rows_double";
  }

  // The block through the helper against one library call per row, with a guard after the block.
  // Bits compared, except that a computed NaN matches any NaN, as between the library's own paths:
  // where two NaNs meet, which payload survives is the hardware's choice of operand order.
  void expect_rows_match(const std::vector<float>& input, std::size_t rows, std::int32_t count,
                         std::int32_t period) {
    const std::size_t n = static_cast<std::size_t>(count);
    constexpr std::size_t kGuard = 8;
    std::vector<float> block(rows * n + kGuard, -7.0f);
    rows_(library_.filter(), input.data(), block.data(), static_cast<std::int64_t>(rows), count,
          period);
    std::vector<float> one(n);
    std::vector<std::uint32_t> expected(n);
    for (std::size_t row = 0; row < rows; ++row) {
      library_.filter()(input.data() + row * n, period, count, one.data());
      for (std::size_t i = 0; i < n; ++i) expected[i] = bits(one[i]);
      ASSERT_TRUE(quorvel::golden::same_bits(expected.data(), &block[row * n], count))
          << rows << " rows of " << count << ", period " << period << ": row " << row;
    }
    for (std::size_t i = 0; i < kGuard; ++i) ASSERT_EQ(block[rows * n + i], -7.0f);
  }

  quorvel::test::Library library_;
  quorvel::test::Library helper_{kRowsName};
  RowsFunction rows_ = nullptr;
  ShortDoubleFunction short_double_ = nullptr;
  RowsDoubleFunction rows_double_ = nullptr;
};

// Row counts that fill the lanes exactly, leave pairs over, or leave one odd row; lengths from
// the copies alone to the recursion; periods with special coefficients (0: NaN from element 2;
// negative: unstable; the int32 ends).
TEST_F(Rows, SameBitsAsOneCallPerSeries) {
  const std::int32_t periods[] = {1, 2, 3, 4, 20, 200, 0, -5, INT32_MIN, INT32_MAX};
  const std::size_t row_counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 16, 17, 24, 31};
  const std::int32_t lengths[] = {1, 2, 3, 4, 101};
  std::uint32_t seed = 1;
  for (std::int32_t period : periods) {
    for (std::size_t rows : row_counts) {
      for (std::int32_t count : lengths) {
        const std::vector<float> input =
            distinct_rows(rows, static_cast<std::size_t>(count), seed++);
        expect_rows_match(input, rows, count, period);
      }
    }
  }
}

// The searched fixtures, on which one plausible wrong order of operations stores other bits, put
// in each place of a block in turn (every lane of the full set, the pairs and the odd row after
// it), among rows of other content: each must come out as the model has it.
TEST_F(Rows, FixturesInEveryLane) {
  constexpr std::size_t kRowsInBlock = 15;
  for (const quorvel::golden::Fixture& f : quorvel::golden::fixtures()) {
    const std::size_t n = static_cast<std::size_t>(f.count);
    const std::vector<float> fixture = quorvel::golden::floats(f.input, f.count);
    for (std::size_t place = 0; place < kRowsInBlock; ++place) {
      std::vector<float> input = quorvel::test::random_walk(kRowsInBlock * n, 7);
      std::memcpy(&input[place * n], fixture.data(), n * sizeof(float));
      std::vector<float> output(kRowsInBlock * n);
      rows_(library_.filter(), input.data(), output.data(), kRowsInBlock, f.count, f.period);
      EXPECT_TRUE(quorvel::golden::same_bits(f.expected, &output[place * n], f.count))
          << "fixture " << f.name << " in row " << place << " of " << kRowsInBlock;
    }
  }
}

// Under a host's other floating-point settings the library still computes under its own; so must
// the block, and in place (input is output) it must do what the library does in place.
TEST_F(Rows, OtherSettingsAndInPlaceAsTheLibrary) {
  constexpr std::size_t kRows = 9;
  constexpr std::int32_t kCount = 64;
  const std::vector<float> input = distinct_rows(kRows, kCount, 3);
#if defined(QUORVEL_TEST_HAS_MXCSR)
  namespace fpenv = quorvel::test::fpenv;
  const unsigned other = fpenv::kMxcsrDefault | fpenv::kTowardZero | fpenv::kFtz | fpenv::kDaz;
  if (fpenv::mxcsr_kept(other)) {
    struct Restore {
      unsigned saved = fpenv::mxcsr();
      ~Restore() { fpenv::set_mxcsr(saved); }
    } restore;
    fpenv::set_mxcsr(other);
    expect_rows_match(input, kRows, kCount, 20);
  }
#endif
  std::vector<float> block = input;
  rows_(library_.filter(), block.data(), block.data(), kRows, kCount, 20);
  for (std::size_t row = 0; row < kRows; ++row) {
    std::vector<float> one(input.begin() + static_cast<std::ptrdiff_t>(row * kCount),
                           input.begin() + static_cast<std::ptrdiff_t>((row + 1) * kCount));
    library_.filter()(one.data(), 20, kCount, one.data());
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(bits(block[row * kCount + i]), bits(one[i])) << "row " << row << ", element " << i;
    }
  }
}

TEST_F(Rows, NoRowsOrEmptyRowsTouchNothing) {
  std::vector<float> block(16, -7.0f);
  const std::vector<float> input(16, 1.0f);
  rows_(library_.filter(), input.data(), block.data(), 0, 8, 10);
  rows_(library_.filter(), input.data(), block.data(), 2, 0, 10);
  rows_(library_.filter(), input.data(), block.data(), -1, 8, 10);
  for (float v : block) ASSERT_EQ(v, -7.0f);
}

// Round to nearest, ties to even, at the halfway points and at the edge of overflow: the largest
// binary64 below 2^128 - 2^103 rounds to the largest binary32, that value itself to infinity.
TEST_F(Rows, ShortDoubleRoundsAsACastAndRefusesOverflow) {
  const double below_edge = 3.4028235677973362e38;  // nextafter(2^128 - 2^103, 0)
  const double edge = 3.4028235677973366e38;        // 2^128 - 2^103
  struct Case {
    double value;
    std::uint32_t rounded;
  };
  const Case cases[] = {
      {1.0 + 0x1p-24, 0x3F800000U},            // halfway, to the even 1.0
      {1.0 + 3 * 0x1p-24, 0x3F800002U},        // halfway, to the even above
      {1.0 + 0x1p-24 + 0x1p-52, 0x3F800001U},  // just past halfway: up
      {below_edge, 0x7F7FFFFFU},               // FLT_MAX
      {-below_edge, 0xFF7FFFFFU},
      {0x1p-150, 0x00000000U},  // half the least subnormal, to even 0
      {0x1p-150 + 0x1p-200, 0x00000001U},
      {-0.0, 0x80000000U},
  };
  for (const Case& c : cases) {
    const double input[4] = {c.value, 1.0, 2.0, 3.0};
    float output[4] = {};
    ASSERT_EQ(short_double_(library_.filter(), input, 20, 4, output), kNone) << c.value;
    EXPECT_EQ(bits(output[0]), c.rounded) << "0x" << std::hex << bits(output[0]);
    // The filter ran on the rounded values: its bits are those of the float input.
    const float as_float[4] = {from_bits(c.rounded), 1.0f, 2.0f, 3.0f};
    float expected[4];
    library_.filter()(as_float, 20, 4, expected);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bits(output[i]), bits(expected[i])) << i;
  }
  // The first finite value that overflows is named; NaN and the infinities pass.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double overflowing[5] = {nan, inf, -inf, -edge, edge};
  float output[5] = {};
  EXPECT_EQ(short_double_(library_.filter(), overflowing, 20, 5, output), 3);
  EXPECT_EQ(short_double_(library_.filter(), overflowing, 20, 3, output), kNone);
  const double huge[2] = {1.0, 1e300};
  EXPECT_EQ(short_double_(library_.filter(), huge, 20, 2, output), 1);
  // Lengths it does not take are refused without a write.
  float untouched[2] = {-7.0f, -7.0f};
  EXPECT_EQ(short_double_(library_.filter(), huge, 20, 0, untouched), -2);
  EXPECT_EQ(untouched[0], -7.0f);
  // The longest it takes is the figure the package reads from it, and one more is refused.
  using Figure = std::int32_t (*)();
  const auto longest = reinterpret_cast<Figure>(helper_.symbol("quorvel_short_double_max"));
  ASSERT_NE(longest, nullptr) << kRowsName << " without quorvel_short_double_max";
  const std::int32_t n = longest();
  ASSERT_GT(n, 2);
  const std::vector<double> series(static_cast<std::size_t>(n) + 1, 1.0);
  std::vector<float> filtered(series.size(), -7.0f);
  EXPECT_EQ(short_double_(library_.filter(), series.data(), 20, n, filtered.data()), kNone);
  EXPECT_EQ(filtered[static_cast<std::size_t>(n) - 1], 1.0f);  // a constant passes at full height
  EXPECT_EQ(filtered[static_cast<std::size_t>(n)], -7.0f);
  EXPECT_EQ(short_double_(library_.filter(), series.data(), 20, n + 1, filtered.data()), -2);
}

// binary64 rows, in lanes and one library call per row: each value rounded once to nearest, as a
// cast rounds it (random binary64 values, of which a truncation or another rounding would change
// about half, and the halfway cases, which a double rounding would change), then each row
// filtered as the library filters the rounded row; nothing written past the block. The first
// finite value that overflows is named by row and element, wherever it is.
TEST_F(Rows, RowsDoubleRoundOnceThenFilterEachRow) {
  const double halfway[] = {1.0 + 0x1p-24,
                            1.0 + 3 * 0x1p-24,
                            1.0 + 0x1p-24 + 0x1p-52,
                            3.4028235677973362e38,
                            0x1p-150,
                            0x1p-150 + 0x1p-200,
                            -0.0};
  const std::size_t row_counts[] = {1, 7, 8, 9, 17};
  const std::int32_t lengths[] = {1, 3, 101};
  std::uint32_t seed = 11;
  for (std::int32_t lanes : {1, 0}) {
    for (std::size_t rows : row_counts) {
      for (std::int32_t count : lengths) {
        const std::size_t n = static_cast<std::size_t>(count);
        const std::vector<float> walk = distinct_rows(rows, n, seed++);
        std::vector<double> input(walk.size());
        for (std::size_t i = 0; i < walk.size(); ++i) {
          // Between the walk's value and the next binary32 up, never on either.
          input[i] = static_cast<double>(walk[i]) * (1.0 + 0x1p-26 * static_cast<double>(i % 7));
          if (i % 5 == 3) input[i] = halfway[(i / 5) % (sizeof halfway / sizeof halfway[0])];
        }
        constexpr std::size_t kGuard = 8;
        std::vector<float> block(rows * n + kGuard, -7.0f);
        ASSERT_EQ(rows_double_(library_.filter(), input.data(), block.data(),
                               static_cast<std::int64_t>(rows), count, 20, lanes),
                  kNone);
        std::vector<float> rounded(n);
        std::vector<float> one(n);
        std::vector<std::uint32_t> expected(n);
        for (std::size_t row = 0; row < rows; ++row) {
          for (std::size_t i = 0; i < n; ++i) rounded[i] = static_cast<float>(input[row * n + i]);
          library_.filter()(rounded.data(), 20, count, one.data());
          for (std::size_t i = 0; i < n; ++i) expected[i] = bits(one[i]);
          ASSERT_TRUE(quorvel::golden::same_bits(expected.data(), &block[row * n], count))
              << rows << " rows of " << count << ", lanes " << lanes << ": row " << row;
        }
        for (std::size_t i = 0; i < kGuard; ++i) ASSERT_EQ(block[rows * n + i], -7.0f);
      }
    }
  }
  const double edge = 3.4028235677973366e38;  // 2^128 - 2^103, the least that rounds to infinity
  for (std::int32_t lanes : {1, 0}) {
    std::vector<double> input(20 * 50, 1.0);
    input[3 * 50] = std::numeric_limits<double>::quiet_NaN();
    input[4 * 50 + 1] = -std::numeric_limits<double>::infinity();
    input[17 * 50 + 9] = -edge;
    input[18 * 50 + 2] = 1e300;
    std::vector<float> output(input.size());
    EXPECT_EQ(rows_double_(library_.filter(), input.data(), output.data(), 20, 50, 20, lanes),
              17 * 50 + 9);
    EXPECT_EQ(rows_double_(library_.filter(), input.data(), output.data(), 17, 50, 20, lanes),
              kNone);
  }
  float untouched = -7.0f;
  EXPECT_EQ(rows_double_(library_.filter(), nullptr, &untouched, 0, 5, 20, 1), kNone);
  EXPECT_EQ(rows_double_(library_.filter(), nullptr, &untouched, 3, 0, 20, 1), kNone);
  EXPECT_EQ(untouched, -7.0f);
}

}  // namespace
