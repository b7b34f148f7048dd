// The generated tables, compiled once for every test program that needs them.
#include "quorvel_test/golden.hpp"

namespace quorvel::golden {
namespace {
// clang-format off
#include "generated/golden.inc"
#include "generated/fixtures.inc"
// clang-format on
}  // namespace

std::span<const Case> cases() { return kCaseTable; }
std::span<const Fixture> fixtures() { return kFixtureTable; }

const Case& find(const char* series, std::int32_t period) {
  for (const Case& c : kCaseTable) {
    if (!c.in_place && c.period == period && std::strcmp(c.series, series) == 0) return c;
  }
  ADD_FAILURE() << "no golden case for " << series << " at period " << period;
  return kCaseTable[0];
}

}  // namespace quorvel::golden
