// The part of Google Benchmark's interface that bench/ uses, for targets without a packaged Google
// Benchmark (mingw-w64). Same names, same loop, same iteration-count search, same JSON layout, so
// one benchmark source and one report script serve every platform. Not a general replacement:
// what the benchmark does not use is left out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace benchmark {

using IterationCount = std::int64_t;

// Keeps a value alive and opaque: the compiler must materialise it and may not assume it unchanged.
template <class T>
inline __attribute__((always_inline)) void DoNotOptimize(T const& value) {
  __asm__ volatile("" : : "r,m"(value) : "memory");
}

// Memory only, never a register alternative: with "+m,r" GCC has been seen to drop the value.
template <class T>
inline __attribute__((always_inline)) void DoNotOptimize(T& value) {
  __asm__ volatile("" : "+m"(value) : : "memory");
}

// Every store before this point must reach memory.
inline __attribute__((always_inline)) void ClobberMemory() { __asm__ volatile("" : : : "memory"); }

class Counter {
 public:
  enum Flags : unsigned {
    kDefaults = 0,
    kIsRate = 1U << 0,      // divided by the run's seconds
    kAvgThreads = 1U << 1,  // divided by the number of threads
    kAvgThreadsRate = kIsRate | kAvgThreads,
    kIsIterationInvariant = 1U << 2,  // multiplied by the iterations
    kIsIterationInvariantRate = kIsRate | kIsIterationInvariant,
    kAvgIterations = 1U << 3,  // divided by the iterations
    kAvgIterationsRate = kIsRate | kAvgIterations,
    kInvert = 1U << 31,  // reported as its reciprocal, after the rest
  };

  Counter(double v = 0.0, Flags f = kDefaults)
      : value(v), flags(f) {}                       // NOLINT: implicit, as upstream
  operator double const&() const { return value; }  // NOLINT
  operator double&() { return value; }              // NOLINT

  double value;
  Flags flags;
};

using UserCounters = std::map<std::string, Counter>;

namespace internal {
class ThreadManager;
class Runner;
}  // namespace internal

// One thread's view of one run: the loop, its arguments and what it reports.
class State {
 public:
  struct StateIterator {
    struct __attribute__((unused)) Value {};  // `for (auto _ : state)` draws no warning
    IterationCount remaining;
    State* parent;
    Value operator*() const { return {}; }
    StateIterator& operator++() {
      --remaining;
      return *this;
    }
    bool operator!=(const StateIterator& /*end*/) const {
      if (remaining > 0) [[likely]] {
        return true;
      }
      parent->FinishKeepRunning();
      return false;
    }
  };

  StateIterator begin() {
    StartKeepRunning();
    return {max_iterations, this};
  }
  StateIterator end() { return {0, this}; }

  bool KeepRunning() {
    if (!started_) {
      StartKeepRunning();
    }
    if (done_ < max_iterations) [[likely]] {
      ++done_;
      return true;
    }
    FinishKeepRunning();
    return false;
  }

  std::int64_t range(std::size_t i = 0) const { return args_.at(i); }
  IterationCount iterations() const { return finished_ ? max_iterations : done_; }
  int thread_index() const { return thread_index_; }
  int threads() const { return threads_; }
  void SetItemsProcessed(std::int64_t items) { items_processed_ = items; }
  std::int64_t items_processed() const { return items_processed_; }

  UserCounters counters;
  const IterationCount max_iterations;

 private:
  friend class internal::Runner;
  State(std::vector<std::int64_t> args, IterationCount iterations, int thread_index, int threads,
        internal::ThreadManager* manager);
  void StartKeepRunning();
  void FinishKeepRunning();

  std::vector<std::int64_t> args_;
  int thread_index_;
  int threads_;
  internal::ThreadManager* manager_;
  IterationCount done_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::int64_t items_processed_ = 0;
  double real_start_ = 0.0;
  double cpu_start_ = 0.0;
  double real_seconds_ = 0.0;
  double cpu_seconds_ = 0.0;
};

namespace internal {

using Function = void (*)(State&);

// A family of runs: one function, its argument sets and thread counts.
class Benchmark {
 public:
  Benchmark(const char* name, Function function) : name_(name), function_(function) {}

  Benchmark* Arg(std::int64_t x) {
    args_.push_back({x});
    return this;
  }
  Benchmark* Args(const std::vector<std::int64_t>& xs) {
    args_.push_back(xs);
    return this;
  }
  Benchmark* RangeMultiplier(int multiplier) {
    multiplier_ = multiplier;
    return this;
  }
  // start, every power of the multiplier strictly between, and limit, as upstream.
  Benchmark* Range(std::int64_t start, std::int64_t limit);
  Benchmark* Apply(void (*custom)(Benchmark*)) {
    custom(this);
    return this;
  }
  Benchmark* Threads(int n) {
    threads_.push_back(n);
    return this;
  }
  Benchmark* UseRealTime() {
    use_real_time_ = true;
    return this;
  }
  Benchmark* MinTime(double seconds) {
    min_time_ = seconds;
    return this;
  }

 private:
  friend class Runner;
  std::string name_;
  Function function_;
  std::vector<std::vector<std::int64_t>> args_;
  std::vector<int> threads_;
  int multiplier_ = 8;
  bool use_real_time_ = false;
  double min_time_ = 0.0;
};

Benchmark* RegisterBenchmarkInternal(Benchmark* benchmark);

}  // namespace internal

// Reads and removes the --benchmark_* flags; an unknown --benchmark_* flag ends the program, so a
// script never gets a silently different run from the one it asked for.
void Initialize(int* argc, char** argv);
std::size_t RunSpecifiedBenchmarks();
void Shutdown();
void AddCustomContext(const std::string& key, const std::string& value);

}  // namespace benchmark

#define BENCHMARK_PRIVATE_CONCAT2(a, b) a##b
#define BENCHMARK_PRIVATE_CONCAT(a, b) BENCHMARK_PRIVATE_CONCAT2(a, b)
#define BENCHMARK(fn)                                                                 \
  [[maybe_unused]] static ::benchmark::internal::Benchmark* BENCHMARK_PRIVATE_CONCAT( \
      benchmark_registered_, __LINE__) =                                              \
      ::benchmark::internal::RegisterBenchmarkInternal(                               \
          new ::benchmark::internal::Benchmark(#fn, fn))

#define BENCHMARK_MAIN()                   \
  int main(int argc, char** argv) {        \
    ::benchmark::Initialize(&argc, argv);  \
    ::benchmark::RunSpecifiedBenchmarks(); \
    ::benchmark::Shutdown();               \
    return 0;                              \
  }
