// The block loop the Python package calls for many series, loaded as ctypes loads it: the same
// bits as one call of the library per series, every row at its own offset, nothing written past
// the block. Also under Wine, where no Windows Python can run the package itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library_.filter(), nullptr) << library_.error();
    // The helper has no Quorvel export of its own; only its module and its one symbol count.
    rows_ = reinterpret_cast<RowsFunction>(helper_.symbol("quorvel_rows"));
    ASSERT_NE(rows_, nullptr) << kRowsName << " not loaded or without quorvel_rows";
  }

  quorvel::test::Library library_;
  quorvel::test::Library helper_{kRowsName};
  RowsFunction rows_ = nullptr;
};

// Distinct rows, so that a row read or written at another row's offset shows.
TEST_F(Rows, SameBitsAsOneCallPerSeries) {
  constexpr std::size_t kCount = 101;
  constexpr std::size_t kRows = 37;
  constexpr std::size_t kGuard = 8;
  const std::vector<float> input = quorvel::test::random_walk(kRows * kCount, 11);
  for (std::int32_t period : {1, 2, 20, 200, 0, -5}) {
    std::vector<float> block(kRows * kCount + kGuard, -7.0f);
    rows_(library_.filter(), input.data(), block.data(), std::int64_t{kRows}, std::int32_t{kCount},
          period);
    for (std::size_t row = 0; row < kRows; ++row) {
      std::vector<float> one(kCount);
      library_.filter()(input.data() + row * kCount, period, std::int32_t{kCount}, one.data());
      for (std::size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(bits(block[row * kCount + i]), bits(one[i]))
            << "period " << period << ", row " << row << ", element " << i;
      }
    }
    for (std::size_t i = 0; i < kGuard; ++i) ASSERT_EQ(block[kRows * kCount + i], -7.0f);
  }
}

TEST_F(Rows, NoRowsOrEmptyRowsTouchNothing) {
  std::vector<float> block(16, -7.0f);
  const std::vector<float> input(16, 1.0f);
  rows_(library_.filter(), input.data(), block.data(), 0, 8, 10);
  rows_(library_.filter(), input.data(), block.data(), 2, 0, 10);
  for (float v : block) ASSERT_EQ(v, -7.0f);
}

}  // namespace
