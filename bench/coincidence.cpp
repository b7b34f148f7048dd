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
// With --along it follows single series of 10^6 elements, the benchmark's own (random walk 1)
// first: where a chain started every 1,000 steps of the first 400,000 elements (600,000 or more
// left) meets the true run. With --plans it prices every plan of the long periods' family (SSE2 or
// AVX2, one to four registers, warm-ups of 0 to 3 means) by the repairs it really needs on random
// walks of 10^6 elements, in serial steps with the measured rounds, against the library's own plan.
//
//   bench_coincidence [series]     (default 29 random walks of 2,000,000 elements per period)
//   bench_coincidence --one-boundary [series]    (default 60 random walks per period)
//   bench_coincidence --rounds
//   bench_coincidence --along [period] [series]      (default 1000, 16 random walks)
//   bench_coincidence --plans [period] [series]      (default 1000, 96 random walks)
#include <Quorvel.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
std::int64_t rewritten = 0;         // elements the repairs rewrote
quorvel::detail::Plan forced{true, false, 0};
bool library_plans = false;    // run the library's own plan instead of forced
quorvel::detail::Plan chosen;  // the library's plan for the last call
}  // namespace

namespace quorvel::detail::hooks {
Plan plan(std::int32_t, std::int32_t, Plan library) {
  chosen = library;
  return library_plans ? library : forced;
}
void repaired(std::int32_t begin, std::int32_t stop, std::int32_t, bool coincided) {
  rewritten += stop - begin;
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

// The bits of a call's outputs, for comparing runs as the repairs do.
std::vector<std::uint32_t> run_bits(const float* input, std::int32_t period, std::int32_t count) {
  std::vector<float> out(static_cast<std::size_t>(count));
  Quorvel(input, period, count, out.data());
  std::vector<std::uint32_t> bits(out.size());
  std::memcpy(bits.data(), out.data(), out.size() * sizeof(float));
  return bits;
}

// Where chains started on a grid along one series meet its true run: a chain started at element a
// is the serial recursion over input[a - 2 ..), whose first two outputs are the inputs themselves.
int along(std::int32_t period, int series) {
  constexpr std::int32_t kCount = 1'000'000;
  constexpr std::int32_t kLastStart = 400'000;
  constexpr std::int32_t kStride = 1'000;
  // How far the library's plan runs a chain: its warm-up and its segment.
  std::int32_t run = 0;
  {
    const std::vector<float> in = quorvel::test::random_walk(kCount, 1);
    library_plans = true;
    run_bits(in.data(), period, kCount);
    library_plans = false;
    if (chosen.speculate) {
      const std::int32_t chains = chosen.registers * (chosen.zmm ? 8 : chosen.wide ? 4 : 2);
      run = chosen.warmup + (kCount - 2 - chosen.warmup) / chains;
    }
  }
  forced = {false, false, 0};
  std::printf("period %d, 10^6 elements; the library's chains run %d steps\n", period, run);
  std::printf("%8s %8s %8s %8s %10s %10s %8s\n", "series", "starts", "median", "q90", "past run",
              "never", "median/p2");
  for (int s = 1; s <= series; ++s) {
    const std::vector<float> in = quorvel::test::random_walk(kCount, static_cast<std::uint32_t>(s));
    const std::vector<std::uint32_t> truth = run_bits(in.data(), period, kCount);
    std::vector<std::int32_t> met;  // steps to meet, or kCount when never within the series
    for (std::int32_t a = 2; a <= kLastStart; a += kStride) {
      const std::vector<std::uint32_t> guess = run_bits(in.data() + a - 2, period, kCount - a + 2);
      std::int32_t steps = kCount;
      for (std::int32_t e = a + 1; e < kCount; ++e) {
        const auto g = static_cast<std::size_t>(e - a + 2);
        if (guess[g] == truth[static_cast<std::size_t>(e)] &&
            guess[g - 1] == truth[static_cast<std::size_t>(e) - 1]) {
          steps = e - a + 1;
          break;
        }
      }
      met.push_back(steps);
    }
    std::sort(met.begin(), met.end());
    const auto share = [&](std::int32_t beyond) {
      return static_cast<double>(met.end() - std::upper_bound(met.begin(), met.end(), beyond)) /
             static_cast<double>(met.size());
    };
    const std::int32_t median = met[met.size() / 2];
    std::printf("%8d %8zu %8d %8d %10.2f %10.2f %8.3f\n", s, met.size(), median,
                met[met.size() * 9 / 10], share(run), share(kCount - 1),
                median / (static_cast<double>(period) * period));
  }
  return 0;
}

// What a round of the chains costs in serial steps, as src/filter.hpp plans with it.
constexpr double kNarrowRounds[] = {1.0, 1.05, 1.12, 1.18};
constexpr double kWideRounds[] = {1.42, 1.53, 1.70, 2.15};

// The cost of a call in serial steps per element, by the repairs it ran: the chains' rounds over
// the warm-up and a segment, the rewritten elements, the tail.
double priced(const quorvel::detail::Plan& plan, std::int32_t count) {
  const std::int32_t chains = plan.registers * (plan.wide ? 4 : 2);
  const std::int32_t segment = (count - 2 - plan.warmup) / chains;
  const double round = (plan.wide ? kWideRounds : kNarrowRounds)[plan.registers - 1];
  const double tail = count - 2 - plan.warmup - static_cast<double>(chains) * segment;
  return (round * (plan.warmup + segment) + static_cast<double>(rewritten) + tail) / (count - 2);
}

int plans(std::int32_t period, int series) {
  constexpr std::int32_t kCount = 1'000'000;
  const double mean = 0.2 * period * period;
  std::vector<std::vector<float>> walks;
  for (int s = 1; s <= series; ++s) {
    walks.push_back(quorvel::test::random_walk(kCount, static_cast<std::uint32_t>(s)));
  }
  std::vector<float> out(kCount);
  const auto costs = [&] {
    std::vector<double> c;
    for (const std::vector<float>& in : walks) {
      rewritten = 0;
      Quorvel(in.data(), period, kCount, out.data());
      c.push_back(priced(library_plans ? chosen : forced, kCount));
    }
    return c;
  };
  library_plans = true;
  Quorvel(walks[0].data(), period, kCount, out.data());
  if (!chosen.speculate || chosen.zmm) {
    std::printf("period %d: the library runs no plan of this family\n", period);
    return 0;
  }
  const std::vector<double> library = costs();
  library_plans = false;
  struct Priced {
    double mean;
    double difference;
    double error;
    double first;
    char name[32];
  };
  std::vector<Priced> all;
  for (const bool wide : {false, true}) {
    for (std::int32_t registers = 1; registers <= 4; ++registers) {
      for (int eighths = 0; eighths <= 24; ++eighths) {
        const auto warmup = static_cast<std::int32_t>(64 + eighths / 8.0 * mean);
        if ((kCount - 2 - warmup) / (registers * (wide ? 4 : 2)) < 256) break;
        forced = {true, wide, warmup, false, registers};
        const std::vector<double> c = costs();
        double sum = 0, d = 0, dd = 0;
        for (std::size_t i = 0; i < c.size(); ++i) {
          sum += c[i];
          d += c[i] - library[i];
          dd += (c[i] - library[i]) * (c[i] - library[i]);
        }
        const double n = static_cast<double>(c.size());
        const double spread = n > 1 ? std::sqrt(std::max(0.0, (dd - d * d / n) / (n - 1))) : 0.0;
        Priced p{sum / n, d / n, spread / std::sqrt(n), c[0], {}};
        std::snprintf(p.name, sizeof p.name, "%s %d, %.3f means", wide ? "avx2" : "sse2", registers,
                      eighths / 8.0);
        all.push_back(p);
      }
    }
  }
  std::sort(all.begin(), all.end(),
            [](const Priced& a, const Priced& b) { return a.mean < b.mean; });
  double sum = 0;
  for (const double v : library) sum += v;
  std::printf("period %d, %d random walks of 10^6 elements, serial steps per element\n", period,
              series);
  std::printf("library: %s %d registers, warm-up %d (%.3f means): mean %.3f, walk 1 %.3f\n",
              chosen.wide ? "avx2" : "sse2", chosen.registers, chosen.warmup,
              (chosen.warmup - 64) / mean, sum / static_cast<double>(library.size()), library[0]);
  std::printf("%-24s %8s %18s %8s\n", "cheapest plans", "mean", "against library", "walk 1");
  for (std::size_t i = 0; i < std::min<std::size_t>(10, all.size()); ++i) {
    std::printf("%-24s %8.3f %+9.3f +- %5.3f %8.3f\n", all[i].name, all[i].mean, all[i].difference,
                all[i].error, all[i].first);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--rounds") == 0) return rounds();
  if (argc > 1 && (std::strcmp(argv[1], "--along") == 0 || std::strcmp(argv[1], "--plans") == 0)) {
    const std::int32_t period = argc > 2 ? std::atoi(argv[2]) : 1000;
    const bool is_along = std::strcmp(argv[1], "--along") == 0;
    const int series = argc > 3 ? std::atoi(argv[3]) : is_along ? 16 : 96;
    return is_along ? along(period, series) : plans(period, series);
  }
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
