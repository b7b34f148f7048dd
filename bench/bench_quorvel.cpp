// How close the library comes to what the recursion allows. The library is loaded at run time, as
// a host loads it, and timed against two yardsticks built into this program:
//   - the chain bound: a loop doing only the per-element work on the recursion's serial path
//     (previous binary32 output widened, times feedback1, added, the feedback2 term added, rounded
//     to binary32), reading its inputs from memory and storing its results;
//   - the literal evaluation with the platform's exp and cos and no floating-point guard, the
//     cost a caller would pay for the plainest correct code.
// scripts/bench turns one run's JSON into the ratios; the same source builds against Google
// Benchmark on Linux and against the small shim in bench/shim for Windows.
#include <Quorvel.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "literal_filter.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace {

using QuorvelFunction = void(QUORVEL_CDECL*)(const float*, std::int32_t, std::int32_t, float*);

QuorvelFunction library = nullptr;

constexpr std::int32_t kPeriod = 20;
constexpr std::int32_t kLongest = 10'000'000;
// 800 KB of arrays per thread: the series of all threads together fit in the shared cache, so the
// threads compete for nothing but the cores.
constexpr std::int32_t kPerThread = 100'000;

// Same as the library's barrier: a product stays a rounded binary64 in a register, so it cannot be
// fused with the add that follows, and no instruction is spent on it.
inline double rounded(double v) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__("" : "+x"(v));
#elif defined(__aarch64__)
  __asm__("" : "+w"(v));
#endif
  return v;
}

// A price-like random walk: no NaN, infinity or subnormal, whose slow paths would time the
// hardware instead of the code.
std::vector<float> random_walk(std::size_t n, std::uint32_t seed) {
  std::vector<float> s(n);
  std::uint32_t x = seed * 2654435761U + 1U;
  float level = 100.0f;
  for (float& v : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    level += static_cast<float>(static_cast<int>(x % 201U) - 100) / 256.0f;
    v = level;
  }
  return s;
}

struct Series {
  std::vector<float> input = random_walk(kLongest, 1);
  std::vector<float> output = std::vector<float>(kLongest);
};

Series& series() {
  static Series s;
  return s;
}

// The feedback weights the library uses for kPeriod, up to the last bit of exp and cos, which
// does not change the timing.
quorvel::test::LiteralCoefficients weights() {
  return quorvel::test::literal_coefficients(
      kPeriod, [](double v) { return std::exp(v); }, [](double v) { return std::cos(v); });
}

// The recursion's serial path and nothing else: per element one load and widening of the input
// (the filter's input term is off this path), then exactly the operations that stand between one
// output and the next. Kept out of line, so that it is timed as a call, like the library.
[[gnu::noinline]] void chain_bound(const float* input, double feedback1, double feedback2,
                                   std::int32_t count, float* output) {
  float y2 = input[0];
  float y1 = input[1];
  output[0] = y2;
  output[1] = y1;
  for (std::int32_t i = 2; i < count; ++i) {
    double s = static_cast<double>(input[i]);
    s = s + rounded(feedback1 * static_cast<double>(y1));
    s = s + rounded(feedback2 * static_cast<double>(y2));
    const float y = static_cast<float>(s);
    output[i] = y;
    y2 = y1;
    y1 = y;
  }
}

// The literal evaluation as a drop-in for the export: coefficients from the platform's exp and cos
// on every call, then every operand read from the arrays at its step; no environment guard.
[[gnu::noinline]] void QUORVEL_CDECL literal_call(const float* input, std::int32_t period,
                                                  std::int32_t count, float* output) {
  const auto c = quorvel::test::literal_coefficients(
      period, [](double v) { return std::exp(v); }, [](double v) { return std::cos(v); });
  quorvel::test::literal_filter(c, input, count, output);
}

// Called through a pointer the compiler cannot see through, as the library is.
QuorvelFunction volatile literal = literal_call;

// The period and the feedback weights are read through volatile on every call, so that the
// compiler can neither fold them into the code nor treat them as known.
volatile std::int32_t period_source = kPeriod;
volatile double feedback1_source = weights().feedback1;
volatile double feedback2_source = weights().feedback2;

// The three ways of filtering a series, each as one call on arrays.
void call_library(const float* input, std::int32_t count, float* output) {
  library(input, period_source, count, output);
}

void call_literal(const float* input, std::int32_t count, float* output) {
  literal(input, period_source, count, output);
}

