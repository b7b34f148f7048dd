// Expected output bits from the independent model in generators/ (numpy float32 + mpmath), and
// the comparison every test uses: bits, with NaN matched as NaN from element 2 on, where the
// defined result is only "NaN" and the payload is the hardware's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "quorvel_test/bits.hpp"
#include "quorvel_test/literal.hpp"

namespace quorvel::golden {

// One golden vector: the filter of input[0 .. count-1] at period, with separate arrays or in place.
struct Case {
  const char* series;
  const std::uint32_t* input;
  std::int32_t period;
  std::int32_t count;
  bool in_place;
  bool math_sensitive;  // a period where a platform libm misrounds exp or cos
  const std::uint32_t* expected;
};

// How a test's parameter shows in gtest's output (rather than as the struct's bytes).
inline void PrintTo(const Case& c, std::ostream* out) {
  *out << c.series << " at period " << c.period << (c.in_place ? ", in place" : "");
}

using Recursion = quorvel::test::Recursion;

constexpr int kFixtureMax = 8;

// A short input on which the defined evaluation and one wrong variant store different outputs.
// Variants of the coefficients (constants, libm) carry their own coefficients and
// Recursion::kDefined.
struct Fixture {
  const char* name;
  Recursion wrong;
  std::int32_t period;
  std::int32_t count;
  std::uint32_t input[kFixtureMax];
  std::uint32_t expected[kFixtureMax];
  std::uint32_t wrong_output[kFixtureMax];
  std::uint64_t coefficients[3];        // gain, feedback1, feedback2 as defined
  std::uint64_t wrong_coefficients[3];  // those of the wrong variant
};

// The golden vectors, as many as the file's table line declares (the reader checks it).
std::span<const Case> cases();
std::size_t declared_cases();
std::span<const Fixture> fixtures();

// The first case for a series and period (separate arrays); the test fails if there is none.
const Case& find(const char* series, std::int32_t period);

inline constexpr const char* kRegenerate =
    "expected bits come from generators/golden.py (tests/support/generated/golden.txt) and "
    "generators/fixtures.py; if the model itself changed, regenerate with "
    "cmake --build <build dir> --target regenerate";

using quorvel::test::bits;
using quorvel::test::is_nan_bits;

inline std::vector<float> floats(const std::uint32_t* b, std::int32_t n) {
  return quorvel::test::floats(b, static_cast<std::size_t>(n));
}

// Elements 0 and 1 are bit copies, so they are compared as bits even when NaN.
inline ::testing::AssertionResult same_bits(const std::uint32_t* expected, const float* actual,
                                            std::int32_t count) {
  int mismatches = 0;
  std::string first;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t a = bits(actual[i]);
    const std::uint32_t e = expected[i];
    const bool match = a == e || (i >= 2 && is_nan_bits(a) && is_nan_bits(e));
    if (!match && mismatches++ < 4) {
      char line[96];
      std::snprintf(line, sizeof line, "\n  index %d: expected 0x%08X, actual 0x%08X", i,
                    static_cast<unsigned>(e), static_cast<unsigned>(a));
      first += line;
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatches << " of " << count << " elements differ"
                                       << first << "\n  (" << kRegenerate << ")";
}

}  // namespace quorvel::golden
