// How close the library comes to what the recursion allows, and what it saves a caller. The library
// is loaded at run time, as a host loads it, and timed against yardsticks built into this program
// under the library's exact settings (no contraction, SSE2 binary64):
//   - chain bound: only the per-element work on the recursion's serial path (previous binary32
//     output widened, times feedback1, added, the feedback2 term added, rounded to binary32),
//     reading its inputs from memory and storing its results;
//   - floors (x86-64 Linux): the step's own operations with no dependency between elements and
//     whole vectors loaded and stored, for AVX2 and, where the CPU has it, AVX-512; and memcpy of
//     the same bytes. What the chains could reach if gathering their lanes cost nothing;
//   - literal: the definition written plainly, platform exp and cos on every call, no guard of
//     the floating-point settings; the code a user would write instead of calling the library.
// Every repetition times every case once, in an order that rotates from one repetition to the
// next, so drift on a shared machine hits all cases alike. bench/plot.py reads the JSON.
//
//   bench_quorvel [--quick] [--repetitions N] [--json FILE] [--library PATH]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exact/double_double.hpp"
#include "exactness.hpp"
#include "harness.hpp"
#include "quorvel_test/literal.hpp"
#include "quorvel_test/loader.hpp"
#include "quorvel_test/random_walk.hpp"
#include "yardsticks.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define QUORVEL_BENCH_MXCSR 1
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using quorvel::bench::chain_bound;
using quorvel::bench::Filter;
using quorvel::bench::memcpy_floor;
using quorvel::bench::Row;
using quorvel::bench::weights;
using quorvel::bench::Work;

constexpr std::int32_t kPeriod = 20;
// Long series by period, against the chain bound in the same group: where the library splits a
// series into independent chains, where that stops paying, and where it does not speculate.
constexpr std::int32_t kPeriods[] = {1,   2,   5,   10,  20,  50,  100,  150,
                                     200, 250, 300, 400, 500, 700, 1000, 2000};
constexpr std::int32_t kPeriodCount = 1'000'000;
// The long periods again at 10^7 elements, where segments are long against the repairs.
constexpr std::int32_t kLongPeriods[] = {300, 500, 1000, 2000};
constexpr std::int32_t kLongPeriodCount = 10'000'000;
constexpr std::int32_t kCounts[] = {8, 64, 1'000, 10'000, 1'000'000, 10'000'000};
// A series whose even split at period 20 (a warm-up of 197 steps) puts the chains' segments whole
// 4 KB ways apart, for 12, 16 and 24 chains: 2 + 197 + 48 * 1024 * 20 elements. Such segments,
// left as they are, put every chain's lines in the same sets of the level-1 cache.
constexpr std::int32_t kWaysApartCount = 983'239;
constexpr std::int32_t kLongest = 10'000'000;
// 400 KB per array and thread: the series of all threads together fit in the shared cache, so the
// threads compete for nothing but the cores.
constexpr std::int32_t kPerThread = 100'000;
// One long series per hardware thread, far beyond the shared cache: the library's aggregate
// throughput against memcpy of the same arrays on the same threads. A 32-bit process has not the
// address space for fifteen of them, so there they are a tenth as long.
constexpr std::int32_t kPerThreadLong = sizeof(void*) >= 8 ? 10'000'000 : 1'000'000;

#if defined(QUORVEL_BENCH_MXCSR)
using quorvel::kMxcsrDefault;
// A host that flushes subnormals to zero (FTZ, DAZ) and unmasks every exception.
constexpr unsigned kCallerMxcsr = 0x8040U;
#endif

[[gnu::noinline]] void literal(const float* input, std::int32_t period, std::int32_t count,
                               float* output) {
  quorvel::test::literal_filter(quorvel::test::platform_coefficients(period), input, count, output);
}

#if defined(QUORVEL_BENCH_MXCSR)
// What a host with its own floating-point settings would have to add to the literal loop to get
// the defined results: the default settings around the call. literal stays out of line, so none
// of its arithmetic can move across the switch.
[[gnu::noinline]] void literal_guarded(const float* input, std::int32_t period, std::int32_t count,
                                       float* output) {
  const unsigned caller = _mm_getcsr();
  _mm_setcsr(kMxcsrDefault);
  literal(input, period, count, output);
  _mm_setcsr(caller);
}
#endif

