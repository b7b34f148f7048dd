// The shim's runner: flags, the iteration-count search, threads, repetitions and the reports.
// The numbers follow upstream's definitions, so that scripts/bench reads either output alike:
//   - a run's iterations are summed over its threads, its real time is the mean of the threads'
//     wall times and its CPU time their sum; real_time and cpu_time in the report are per
//     iteration;
//   - a rate counter is divided by the real time under UseRealTime(), by the CPU time otherwise;
//   - a run is repeated with ten times, or the predicted number of, iterations until it lasts at
//     least the minimum time.
#include "benchmark/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace benchmark {
namespace {

// Parses the --benchmark_ flags, expands the registered benchmarks into one instance per argument
// set and thread count, times those whose names match the filter, and prints or writes the
// results. Registration and Initialize() come before RunSpecifiedBenchmarks(), which reads the
// families and options they leave behind. For each repetition Runner::measure() calls run() with
// growing counts; every thread there has its own State, which meets the others at a shared
// ThreadManager and whose figures are then added to it. The totals become a Report, and an
// instance's finished reports are reduced to aggregates. Instances and reports hold plain
// pointers, so the families must stay registered until the run is over.
constexpr IterationCount kMaxIterations = 1'000'000'000;

struct Options {
  double min_time = 0.5;
  std::string filter = ".";
  int repetitions = 1;
  bool interleave = false;
  std::string format = "console";
  std::string out;
  std::string out_format = "json";
  bool list = false;
};

// Written by Initialize() and read without locking by the code that runs and reports, so it must
// not change once benchmarks are running.
Options options;
std::string executable;
std::vector<std::pair<std::string, std::string>> custom_context;

// The vector is built on the first call, so a registration made from another source file's static
// initialiser still finds it constructed. It owns the benchmarks; the pointers held elsewhere are
// borrowed.
std::vector<std::unique_ptr<internal::Benchmark>>& families() {
  static std::vector<std::unique_ptr<internal::Benchmark>> registered;
  return registered;
}

// The steady clock's epoch is arbitrary, so only the difference of two readings means anything. It
// does not jump when the system time is adjusted.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread alone, so both readings of an interval must be taken on the
// thread being measured.
double thread_cpu_seconds() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
    return 0.0;
  }
  // A FILETIME is a 64-bit count split into two 32-bit halves. The high half is widened before the
  // shift, since shifting a 32-bit value by 32 is undefined. For example, 10,000,000 ticks times
  // 1e-7 give 1 second.
  const auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns units
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

// Being noreturn, it lets parse_bool() end without a return value and lets callers carry on as if
// the input were valid. It also serves for a report file that cannot be written.
[[noreturn]] void usage_error(const char* what, const char* arg) {
  std::fprintf(stderr, "benchmark: %s: %s\n", what, arg);
  std::exit(1);
}

// Upstream's boolean spellings.
bool parse_bool(const char* arg, const char* value) {
  for (const char* yes : {"", "1", "true", "yes", "t", "y"}) {
    if (std::strcmp(value, yes) == 0) return true;
  }
  for (const char* no : {"0", "false", "no", "f", "n"}) {
    if (std::strcmp(value, no) == 0) return false;
  }
  usage_error("not a boolean", arg);
}

// Accepts a plain number or one followed by a single "s", so "2" and "2s" both give 2.0 while
// "2ms" is refused. The test is written !(seconds > 0.0) so that NaN is refused along with zero
// and negatives.
double parse_seconds(const char* arg, const char* value) {
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  if (end == value || (*end != '\0' && std::strcmp(end, "s") != 0) || !(seconds > 0.0)) {
    usage_error("not a positive number of seconds", arg);
  }
  return seconds;
}

// The upper bound keeps the cast to int in range and also catches overflow, where strtol returns
// LONG_MAX or LONG_MIN.
int parse_count(const char* arg, const char* value) {
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || n < 1 || n > 1'000'000)
    usage_error("not a positive count", arg);
  return static_cast<int>(n);
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Seventeen significant digits are enough for a reader to recover exactly the same finite double.
std::string json_number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

namespace internal {

// Holds a run's threads together at the start and end of the timed loop and sums their results.
class ThreadManager {
 public:
  explicit ThreadManager(int threads) : threads_(threads) {}