void call_chain_bound(const float* input, std::int32_t count, float* output) {
  chain_bound(input, feedback1_source, feedback2_source, count, output);
}

using Call = void (*)(const float*, std::int32_t, float*);

void time_calls(benchmark::State& state, Call call, const float* input, float* output) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    call(input, count, output);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["elements"] = benchmark::Counter(count, benchmark::Counter::kAvgThreads);
}

void BM_Quorvel(benchmark::State& state) {
  time_calls(state, call_library, series().input.data(), series().output.data());
}

void BM_ChainBound(benchmark::State& state) {
  time_calls(state, call_chain_bound, series().input.data(), series().output.data());
}

void BM_Literal(benchmark::State& state) {
  time_calls(state, call_literal, series().input.data(), series().output.data());
}

// Output is input: the series is filtered again on every call, and stays a smooth walk.
void BM_QuorvelInPlace(benchmark::State& state) {
  Series& s = series();
  std::copy(s.input.begin(), s.input.end(), s.output.begin());
  time_calls(state, call_library, s.output.data(), s.output.data());
}

// Independent series on every thread, each with arrays of its own. The chain bound run the same
// way shows what the machine itself gives: the library should scale no worse.
void threads(benchmark::State& state, Call call) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<float> input =
      random_walk(count, static_cast<std::uint32_t>(state.thread_index()) + 2U);
  std::vector<float> output(count);
  time_calls(state, call, input.data(), output.data());
}

void BM_QuorvelThreads(benchmark::State& state) { threads(state, call_library); }

void BM_ChainBoundThreads(benchmark::State& state) { threads(state, call_chain_bound); }

void counts(benchmark::internal::Benchmark* b) {
  for (const std::int64_t count : {8, 64, 1'000, 10'000, 1'000'000, 10'000'000}) {
    b->Arg(count);
  }
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  for (const int n : {1, 2, 4, 8}) {
    if (n < cores) {
      b->Threads(n);
    }
  }
  b->Threads(cores);
}

BENCHMARK(BM_Quorvel)->Apply(counts);
BENCHMARK(BM_ChainBound)->Apply(counts);
BENCHMARK(BM_Literal)->Apply(counts);
BENCHMARK(BM_QuorvelInPlace)->Arg(10'000)->Arg(1'000'000)->Arg(10'000'000);
BENCHMARK(BM_QuorvelThreads)->Arg(kPerThread)->Apply(thread_counts)->UseRealTime();
BENCHMARK(BM_ChainBoundThreads)->Arg(kPerThread)->Apply(thread_counts)->UseRealTime();

// The library beside this program, unless --quorvel_library names another.
std::string library_path(int argc, char** argv) {
  const std::string flag = "--quorvel_library=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag.c_str(), flag.size()) == 0) {
      return argv[i] + flag.size();
    }
  }
  std::string dir(4096, '\0');
#if defined(_WIN32)
  const DWORD length = GetModuleFileNameA(nullptr, dir.data(), static_cast<DWORD>(dir.size()));
  dir.resize(length < dir.size() ? length : 0);
  const auto slash = dir.find_last_of("\\/");
  return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "\\Quorvel.dll";
#else
  const ssize_t length = readlink("/proc/self/exe", dir.data(), dir.size() - 1);
  dir.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  const auto slash = dir.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/libQuorvel.so";
#endif
}

QuorvelFunction load(const std::string& path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "bench: cannot load %s (error %lu)\n", path.c_str(), GetLastError());
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(module, "Quorvel");
  if (symbol == nullptr) {
    std::fprintf(stderr, "bench: %s has no export Quorvel (error %lu)\n", path.c_str(),
                 GetLastError());
    return nullptr;
  }
  // GetProcAddress's own type says nothing about the arguments: the cast states them.
  return reinterpret_cast<QuorvelFunction>(reinterpret_cast<void (*)()>(symbol));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "bench: cannot load %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  void* symbol = dlsym(module, "Quorvel");
  if (symbol == nullptr) {
    std::fprintf(stderr, "bench: %s has no symbol Quorvel: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  QuorvelFunction function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string path = library_path(argc, argv);
  library = load(path);
  if (library == nullptr) {
    return 1;
  }
  benchmark::AddCustomContext("quorvel_library", path);
  benchmark::AddCustomContext("quorvel_period", std::to_string(kPeriod));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
