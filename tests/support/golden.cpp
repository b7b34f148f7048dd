// The golden vectors, read once from the text the build embeds (generated/golden.txt), and the
// generated fixture table, compiled once for every test program that needs them.
#include "quorvel_test/golden.hpp"

#include <deque>

#include "table.hpp"

namespace quorvel::test::embedded {
extern const std::string_view kGolden[];
extern const std::size_t kGolden_lines;
}  // namespace quorvel::test::embedded

namespace quorvel::golden {
namespace {
// clang-format off
#include "generated/fixtures.inc"
// clang-format on

constexpr std::string_view kGoldenFile = "tests/support/generated/golden.txt";

struct Vectors {
  std::size_t declared = 0;
  std::vector<Case> cases;
  // What the cases point into; a deque keeps its elements where they are as it grows.
  std::deque<std::string> names;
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
    const std::vector<std::uint32_t>& in = v.arrays.emplace_back(bits32_list(r[input]));
    const std::vector<std::uint32_t>& out = v.arrays.emplace_back(bits32_list(r[expected]));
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

const Vectors& vectors() {
  static const Vectors v = read_vectors();
  return v;
}
}  // namespace

std::span<const Case> cases() { return vectors().cases; }
std::size_t declared_cases() { return vectors().declared; }
std::span<const Fixture> fixtures() { return kFixtureTable; }

const Case& find(const char* series, std::int32_t period) {
  for (const Case& c : cases()) {
    if (!c.in_place && c.period == period && std::strcmp(c.series, series) == 0) return c;
  }
  ADD_FAILURE() << "no golden case for " << series << " at period " << period;
  return cases()[0];
}

}  // namespace quorvel::golden