  // Blocks until threads_ threads have called it, then releases them together and is ready for
  // another round. Each thread must therefore make the same number of calls, or the others wait
  // forever. With one thread the caller is itself the last to arrive and returns at once.
  void barrier() {
    std::unique_lock<std::mutex> lock(mutex_);
    const long generation = generation_;
    if (++waiting_ == threads_) {
      waiting_ = 0;
      ++generation_;
      woken_.notify_all();
    } else {
      // Waiting for the generation to change, not for waiting_ to reach zero, copes with spurious
      // wakeups and with a fast thread entering the next round and raising waiting_ again before a
      // slow one has woken.
      woken_.wait(lock, [&] { return generation_ != generation; });
    }
  }

  // Sums over the threads. run() later turns real_seconds into a mean in its own copy; the other
  // fields stay sums.
  struct Totals {
    IterationCount iterations = 0;
    double real_seconds = 0.0;
    double cpu_seconds = 0.0;
    std::int64_t items = 0;
    UserCounters counters;
  };

  void add(IterationCount iterations, double real_seconds, double cpu_seconds, std::int64_t items,
           const UserCounters& counters) {
    const std::lock_guard<std::mutex> lock(mutex_);
    totals_.iterations += iterations;
    totals_.real_seconds += real_seconds;
    totals_.cpu_seconds += cpu_seconds;
    totals_.items += items;
    for (const auto& [name, counter] : counters) {
      // Same-named counters are added up by value, and the flags are those of the thread that got
      // here first. Four threads that each report 10 give 40, which kAvgThreads later brings back
      // to 10.
      auto [it, fresh] = totals_.counters.emplace(name, counter);
      if (!fresh) it->second.value += counter.value;
    }
  }

  // Reads without the lock, so call it only after the threads that use add() have been joined.
  Totals totals() const { return totals_; }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  const int threads_;
  int waiting_ = 0;
  long generation_ = 0;
  Totals totals_;
};

// One runnable combination of a family, an argument set and a thread count. The family pointer is
// borrowed from families().
struct Instance {
  Benchmark* family;
  int family_index;
  int instance_index;
  std::vector<std::int64_t> args;
  int threads;
  std::string name;
};

// The result of one repetition or, with aggregate set, one statistic over all repetitions of an
// instance. The instance pointer refers to an element of the vector in RunSpecifiedBenchmarks(),
// which must neither move nor be destroyed while reports exist.
struct Report {
  const Instance* instance = nullptr;
  bool aggregate = false;
  std::string aggregate_name;
  int repetition_index = 0;
  IterationCount iterations = 0;
  double real_time = 0.0;  // ns per iteration
  double cpu_time = 0.0;
  std::map<std::string, double> counters;
};

class Runner {
 public:
  static std::vector<Instance> instances(const std::regex& filter) {
    std::vector<Instance> all;
    int family_index = 0;
    for (const auto& family : families()) {
      std::vector<std::vector<std::int64_t>> arg_sets = family->args_;
      // A family without arguments still needs one pass of the loop below, so it gets a single
      // empty argument set. The default thread count of 1 is added for the same reason but kept
      // out of the name.
      if (arg_sets.empty()) arg_sets.emplace_back();
      std::vector<int> thread_counts = family->threads_;
      const bool named_threads = !thread_counts.empty();
      if (!named_threads) thread_counts.push_back(1);
      int instance_index = 0;
      bool any = false;
      for (const auto& args : arg_sets) {
        for (const int threads : thread_counts) {
          std::string name = family->name_;
          for (const std::int64_t a : args) name += "/" + std::to_string(a);
          if (family->min_time_ > 0.0) name += "/min_time:" + json_number(family->min_time_);
          if (family->use_real_time_) name += "/real_time";
          if (named_threads) name += "/threads:" + std::to_string(threads);
          // The search matches anywhere in the full name, suffixes included, so a filter needs ^
          // and $ to select exactly one. A complete name can look like
          // name/8/min_time:0.5/real_time/threads:4. Skipped instances use up no index, and a
          // family with none selected uses up no family index.
          if (!std::regex_search(name, filter)) continue;
          all.push_back({family.get(), family_index, instance_index++, args, threads, name});
          any = true;
        }
      }
      if (any) ++family_index;
    }
    return all;
  }

