// The test hooks of the filter's source, for a WebAssembly module built with them: the Node test
// chooses when the chains run and how long they warm up, and reads back what the repairs did, as
// tests/contract/test_speculation_forced.cpp does natively. The module exports these beside
// Quorvel; the package's module has none of them.
#include <algorithm>
#include <cstdint>

#include "speculation.hpp"

namespace {

bool forced = false;
std::int32_t forced_warmup = 0;

// What the repairs met, in the order of the test's names for them.
enum Seen : std::int32_t {
  kRepairs,
  kWholeSegment,  // no coincidence before the segment's end
  kAtSegmentEnd,  // coincided on the segment's last output
  kAlreadyExact,  // the chain's state was the true one on entry
  kMostInACall,   // the most repairs in one call: one fewer than its chains
  kInCall,
  kSeenCount
};
std::int32_t seen[kSeenCount] = {};

}  // namespace

namespace quorvel::detail::hooks {
Plan plan(std::int32_t, std::int32_t, Plan chosen) {
  seen[kInCall] = 0;
  return forced ? Plan{true, false, forced_warmup} : chosen;
}
void repaired(std::int32_t begin, std::int32_t stop, std::int32_t end, bool coincided) {
  ++seen[kRepairs];
  seen[kMostInACall] = std::max(seen[kMostInACall], ++seen[kInCall]);
  seen[kWholeSegment] += stop == end && !coincided;
  seen[kAtSegmentEnd] += stop == end && coincided && stop > begin;
  seen[kAlreadyExact] += stop == begin && coincided;
}
}  // namespace quorvel::detail::hooks

// on: every call on separate arrays takes the chains, with this warm-up; off: the library's plan.
extern "C" [[clang::export_name("force")]] void force(std::int32_t on, std::int32_t warmup) {
  forced = on != 0;
  forced_warmup = warmup;
  std::fill(std::begin(seen), std::end(seen), 0);
}

extern "C" [[clang::export_name("seen")]] std::int32_t seen_of(std::int32_t which) {
  return which >= 0 && which < kSeenCount ? seen[which] : -1;
}
