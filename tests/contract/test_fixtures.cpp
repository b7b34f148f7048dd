// Fixtures found by search (generators/fixtures.py): short inputs on which the defined
// order of operations and one plausible wrong evaluation store different binary32 outputs. The
// library must give the defined bits; the wrong evaluation, redone here, must give other bits,
// which shows that each fixture really catches its variant. Random data almost never does.
#include <Quorvel.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_test/golden.hpp"

namespace {

using quorvel::golden::Fixture;
using quorvel::golden::Recursion;

// The recursion, defined or with one fault, redone here; the coefficients come from the fixture,
// so no libm is involved.
std::vector<std::uint32_t> evaluate(Recursion r, const std::uint64_t (&coefficients)[3],
                                    const Fixture& f) {
  const std::vector<float> x = quorvel::golden::floats(f.input, f.count);
  std::vector<float> y(x.size());
  quorvel::test::variant_filter(r, quorvel::test::coefficients_from_bits(coefficients), x.data(),
                                f.count, y.data());
  std::vector<std::uint32_t> out;
  for (float v : y) out.push_back(quorvel::golden::bits(v));
  return out;
}

std::vector<Fixture> select(bool math_sensitive) {
  std::vector<Fixture> out;
  for (const Fixture& f : quorvel::golden::fixtures()) {
    if ((std::string(f.name).rfind("glibc_math", 0) == 0) == math_sensitive) out.push_back(f);
  }
  return out;
}

std::string fixture_name(const ::testing::TestParamInfo<Fixture>& info) {
  return std::string("catches_") + info.param.name;
}

void library_gives_defined_bits(const Fixture& f) {
  const std::vector<float> input = quorvel::golden::floats(f.input, f.count);
  std::vector<float> output(input.size());
  Quorvel(input.data(), f.period, f.count, output.data());
  EXPECT_TRUE(quorvel::golden::same_bits(f.expected, output.data(), f.count))
      << "the library evaluates like the wrong variant " << f.name << "?";
}

void fixture_separates(const Fixture& f) {
  const std::vector<std::uint32_t> defined =
      evaluate(Recursion::kDefined, f.coefficients, f);
  const std::vector<std::uint32_t> wrong = evaluate(f.wrong, f.wrong_coefficients, f);
  const std::vector<std::uint32_t> table_defined(f.expected, f.expected + f.count);
  const std::vector<std::uint32_t> table_wrong(f.wrong_output, f.wrong_output + f.count);
  EXPECT_EQ(defined, table_defined) << "this evaluation disagrees with the model's";
  EXPECT_EQ(wrong, table_wrong) << "the wrong variant redone here disagrees with the model's";
  EXPECT_NE(wrong, defined) << "the fixture does not separate " << f.name;
}

class OrderFixture : public ::testing::TestWithParam<Fixture> {};
TEST_P(OrderFixture, LibraryGivesDefinedBits) { library_gives_defined_bits(GetParam()); }
TEST_P(OrderFixture, WrongVariantGivesOtherBits) { fixture_separates(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Searched, OrderFixture, ::testing::ValuesIn(select(false)), fixture_name);

// The coefficients of glibc's exp and cos at the periods where they misround.
class MathSensitiveFixture : public ::testing::TestWithParam<Fixture> {};
TEST_P(MathSensitiveFixture, LibraryGivesDefinedBits) { library_gives_defined_bits(GetParam()); }
TEST_P(MathSensitiveFixture, WrongVariantGivesOtherBits) { fixture_separates(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Searched, MathSensitiveFixture, ::testing::ValuesIn(select(true)),
                         fixture_name);

}  // namespace