  // Upstream's search: grow the iteration count until one run lasts the minimum time.
  static Report measure(const Instance& instance, int repetition_index) {
    const Benchmark& family = *instance.family;
    const double min_time = family.min_time_ > 0.0 ? family.min_time_ : options.min_time;
    IterationCount iterations = 1;
    for (;;) {
      // Each repetition starts its search afresh at one iteration, and only the last, long enough
      // run is reported. The count is per thread: with 4 threads, a final count of 1000 is
      // reported as 4000 iterations.
      const ThreadManager::Totals t = run(instance, iterations);
      const double seconds = family.use_real_time_ ? t.real_seconds : t.cpu_seconds;
      // The cap ends the search for a body too quick to reach the minimum time, or one whose
      // measured time stays at zero.
      if (seconds >= min_time || iterations >= kMaxIterations) {
        return report(instance, repetition_index, t, seconds);
      }
      // Aims 40% past the minimum so that the next run is likely to be the last. With a minimum of
      // 0.5 s, 1000 iterations in 0.2 s give a factor of 0.7 / 0.2 = 3.5, so about 3500 come next.
      // The 1e-9 floor avoids dividing by zero.
      double multiplier = min_time * 1.4 / std::max(seconds, 1e-9);
      // A run of at most a tenth of the minimum is too short to predict from, so the count just
      // grows tenfold: 1000 iterations in 0.02 s lead to 10000.
      if (seconds / min_time <= 0.1) multiplier = 10.0;
      // Adding at least one iteration keeps the search moving where truncation would stall it: one
      // iteration times 1.4 would be cut back to 1, but the maximum makes it 2.
      const double next = std::max(multiplier * static_cast<double>(iterations),
                                   static_cast<double>(iterations) + 1.0);
      // The limit is applied while the value is still a double, so the conversion to an integer
      // cannot overflow.
      iterations = static_cast<IterationCount>(std::min(next, static_cast<double>(kMaxIterations)));
    }
  }

  static std::vector<Report> aggregates(const std::vector<Report>& runs);

 private:
  static ThreadManager::Totals run(const Instance& instance, IterationCount iterations) {
    ThreadManager manager(instance.threads);
    // Runs once on each thread. The State is local to the call, so the threads share only the
    // instance and the manager, and results are added after the benchmark function has returned.
    const auto body = [&](int index) {
      State state(instance.args, iterations, index, instance.threads, &manager);
      instance.family->function_(state);
      manager.add(state.iterations(), state.real_seconds_, state.cpu_seconds_,
                  state.items_processed_, state.counters);
    };
    std::vector<std::thread> others;
    // The calling thread takes index 0, so a single-threaded benchmark starts no thread. The
    // others must be running before body(0), which would otherwise wait at the barrier for them,
    // and must be joined before the totals are read.
    for (int i = 1; i < instance.threads; ++i) others.emplace_back(body, i);
    body(0);
    for (std::thread& t : others) t.join();
    ThreadManager::Totals totals = manager.totals();
    totals.real_seconds /= instance.threads;
    return totals;
  }

