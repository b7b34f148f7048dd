// The golden vectors and the fixtures, read once from the text the build embeds
// (generated/golden.txt and generated/fixtures.txt), for every test program that needs them.
#include "quorvel_test/golden.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "table.hpp"

namespace quorvel::test::embedded {
// `extern` is needed because a const at namespace scope otherwise has internal linkage, and these
// names must refer to definitions elsewhere. The arrays are declared without a bound, so each
// comes with its line count, and the two together make the span handed to the table reader.
extern const std::string_view kGolden[];
extern const std::size_t kGolden_lines;
extern const std::string_view kFixtures[];
extern const std::size_t kFixtures_lines;
}  // namespace quorvel::test::embedded

namespace quorvel::golden {
namespace {
constexpr std::string_view kGoldenFile = "tests/support/generated/golden.txt";
constexpr std::string_view kFixturesFile = "tests/support/generated/fixtures.txt";

// The cases hold raw pointers into the two deques, so all three must live and move together.
// Moving the struct keeps the deques' elements in place; a copy's cases would still point into the
// original.
struct Vectors {
  std::size_t declared = 0;
  std::vector<Case> cases;
  // What the cases point into; a deque keeps its elements where they are as it grows.
  std::deque<std::string> names;
  // Two entries for each record, the input bits and then the expected bits.
  std::deque<std::vector<std::uint32_t>> arrays;
};

Vectors read_vectors() {
  using namespace quorvel::test;
  const std::vector<Table> tables = read_tables(
      std::span(embedded::kGolden, embedded::kGolden_lines), kGoldenFile);
  const Table& t = table(tables, "golden", kGoldenFile);
  const std::size_t series = t.field("series"), period = t.field("period"), count = t.field("count"),
                    in_place = t.field("in_place"), math_sensitive = t.field("math_sensitive"),
                    input = t.field("input"), expected = t.field("expected");
  Vectors v;
  v.declared = t.records.size();
  for (const auto& r : t.records) {
    const std::int32_t n = int32_value(r[count]);
    // This reference must survive the next emplace_back on the same deque; with a vector, growth
    // could leave it dangling.
    const std::vector<std::uint32_t>& in = v.arrays.emplace_back(bits32_list(r[input]));
    const std::vector<std::uint32_t>& out = v.arrays.emplace_back(bits32_list(r[expected]));
    // The sign is tested first because a negative count cast to size_t would become a huge number.
    // A count of 3 with three inputs but two expected values is refused here, so a reader of a
    // case may index both arrays up to its count.
    if (n < 0 || in.size() != static_cast<std::size_t>(n) || out.size() != in.size()) {
      data_error(kGoldenFile, std::string(r[series]) + " at period " + std::string(r[period]) +
                                  ": count, input and expected disagree");
    }
    v.cases.push_back(Case{v.names.emplace_back(r[series]).c_str(), in.data(),
                           int32_value(r[period]), n, flag_value(r[in_place]),
                           flag_value(r[math_sensitive]), out.data()});
  }
  return v;
}

// The table is parsed on the first call and kept, so pointers and spans taken from it stay good
// until static destruction.
const Vectors& vectors() {
  static const Vectors v = read_vectors();
  return v;
}

// The table's names of the wrong recursions (generators/fixtures.py).
Recursion recursion(std::string_view name) {
  static constexpr std::pair<std::string_view, Recursion> kNames[] = {
      {"defined", Recursion::kDefined},
      {"fma_both", Recursion::kFmaBoth},
      {"fma_feedback1", Recursion::kFmaFeedback1},
      {"fma_feedback2", Recursion::kFmaFeedback2},
      {"feedback_order", Recursion::kFeedbackOrder},
      {"feedback_grouped", Recursion::kFeedbackGrouped},
      {"binary64_state", Recursion::kBinary64State},
      {"gain_distributed", Recursion::kGainDistributed},
  };
  for (const auto& [text, r] : kNames) {
    if (text == name) return r;
  }
  quorvel::test::data_error(kFixturesFile, "no recursion " + std::string(name));
}

// N is deduced from the destination array. The list must have exactly count values, and count must
// also fit: nine values with a count of 9 agree with each other but are refused for an array of 8.
// Elements past count are left as they were.
template <std::size_t N>
void fill(std::uint32_t (&to)[N], std::string_view list, std::size_t count) {
  const std::vector<std::uint32_t> bits = quorvel::test::bits32_list(list);
  if (bits.size() != count || count > N) {
    quorvel::test::data_error(kFixturesFile, "a list of " + std::to_string(bits.size()) +
                                                 " values where count is " + std::to_string(count));
  }
  std::copy(bits.begin(), bits.end(), to);
}

void fill(std::uint64_t (&to)[3], std::string_view list) {
  const std::vector<std::uint64_t> bits = quorvel::test::bits64_list(list);
  if (bits.size() != 3) quorvel::test::data_error(kFixturesFile, "not three coefficients");
  std::copy(bits.begin(), bits.end(), to);
}

struct Fixtures {
  std::deque<std::string> names;
  std::vector<Fixture> fixtures;
};

Fixtures read_fixtures() {
  using namespace quorvel::test;
  const std::vector<Table> tables = read_tables(
      std::span(embedded::kFixtures, embedded::kFixtures_lines), kFixturesFile);
  const Table& t = table(tables, "fixtures", kFixturesFile);
  const std::size_t name = t.field("name"), wrong = t.field("wrong"), period = t.field("period"),
                    count = t.field("count"), input = t.field("input"),
                    expected = t.field("expected"), wrong_output = t.field("wrong_output"),
                    coefficients = t.field("coefficients"),
                    wrong_coefficients = t.field("wrong_coefficients");
  Fixtures out;
  for (const auto& r : t.records) {
    // Value-initialised, so the elements past count that fill leaves alone are zero.
    Fixture f{};
    f.name = out.names.emplace_back(r[name]).c_str();
    f.wrong = recursion(r[wrong]);
    f.period = int32_value(r[period]);
    f.count = int32_value(r[count]);
    // A negative count becomes 9, one more than the arrays hold, so fill refuses it whatever the
    // list's length.
    const auto n = static_cast<std::size_t>(f.count < 0 ? kFixtureMax + 1 : f.count);
    fill(f.input, r[input], n);
    fill(f.expected, r[expected], n);
    fill(f.wrong_output, r[wrong_output], n);
    fill(f.coefficients, r[coefficients]);
    fill(f.wrong_coefficients, r[wrong_coefficients]);
    // Copying is fine here: the arrays are held by value, and the name points into the deque, not
    // into f.
    out.fixtures.push_back(f);
  }
  return out;
}

const Fixtures& all_fixtures() {
  static const Fixtures f = read_fixtures();
  return f;
}
}  // namespace

std::span<const Case> cases() { return vectors().cases; }
std::size_t declared_cases() { return vectors().declared; }
std::span<const Fixture> fixtures() { return all_fixtures().fixtures; }

// In-place cases are passed over. ADD_FAILURE marks the test failed without leaving the function,
// so a reference must still be returned: the caller carries on with the first case, which requires
// a table that is not empty.
const Case& find(const char* series, std::int32_t period) {
  for (const Case& c : cases()) {
    if (!c.in_place && c.period == period && std::strcmp(c.series, series) == 0) return c;
  }
  ADD_FAILURE() << "no golden case for " << series << " at period " << period;
  return cases()[0];
}

}  // namespace quorvel::golden