struct Case {
  std::string name;
  Work work;
  unsigned mxcsr = 0;  // the caller's settings during the batch; 0 leaves the default
};

std::int64_t time_case(const Case& c) {
#if defined(QUORVEL_BENCH_MXCSR)
  if (c.mxcsr != 0) {
    // The clock is read outside: only the calls run under the caller's settings.
    const auto start = quorvel::bench::Clock::now();
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(c.mxcsr);
    quorvel::bench::run(c.work);
    _mm_setcsr(saved);
    return quorvel::bench::nanoseconds(quorvel::bench::Clock::now() - start);
  }
#endif
  return quorvel::bench::time_batch(c.work);
}

struct ThreadCase {
  std::string name;
  std::vector<Work> work;  // one per thread
};

// The library beside this program: the one just built, whatever the search path says.
std::string library_beside_program() {
  std::string dir(4096, '\0');
#if defined(_WIN32)
  const DWORD length = GetModuleFileNameA(nullptr, dir.data(), static_cast<DWORD>(dir.size()));
  dir.resize(length < dir.size() ? length : 0);
  const auto slash = dir.find_last_of("\\/");
#else
  const ssize_t length = readlink("/proc/self/exe", dir.data(), dir.size() - 1);
  dir.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  const auto slash = dir.find_last_of('/');
#endif
  const std::string base = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
#if defined(_WIN32)
  return base + "\\" + quorvel::test::kLibraryName;
#else
  return base + "/" + quorvel::test::kLibraryName;
#endif
}

std::string platform() {
#if defined(_WIN64)
  return "windows x86_64";
#elif defined(_WIN32)
  return "windows x86";
#elif defined(__linux__) && defined(__x86_64__)
  return "linux x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux aarch64";
#else
  return "other";
#endif
}

std::string compiler() {
#if defined(__clang__)
  return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("GCC ") + __VERSION__;
#else
  return "unknown";
#endif
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_quorvel [--quick] [--repetitions N] [--json FILE] [--library PATH]\n"
               "  --quick          smaller batches and 2 repetitions: shows that it runs\n"
               "  --repetitions N  repetitions of every case (default 11; the fastest counts)\n"
               "  --json FILE      where the report goes (default: standard output)\n"
               "  --library PATH   the library to time (default: the one beside this program)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int repetitions = 0;
  std::string json = "-";
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--repetitions" && has_value) {
      repetitions = std::atoi(argv[++i]);
      if (repetitions < 1) return usage();
    } else if (arg == "--json" && has_value) {
      json = argv[++i];
    } else if (arg == "--library" && has_value) {
      path = argv[++i];
    } else {
      return usage();
    }
  }
  if (repetitions == 0) repetitions = quick ? 2 : 11;
  // Elements per timed batch: about 20 ms of filtering, or 0.5 ms for the quick pass.
  const std::int64_t batch = quick ? 100'000 : 4'000'000;
  if (path.empty()) path = library_beside_program();

  const quorvel::test::Library lib(path);
  if (lib.filter() == nullptr) {
    std::fprintf(stderr, "bench_quorvel: %s\n", lib.error().c_str());
    return 1;
  }
  const Filter library = lib.filter();
  const std::int32_t period = quorvel::bench::opaque(kPeriod);
  const quorvel::test::Coefficients c = quorvel::test::platform_coefficients(period);
  weights = {c.feedback1, c.feedback2, c.gain / 2};

  const std::vector<float> input = quorvel::test::random_walk(kLongest, 1);
  std::vector<float> output(kLongest);
  // Filtered again by every in-place call; it stays a smooth walk around 100.
  std::vector<float> series = input;

  const auto calls_for = [&](std::int64_t count) {
    return std::max<std::int64_t>(1, batch / count);
  };
  // The floors this CPU can run: AVX-512's only where it has it, so its rows are left out
  // elsewhere.
  std::vector<std::pair<std::string, Filter>> floors = {{"memcpy", &memcpy_floor}};
#if defined(QUORVEL_BENCH_FLOORS)
  floors.emplace_back("floor_avx2", &quorvel::bench::floor_avx2);
  if (quorvel::bench::has_avx512f())
    floors.emplace_back("floor_avx512", &quorvel::bench::floor_avx512);