  // Here seconds is the time the search judged, mean wall time or summed CPU time, and is the
  // divisor for rates.
  static Report report(const Instance& instance, int repetition_index,
                       const ThreadManager::Totals& t, double seconds) {
    Report r;
    r.instance = &instance;
    r.repetition_index = repetition_index;
    r.iterations = t.iterations;
    const auto n = static_cast<double>(t.iterations);
    // Mean wall time over summed iterations gives the time per iteration of the whole group. If 4
    // threads each do 1000 iterations in 2 ms, this is 0.002 / 4000, or 500 ns; with every thread
    // busy throughout, the CPU time is 0.008 / 4000, or 2000 ns.
    r.real_time = t.real_seconds / n * 1e9;
    r.cpu_time = t.cpu_seconds / n * 1e9;
    UserCounters counters = t.counters;
    if (t.items > 0)
      counters["items_per_second"] = Counter(static_cast<double>(t.items), Counter::kIsRate);
    for (const auto& [name, c] : counters) {
      double v = c.value;
      // Flags combine, so each one adjusts the result of those before it, and the inversion has to
      // come last to apply to the finished value. A value of 64 that is both iteration-invariant
      // and a rate, over 1000 iterations in 0.5 s, becomes 64 / 0.5 * 1000 = 128000 per second.
      if (c.flags & Counter::kIsRate) v /= seconds;
      if (c.flags & Counter::kAvgThreads) v /= instance.threads;
      if (c.flags & Counter::kIsIterationInvariant) v *= n;
      if (c.flags & Counter::kAvgIterations) v /= n;
      if (c.flags & Counter::kInvert) v = 1.0 / v;
      r.counters[name] = v;
    }
    return r;
  }
};

// Mean, median, standard deviation and coefficient of variation over the repetitions.
std::vector<Report> Runner::aggregates(const std::vector<Report>& runs) {
  // Applies one statistic to both times and to every counter. The argument "of" takes a function
  // that picks a field from a report. Counter names come from the first run and are looked up with
  // at(), which throws if a later run lacks one, so all repetitions must report the same names.
  // The iterations field holds the number of runs here.
  const auto statistic = [&](const std::string& name, auto of) {
    Report a;
    a.instance = runs.front().instance;
    a.aggregate = true;
    a.aggregate_name = name;
    a.iterations = static_cast<IterationCount>(runs.size());
    a.real_time = of([](const Report& r) { return r.real_time; });
    a.cpu_time = of([](const Report& r) { return r.cpu_time; });
    for (const auto& entry : runs.front().counters) {
      const std::string& key = entry.first;
      a.counters[key] = of([&](const Report& r) { return r.counters.at(key); });
    }
    return a;
  };
  const auto values = [&](auto field) {
    std::vector<double> v;
    for (const Report& r : runs) v.push_back(field(r));
    return v;
  };
  const auto mean = [&](auto field) {
    double sum = 0.0;
    for (const double x : values(field)) sum += x;
    return sum / static_cast<double>(runs.size());
  };
  const auto median = [&](auto field) {
    std::vector<double> v = values(field);
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    // With an even number of runs the two middle values are averaged: 10, 12, 14 and 20 give 13.
    return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2.0;
  };
  const auto stddev = [&](auto field) {
    const double m = mean(field);
    double sum = 0.0;
    for (const double x : values(field)) sum += (x - m) * (x - m);
    // The sample form divides by one less than the number of runs, so at least two are needed;
    // RunSpecifiedBenchmarks() ensures that. For 10, 12 and 14 the squares sum to 8, the deviation
    // is sqrt(8 / 2) = 2 and the coefficient of variation 2 / 12, about 0.167.
    return std::sqrt(sum / static_cast<double>(runs.size() - 1));
  };
  return {statistic("mean", mean), statistic("median", median), statistic("stddev", stddev),
          statistic("cv", [&](auto field) { return stddev(field) / mean(field); })};
}

// Adds start, the powers of multiplier_ strictly between start and limit, then limit, without
// repeating an end. Range(1, 100) with a multiplier of 8 gives 1, 8, 64 and 100.
Benchmark* Benchmark::Range(std::int64_t start, std::int64_t limit) {
  args_.push_back({start});
  for (std::int64_t p = 1; p < limit; p *= multiplier_) {
    if (p > start) args_.push_back({p});
  }
  if (limit != start) args_.push_back({limit});
  return this;
}

// Takes ownership of the pointer, which must come from new and must not be deleted by the caller.
// It stays valid until Shutdown().
Benchmark* RegisterBenchmarkInternal(Benchmark* benchmark) {
  families().emplace_back(benchmark);
  return benchmark;
}

}  // namespace internal

State::State(std::vector<std::int64_t> args, IterationCount iterations, int thread_index,
             int threads, internal::ThreadManager* manager)
    : max_iterations(iterations),
      args_(std::move(args)),
      thread_index_(thread_index),
      threads_(threads),
      manager_(manager) {}

void State::StartKeepRunning() {
  started_ = true;
  // The clocks are read after the barrier, so time spent waiting for the other threads to start is
  // not measured.
  manager_->barrier();
  real_start_ = wall_seconds();
  cpu_start_ = thread_cpu_seconds();
}

void State::FinishKeepRunning() {
  // The clocks are read in the reverse order of the start, so the CPU interval lies inside the
  // wall interval. Both come before the barrier, or a fast thread would be charged for waiting on
  // the slow ones.
  cpu_seconds_ = thread_cpu_seconds() - cpu_start_;
  real_seconds_ = wall_seconds() - real_start_;
  finished_ = true;
  manager_->barrier();
}

