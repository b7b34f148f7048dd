// How many serial steps a chain started from a guessed state (the inputs themselves, no warm-up)
// needs before its two latest outputs equal the true run's, bit for bit: the figures the library's
// choice of warm-up rests on. The filter's source is compiled in with its test hooks, which force
// the chained path with no warm-up and report where each repair coincided.
//
// With --rounds it times instead what a round of the chains' loop costs, in serial steps, for each
// number of registers of chains: the figures the plan's model of long periods weighs (kNarrowRounds
// and kWideRounds in src/filter.hpp). Period 20, where repairs cost next to nothing, 10^6 elements,
// the fastest of 7 calls.
//
//   bench_coincidence [series]     (default 29 random walks of 2,000,000 elements per period)
//   bench_coincidence --one-boundary [series]    (default 60 random walks per period)
//   bench_coincidence --rounds
#include <Quorvel.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorvel_test/random_walk.hpp"
#include "speculation.hpp"

namespace {
std::vector<std::int32_t> lengths;  // steps to coincide, one per boundary
int never = 0;                      // boundaries with no coincidence within the segment
quorvel::detail::Plan forced{true, false, 0};
}  // namespace

namespace quorvel::detail::hooks {
Plan plan(std::int32_t, std::int32_t, Plan) { return forced; }
void repaired(std::int32_t begin, std::int32_t stop, std::int32_t, bool coincided) {
  if (coincided) {
    lengths.push_back(stop - begin);
  } else {
    ++never;
  }
}
void streamed(std::int32_t) {}
}  // namespace quorvel::detail::hooks

namespace {

double fastest_ns(const std::vector<float>& in, std::vector<float>& out) {
  double best = 1e300;
  for (int r = 0; r < 7; ++r) {
    const auto start = std::chrono::steady_clock::now();
    Quorvel(in.data(), 20, static_cast<std::int32_t>(in.size()), out.data());
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

int rounds() {
  const std::int32_t n = 1'000'000;
  const std::int32_t warmup = 64;
  const std::vector<float> in = quorvel::test::random_walk(n, 1);
  std::vector<float> out(n);
  forced = {false, false, 0};
  const double serial = fastest_ns(in, out) / (n - 2);
  std::printf("%6s %10s %8s %22s\n", "wide", "registers", "chains", "serial steps a round");
#if defined(__x86_64__) && !defined(_WIN32)
  const bool has_wide = __builtin_cpu_supports("avx2");
#else
  const bool has_wide = false;
#endif
#if defined(__i386__)
  const std::int32_t most = 3;  // the 32-bit back end's registers
#else
  const std::int32_t most = 4;
#endif
  for (const bool wide : {false, true}) {
    if (wide && !has_wide) {
      std::printf("no 256-bit chains here\n");
      continue;
    }
    for (std::int32_t registers = 1; registers <= most; ++registers) {
      forced = {true, wide, warmup, false, registers};
      const std::int32_t chains = registers * (wide ? 4 : 2);
      const double steps = warmup + static_cast<double>((n - 2 - warmup) / chains);
      std::printf("%6s %10d %8d %22.3f\n", wide ? "yes" : "no", registers, chains,
                  fastest_ns(in, out) / steps / serial);
    }
  }
  return 0;
}

// The lengths met in series of count elements at a period, and their mean, median, 90th
// percentile and worst, in steps and in period^2.
void report(std::int32_t period, std::int32_t count, int series) {
  lengths.clear();
  never = 0;
  std::vector<float> out(static_cast<std::size_t>(count));
  for (int s = 0; s < series; ++s) {
    const std::vector<float> in = quorvel::test::random_walk(static_cast<std::size_t>(count),
                                                             static_cast<std::uint32_t>(s) + 1U);
    Quorvel(in.data(), period, count, out.data());
  }
  std::sort(lengths.begin(), lengths.end());
  double sum = 0;
  for (const std::int32_t v : lengths) sum += v;
  const std::size_t k = lengths.size();
  const double square = static_cast<double>(period) * period;
  const double mean = k ? sum / static_cast<double>(k) : 0.0;
  std::printf("%8d %8zu %8.0f %8d %8d %8d %8d %8.3f %8.3f\n", period,
              k + static_cast<std::size_t>(never), mean, k ? lengths[k / 2] : 0,
              k ? lengths[k * 9 / 10] : 0, k ? lengths.back() : 0, never, mean / square,
              k ? lengths.back() / square : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--rounds") == 0) return rounds();
  std::printf("%8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "period", "starts", "mean", "median", "q90",
              "worst", "never", "mean/p2", "worst/p2");
  if (argc > 1 && std::strcmp(argv[1], "--one-boundary") == 0) {
    // Two chains, one boundary, a segment of 10 p^2 steps: long enough that the longest
    // coincidence is seen rather than cut off, as the long periods' plan needs.
    forced = {true, false, 0, false, 1};
    const int series = argc > 2 ? std::atoi(argv[2]) : 60;
    for (const std::int32_t period : {300, 500, 700, 1000}) {
      report(period, 2 + 20 * period * period, series);
    }
    return 0;
  }
  const int series = argc > 1 ? std::atoi(argv[1]) : 29;
  for (const std::int32_t period : {5, 20, 100, 200, 500, 1000}) {
    report(period, 2'000'000, series);
  }
  return 0;
}