#endif
  // Each group is the cases at one count, timed one after the other within a repetition.
  std::vector<std::vector<Case>> groups;
  for (const std::int32_t n : kCounts) {
    const std::int64_t calls = calls_for(n);
    std::vector<Case> g = {
        {"library", {library, input.data(), output.data(), period, n, calls}},
        {"chain_bound", {&chain_bound, input.data(), output.data(), period, n, calls}},
        {"literal", {&literal, input.data(), output.data(), period, n, calls}},
    };
    if (n >= 1'000'000) {
      for (const auto& [name, f] : floors)
        g.push_back({name, {f, input.data(), output.data(), period, n, calls}});
    }
#if defined(QUORVEL_BENCH_FLOORS)
    // What the chains' arithmetic alone costs, with registers enough and with the library's 32 and
    // 24 chains, and a step's latency, in the registers the widest chains use.
    if (n == 1'000'000 && quorvel::bench::has_avx512f()) {
      const std::pair<const char*, Filter> chained[] = {
          {"chained_arithmetic_avx512", &quorvel::bench::chained_arithmetic_avx512},
          {"chained_arithmetic_32_avx512", &quorvel::bench::chained_arithmetic_32_avx512},
          {"chained_arithmetic_24_avx512", &quorvel::bench::chained_arithmetic_24_avx512},
          {"step_latency_avx512", &quorvel::bench::step_latency_avx512}};
      for (const auto& [name, f] : chained)
        g.push_back({name, {f, input.data(), output.data(), period, n, calls}});
    }
#endif
    if (n >= 10'000) {
      g.push_back({"library_in_place", {library, series.data(), series.data(), period, n, calls}});
      g.push_back({"literal_in_place", {&literal, series.data(), series.data(), period, n, calls}});
    }
#if defined(QUORVEL_BENCH_MXCSR)
    if (n == 8 || n == 10'000) {
      g.push_back({"library_caller_mxcsr",
                   {library, input.data(), output.data(), period, n, calls},
                   kCallerMxcsr});
      g.push_back({"literal_guarded",
                   {&literal_guarded, input.data(), output.data(), period, n, calls},
                   kCallerMxcsr});
    }
#endif
    groups.push_back(std::move(g));
  }

  const auto by_period = [&](std::int32_t count, const auto& periods) {
    const std::int64_t calls = calls_for(count);
    std::vector<Case> g = {{"chain_bound_by_period",
                            {&chain_bound, input.data(), output.data(), period, count, calls}}};
    for (const auto& [name, f] : floors) {
      if (name != "memcpy" && count == kPeriodCount) {
        g.push_back({name + "_by_period", {f, input.data(), output.data(), period, count, calls}});
      }
    }
    for (const std::int32_t p : periods) {
      g.push_back(
          {"library_period_" + std::to_string(p),
           {library, input.data(), output.data(), quorvel::bench::opaque(p), count, calls}});
    }
    groups.push_back(std::move(g));
  };
  by_period(kPeriodCount, kPeriods);
  by_period(kLongPeriodCount, kLongPeriods);
  groups.push_back({{"library_ways_apart",
                     {library, input.data(), output.data(), period, kWaysApartCount,
                      calls_for(kWaysApartCount)}},
                    {"chain_bound_ways_apart",
                     {&chain_bound, input.data(), output.data(), period, kWaysApartCount,
                      calls_for(kWaysApartCount)}}});

  // Independent series on every thread, each with arrays of its own; the chain bound run the same
  // way shows what the machine itself gives.
  const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  std::vector<int> thread_counts;
  for (const int n : {1, 2, 4, 8}) {
    if (n < cores) thread_counts.push_back(n);
  }
  thread_counts.push_back(cores);
  std::vector<std::vector<float>> thread_input;
  std::vector<std::vector<float>> thread_output;
  for (int t = 0; t < cores; ++t) {
    thread_input.push_back(
        quorvel::test::random_walk(kPerThread, static_cast<std::uint32_t>(t) + 2U));
    thread_output.emplace_back(kPerThread);
  }
  std::vector<std::vector<ThreadCase>> thread_groups;
  std::vector<std::vector<float>> long_input;
  std::vector<std::vector<float>> long_output;
  for (const int n : thread_counts) {
    std::vector<ThreadCase> g = {{"library_threads", {}}, {"chain_bound_threads", {}}};
    for (int t = 0; t < n; ++t) {
      const auto k = static_cast<std::size_t>(t);
      g[0].work.push_back({library, thread_input[k].data(), thread_output[k].data(), period,
                           kPerThread, calls_for(kPerThread)});
      g[1].work.push_back({&chain_bound, thread_input[k].data(), thread_output[k].data(), period,
                           kPerThread, calls_for(kPerThread)});
    }
    thread_groups.push_back(std::move(g));
  }
  {
    std::vector<ThreadCase> g = {{"library_threads_long", {}}, {"memcpy_threads_long", {}}};
    // The quick pass only shows that the case runs.
    const std::int32_t per_thread = quick ? kPerThread : kPerThreadLong;
    const auto length = static_cast<std::size_t>(per_thread);
    for (int t = 0; t < cores; ++t) {
      long_input.push_back(
          quorvel::test::random_walk(length, static_cast<std::uint32_t>(t) + 100U));
      long_output.emplace_back(length);
    }
    for (int t = 0; t < cores; ++t) {
      const auto k = static_cast<std::size_t>(t);
      g[0].work.push_back(
          {library, long_input[k].data(), long_output[k].data(), period, per_thread, 1});
      g[1].work.push_back(
          {&memcpy_floor, long_input[k].data(), long_output[k].data(), period, per_thread, 1});
    }
    thread_groups.push_back(std::move(g));
  }

  std::vector<Row> rows;
  for (const auto& g : groups) {
    for (const Case& k : g) rows.push_back({k.name, k.work.count, 1, k.work.calls, {}});
  }
  for (const auto& g : thread_groups) {
    for (const ThreadCase& k : g) {
      rows.push_back(
          {k.name, k.work[0].count, static_cast<int>(k.work.size()), k.work[0].calls, {}});
    }
  }

  // Repetition 0 warms caches, pages and clocks up and is not recorded.
  for (int r = 0; r <= repetitions; ++r) {
    std::size_t row = 0;
    for (const auto& g : groups) {
      for (std::size_t i = 0; i < g.size(); ++i) {
        const std::size_t k = (i + static_cast<std::size_t>(r)) % g.size();
        const std::int64_t ns = time_case(g[k]);
        if (r > 0) rows[row + k].ns.push_back(ns);
      }
      row += g.size();
    }
    for (const auto& g : thread_groups) {
      for (std::size_t i = 0; i < g.size(); ++i) {
        const std::size_t k = (i + static_cast<std::size_t>(r)) % g.size();
        const std::int64_t ns = quorvel::bench::time_threads(g[k].work);
        if (r > 0) rows[row + k].ns.push_back(ns);
      }
      row += g.size();
    }
  }

  for (const Row& r : rows) {
    const std::int64_t best = *std::min_element(r.ns.begin(), r.ns.end());
    // For threads: the wall time per element of one thread's series.
    const double elements = static_cast<double>(r.calls) * r.count;
    std::fprintf(stderr, "%-26s %8ld elements, %2d thread(s): %8.3f ns per element\n",
                 r.name.c_str(), static_cast<long>(r.count), r.threads,
                 static_cast<double>(best) / elements);
  }

  const std::vector<std::pair<std::string, std::string>> context = {
    {"program", quorvel::bench::quoted("bench_quorvel")},
    {"library", quorvel::bench::quoted(path)},
    {"platform", quorvel::bench::quoted(platform())},
    {"compiler", quorvel::bench::quoted(compiler())},
    {"period", std::to_string(kPeriod)},
    {"repetitions", std::to_string(repetitions)},
    {"quick", quick ? "true" : "false"},
    {"hardware_threads", std::to_string(cores)},
#if defined(QUORVEL_BENCH_MXCSR)
    {"caller_mxcsr", std::to_string(kCallerMxcsr)},
#endif
  };
  if (!quorvel::bench::write_json(json, context, rows)) {
    std::fprintf(stderr, "bench_quorvel: cannot write %s\n", json.c_str());
    return 1;
  }
  return 0;
}
