// How many serial steps a chain started from a guessed state (the inputs themselves, no warm-up)
// needs before its two latest outputs equal the true run's, bit for bit: the figures the library's
// choice of warm-up rests on. The filter's source is compiled in with its test hooks, which force
// the chained path with no warm-up and report where each repair coincided.
//
//   bench_coincidence [series]     (default 29 random walks of 2,000,000 elements per period)
#include <Quorvel.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quorvel_test/random_walk.hpp"
#include "speculation.hpp"

namespace {
std::vector<std::int32_t> lengths;  // steps to coincide, one per boundary
int never = 0;                      // boundaries with no coincidence within the segment
}  // namespace

namespace quorvel::detail::hooks {
Plan plan(std::int32_t, std::int32_t, Plan) { return {true, false, 0}; }
void repaired(std::int32_t begin, std::int32_t stop, std::int32_t, bool coincided) {
  if (coincided) {
    lengths.push_back(stop - begin);
  } else {
    ++never;
  }
}
}  // namespace quorvel::detail::hooks

int main(int argc, char** argv) {
  const int series = argc > 1 ? std::atoi(argv[1]) : 29;
  const std::int32_t n = 2'000'000;
  std::vector<float> out(n);
  std::printf("%8s %8s %8s %8s %8s %8s\n", "period", "starts", "mean", "median", "worst", "never");
  for (const std::int32_t period : {5, 20, 100, 200, 500, 1000}) {
    lengths.clear();
    never = 0;
    for (int s = 0; s < series; ++s) {
      const std::vector<float> in =
          quorvel::test::random_walk(n, static_cast<std::uint32_t>(s) + 1U);
      Quorvel(in.data(), period, n, out.data());
    }
    std::sort(lengths.begin(), lengths.end());
    double sum = 0;
    for (const std::int32_t v : lengths) sum += v;
    const std::size_t k = lengths.size();
    std::printf("%8d %8zu %8.0f %8d %8d %8d\n", period, k + static_cast<std::size_t>(never),
                k ? sum / static_cast<double>(k) : 0.0, k ? lengths[k / 2] : 0,
                k ? lengths.back() : 0, never);
  }
  return 0;
}