// Consumes the flags it knows and moves the other arguments down, so the program can parse what is
// left. For example, {prog, --benchmark_repetitions=3, x} becomes {prog, x} with an argc of 2.
void Initialize(int* argc, char** argv) {
  executable = *argc > 0 ? argv[0] : "";
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = argv[i];
    const char* eq = std::strchr(arg, '=');
    // Splits at the first equals sign, so later ones belong to the value: --benchmark_filter=a=b
    // sets the filter to "a=b".
    const std::string key = eq ? std::string(arg, eq) : std::string(arg);
    const char* value = eq ? eq + 1 : "";
    if (key == "--benchmark_min_time") {
      options.min_time = parse_seconds(arg, value);
    } else if (key == "--benchmark_filter") {
      options.filter = value;
    } else if (key == "--benchmark_repetitions") {
      options.repetitions = parse_count(arg, value);
    } else if (key == "--benchmark_enable_random_interleaving") {
      options.interleave = parse_bool(arg, value);
    } else if (key == "--benchmark_format") {
      if (std::strcmp(value, "console") != 0 && std::strcmp(value, "json") != 0)
        usage_error("unsupported format", arg);
      options.format = value;
    } else if (key == "--benchmark_out") {
      options.out = value;
    } else if (key == "--benchmark_out_format") {
      if (std::strcmp(value, "json") != 0) usage_error("unsupported format", arg);
      options.out_format = value;
    } else if (key == "--benchmark_list_tests") {
      options.list = parse_bool(arg, value);
    } else if (key.rfind("--benchmark_", 0) == 0) {
      usage_error("flag not supported by this shim", arg);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  // Restores the null pointer that ends argv, now directly after the last argument kept.
  argv[kept] = nullptr;
}

void AddCustomContext(const std::string& key, const std::string& value) {
  custom_context.emplace_back(key, value);
}

namespace {

std::string context_json() {
  char date[32] = "";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* utc = std::gmtime(&now))
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S+00:00", utc);
  char host[256] = "";
#if defined(_WIN32)
  DWORD size = sizeof host;
  if (!GetComputerNameA(host, &size)) host[0] = '\0';
#else
  // One byte less than the buffer is offered, so the zero-initialised last byte still terminates a
  // name that was cut short.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
#endif
  std::string s = "  \"context\": {\n";
  s += "    \"date\": " + json_string(date) + ",\n";
  s += "    \"host_name\": " + json_string(host) + ",\n";
  s += "    \"executable\": " + json_string(executable) + ",\n";
  s += "    \"num_cpus\": " + std::to_string(std::thread::hardware_concurrency()) + ",\n";
  s += "    \"caches\": [],\n    \"load_avg\": [],\n";
#if defined(NDEBUG)
  s += "    \"library_build_type\": \"release\",\n";
#else
  s += "    \"library_build_type\": \"debug\",\n";
#endif
  s += "    \"benchmark_library\": \"bench/shim\"";
  for (const auto& [key, value] : custom_context)
    s += ",\n    " + json_string(key) + ": " + json_string(value);
  return s + "\n  }";
}

std::string report_json(const internal::Report& r) {
  const internal::Instance& in = *r.instance;
  std::string s = "    {\n";
  // Each field ends in a comma and a newline, which lets fields be added conditionally in any
  // place; the surplus pair after the last one is removed at the end.
  const auto field = [&](const char* key, const std::string& value) {
    s += std::string("      \"") + key + "\": " + value + ",\n";
  };
  field("name", json_string(r.aggregate ? in.name + "_" + r.aggregate_name : in.name));
  field("family_index", std::to_string(in.family_index));
  field("per_family_instance_index", std::to_string(in.instance_index));
  field("run_name", json_string(in.name));
  field("run_type", r.aggregate ? "\"aggregate\"" : "\"iteration\"");
  field("repetitions", std::to_string(options.repetitions));
  if (!r.aggregate) field("repetition_index", std::to_string(r.repetition_index));
  field("threads", std::to_string(in.threads));
  if (r.aggregate) {
    field("aggregate_name", json_string(r.aggregate_name));
    field("aggregate_unit", r.aggregate_name == "cv" ? "\"percentage\"" : "\"time\"");
  }
  field("iterations", std::to_string(r.iterations));
  field("real_time", json_number(r.real_time));
  field("cpu_time", json_number(r.cpu_time));
  field("time_unit", "\"ns\"");
  for (const auto& [key, value] : r.counters)
    s += "      " + json_string(key) + ": " + json_number(value) + ",\n";
  // Drops both the comma and the newline after it; the return below puts the newline back.
  s.erase(s.size() - 2);  // the last comma
  return s + "\n    }";
}

void print_console(const internal::Report& r) {
  const internal::Instance& in = *r.instance;
  const std::string name = r.aggregate ? in.name + "_" + r.aggregate_name : in.name;
  std::printf("%-50s %13.4g ns %13.4g ns %12lld", name.c_str(), r.real_time, r.cpu_time,
              static_cast<long long>(r.iterations));
  for (const auto& [key, value] : r.counters) std::printf(" %s=%.6g", key.c_str(), value);
  std::printf("\n");
  // Shows each line as soon as its run is finished, even when stdout is a pipe and thus usually
  // buffered in blocks.
  std::fflush(stdout);
}

}  // namespace

