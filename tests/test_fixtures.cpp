// Fixtures found by search (tools/golden/search_fixtures.py): short inputs on which the defined
// order of operations and one plausible wrong evaluation store different binary32 outputs. The
// library must give the defined bits; the wrong evaluation, redone here, must give other bits,
// which shows that each fixture really catches its variant. Random data almost never does.
#include <Quorvel.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "golden/golden.hpp"

namespace {

using quorvel::golden::Fixture;
using quorvel::golden::Recursion;

// Keeps a product a rounded binary64 even where the compiler would contract it.
double round64(double v) {
  volatile double r = v;
  return r;
}

struct Coefficients {
  double gain, feedback1, feedback2;
};

Coefficients from_bits(const std::uint64_t (&b)[3]) {
  return {std::bit_cast<double>(b[0]), std::bit_cast<double>(b[1]), std::bit_cast<double>(b[2])};
}

// The recursion, defined or with one fault; the coefficients come from the fixture, so no libm is
// involved.
std::vector<std::uint32_t> evaluate(Recursion r, const Coefficients& c, const Fixture& f) {
  const std::vector<float> x = quorvel::golden::floats(f.input, f.count);
  std::vector<float> y(x.size());
  std::vector<double> wide(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (i < 2) {
      y[i] = x[i];
      wide[i] = static_cast<double>(x[i]);
      continue;
    }
    const double x0 = x[i], x1 = x[i - 1];
    double y1 = y[i - 1], y2 = y[i - 2];
    if (r == Recursion::kBinary64State) {
      y1 = wide[i - 1];
      y2 = wide[i - 2];
    }
    const double t = r == Recursion::kGainDistributed
                         ? (round64(c.gain * x0) + round64(c.gain * x1)) / 2.0
                         : ((x0 + x1) * c.gain) / 2.0;
    const double p1 = round64(c.feedback1 * y1), p2 = round64(c.feedback2 * y2);
    double s;
    switch (r) {
      case Recursion::kFmaBoth:
        s = std::fma(c.feedback2, y2, std::fma(c.feedback1, y1, t));
        break;
      case Recursion::kFmaFeedback1:
        s = std::fma(c.feedback1, y1, t) + p2;
        break;
      case Recursion::kFmaFeedback2:
        s = std::fma(c.feedback2, y2, t + p1);
        break;
      case Recursion::kFeedbackOrder:
        s = (t + p2) + p1;
        break;
      case Recursion::kFeedbackGrouped:
        s = t + (p1 + p2);
        break;
      default:
        s = (t + p1) + p2;
        break;
    }
    wide[i] = s;
    y[i] = static_cast<float>(s);
  }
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
      evaluate(Recursion::kDefined, from_bits(f.coefficients), f);
  const std::vector<std::uint32_t> wrong = evaluate(f.wrong, from_bits(f.wrong_coefficients), f);
  const std::vector<std::uint32_t> table_defined(f.expected, f.expected + f.count);
  const std::vector<std::uint32_t> table_wrong(f.wrong_output, f.wrong_output + f.count);
  EXPECT_EQ(defined, table_defined) << "this evaluation disagrees with the model's";
  EXPECT_EQ(wrong, table_wrong) << "the wrong variant redone here disagrees with the model's";
  EXPECT_NE(wrong, defined) << "the fixture does not separate " << f.name;
}

class OrderFixture : public ::testing::TestWithParam<Fixture> {};
TEST_P(OrderFixture, LibraryGivesDefinedBits) { library_gives_defined_bits(GetParam()); }
TEST_P(OrderFixture, WrongVariantGivesOtherBits) { fixture_separates(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Search, OrderFixture, ::testing::ValuesIn(select(false)), fixture_name);

// The coefficients of glibc's exp and cos at the periods where they misround.
class MathSensitiveFixture : public ::testing::TestWithParam<Fixture> {};
TEST_P(MathSensitiveFixture, LibraryGivesDefinedBits) { library_gives_defined_bits(GetParam()); }
TEST_P(MathSensitiveFixture, WrongVariantGivesOtherBits) { fixture_separates(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Search, MathSensitiveFixture, ::testing::ValuesIn(select(true)),
                         fixture_name);

}  // namespace
