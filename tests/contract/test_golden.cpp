// Golden vectors: the library's output bits against the independent model's, for real prices and
// synthetic series at typical, tiny, zero, negative and huge periods, with separate arrays and in
// place. Periods where a platform's exp or cos misrounds are a group of their own, so that a
// failure there points at the exponential or the cosine rather than at the recursion.
#include <Quorvel.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_test/golden.hpp"

namespace {

using quorvel::golden::Case;

// The vectors generators/golden.py writes; it changes only with its list of cases.
constexpr std::size_t kKnownVectors = 589;

std::vector<Case> select(bool math_sensitive) {
  std::vector<Case> out;
  for (const Case& c : quorvel::golden::cases()) {
    if (c.math_sensitive == math_sensitive) out.push_back(c);
  }
  return out;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  const std::int64_t p = c.period;
  return std::string(c.series) + (p < 0 ? "_m" : "_") + std::to_string(p < 0 ? -p : p) +
         (c.in_place ? "_in_place" : "");
}

void check(const Case& c) {
  std::vector<float> input = quorvel::golden::floats(c.input, c.count);
  if (c.in_place) {
    Quorvel(input.data(), c.period, c.count, input.data());
    EXPECT_TRUE(quorvel::golden::same_bits(c.expected, input.data(), c.count));
    return;
  }
  std::vector<float> output(input.size());
  Quorvel(input.data(), c.period, c.count, output.data());
  EXPECT_TRUE(quorvel::golden::same_bits(c.expected, output.data(), c.count));
  EXPECT_TRUE(quorvel::golden::same_bits(c.input, input.data(), c.count)) << "input was modified";
}

class Golden : public ::testing::TestWithParam<Case> {};
TEST_P(Golden, MatchesModelBits) { check(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Model, Golden, ::testing::ValuesIn(select(false)), case_name);

class GoldenMathSensitive : public ::testing::TestWithParam<Case> {};
TEST_P(GoldenMathSensitive, MatchesModelBits) { check(GetParam()); }
INSTANTIATE_TEST_SUITE_P(LibmMisrounded, GoldenMathSensitive,
                         ::testing::ValuesIn(select(true)), case_name);

// Every vector of the file is one test above: a record dropped on the way, or a file cut short or
// grown without this count, fails here.
TEST(GoldenFile, EveryVectorIsATest) {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  std::size_t instantiated = 0;
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    const std::string name = suite.name();
    if (name == "Model/Golden" || name == "LibmMisrounded/GoldenMathSensitive") {
      instantiated += static_cast<std::size_t>(suite.total_test_count());
    }
  }
  EXPECT_EQ(quorvel::golden::declared_cases(), kKnownVectors);
  EXPECT_EQ(instantiated, quorvel::golden::declared_cases());
}

}  // namespace