// Returns the number of instances selected, not the number of runs. With the list option it prints
// their names and times nothing.
std::size_t RunSpecifiedBenchmarks() {
  std::regex filter;
  try {
    filter = std::regex(options.filter);
  } catch (const std::regex_error&) {
    usage_error("not a regular expression", options.filter.c_str());
  }
  const std::vector<internal::Instance> instances = internal::Runner::instances(filter);
  if (options.list) {
    for (const auto& in : instances) std::printf("%s\n", in.name.c_str());
    return instances.size();
  }
  // Every repetition of every instance, shuffled when interleaving: the noise of a shared machine
  // then spreads over all of them instead of landing on one.
  std::vector<std::pair<std::size_t, int>> order;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    for (int k = 0; k < options.repetitions; ++k) order.emplace_back(i, k);
  }
  if (options.interleave) {
    // Seeded afresh on each start, so the order differs from one invocation to the next.
    std::mt19937 shuffle(std::random_device{}());
    std::shuffle(order.begin(), order.end(), shuffle);
  }
  const bool console = options.format == "console";
  if (console) {
    std::printf("Running %s (bench/shim)\n", executable.c_str());
    for (const auto& [key, value] : custom_context)
      std::printf("%s: %s\n", key.c_str(), value.c_str());
    std::printf("%-50s %16s %16s %12s %s\n", "Benchmark", "Time", "CPU", "Iterations",
                "UserCounters...");
  }
  std::vector<std::vector<internal::Report>> runs(instances.size());
  std::vector<internal::Report> reports;
  for (const auto& [index, repetition] : order) {
    internal::Report r = internal::Runner::measure(instances[index], repetition);
    if (console) print_console(r);
    reports.push_back(r);
    runs[index].push_back(r);
    // Counting finished runs, not testing the repetition index, finds the right moment even when
    // shuffling makes the highest index finish early. A single repetition gets no aggregates, as
    // its deviation would divide by zero.
    if (options.repetitions > 1 && static_cast<int>(runs[index].size()) == options.repetitions) {
      for (const internal::Report& a : internal::Runner::aggregates(runs[index])) {
        if (console) print_console(a);
        reports.push_back(a);
      }
    }
  }
  std::string json = "{\n" + context_json() + ",\n  \"benchmarks\": [\n";
  for (std::size_t i = 0; i < reports.size(); ++i)
    json += report_json(reports[i]) + (i + 1 < reports.size() ? ",\n" : "\n");
  json += "  ]\n}\n";
  // With the console format the table has already gone to stdout, so the JSON is kept out of it
  // and goes only to the output file, if one is named.
  if (!console) std::fputs(json.c_str(), stdout);
  if (!options.out.empty()) {
    std::FILE* f = std::fopen(options.out.c_str(), "w");
    // The result of fclose counts too, because buffered data may only reach the disk, and fail to,
    // at that point.
    if (f == nullptr || std::fputs(json.c_str(), f) < 0 || std::fclose(f) != 0) {
      usage_error("cannot write", options.out.c_str());
    }
  }
  return instances.size();
}

// Destroys all registered benchmarks, so pointers returned at registration are dangling
// afterwards.
void Shutdown() { families().clear(); }

}  // namespace benchmark
