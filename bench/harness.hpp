// The benchmark's timing, the same on every platform: fixed numbers of calls (nothing calibrates
// itself, so two runs time the same work), wall-clock time of a whole batch, threads released
// together, and a JSON report of every repetition. Choosing the fastest repetition and forming the
// ratios is left to bench/plot.py.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_test/loader.hpp"

namespace quorvel::bench {

using Clock = std::chrono::steady_clock;

// A value the optimiser must treat as unknown: nothing is folded into the timed code, and no
// volatile access is left inside it.
template <typename T>
T opaque(T v) {
  __asm__ volatile("" : "+r"(v));
  return v;
}

// The signature of the export; the yardsticks share it, so every case is timed as one call.
using Filter = quorvel::test::FilterFunction;

struct Work {
  Filter filter;
  const float* input;
  float* output;
  std::int32_t period;
  std::int32_t count;
  std::int64_t calls;
};

inline void run(const Work& w) {
  const Filter f = opaque(w.filter);
  for (std::int64_t k = 0; k < w.calls; ++k) {
    f(w.input, w.period, w.count, w.output);
  }
}

inline std::int64_t nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

inline std::int64_t time_batch(const Work& w) {
  const auto start = Clock::now();
  run(w);
  return nanoseconds(Clock::now() - start);
}

// One batch on each of work.size() threads. The threads are created first and released together:
// each one checks in, then spins until all have, so none waits for the scheduler to wake it. (A
// blocking std::latch hangs now and then in the mingw-w64 build under Wine.) The time runs from the
// first thread's start to the last thread's end, so a late start counts against the figure.
inline std::int64_t time_threads(const std::vector<Work>& work) {
  const auto n = work.size();
  std::vector<Clock::time_point> start(n);
  std::vector<Clock::time_point> end(n);
  std::atomic<std::size_t> arrived{0};
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      arrived.fetch_add(1);
      while (arrived.load() < n) {
        std::this_thread::yield();
      }
      start[t] = Clock::now();
      run(work[t]);
      end[t] = Clock::now();
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  return nanoseconds(*std::max_element(end.begin(), end.end()) -
                     *std::min_element(start.begin(), start.end()));
}

// One line of the report: what was called, how often per repetition, and each repetition's time.
struct Row {
  std::string name;
  std::int32_t count = 0;
  int threads = 1;
  std::int64_t calls = 0;
  std::vector<std::int64_t> ns;
};

inline std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      q += esc;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

// context: key and value pairs, values already JSON.
inline bool write_json(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& context,
                       const std::vector<Row>& rows) {
  std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  std::fprintf(f, "{\n  \"context\": {");
  for (std::size_t i = 0; i < context.size(); ++i) {
    std::fprintf(f, "%s\n    %s: %s", i == 0 ? "" : ",", quoted(context[i].first).c_str(),
                 context[i].second.c_str());
  }
  std::fprintf(f, "\n  },\n  \"rows\": [");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::fprintf(f,
                 "%s\n    {\"name\": %s, \"count\": %ld, \"threads\": %d, \"calls\": %lld, "
                 "\"ns\": [",
                 i == 0 ? "" : ",", quoted(r.name).c_str(), static_cast<long>(r.count), r.threads,
                 static_cast<long long>(r.calls));
    for (std::size_t k = 0; k < r.ns.size(); ++k) {
      std::fprintf(f, "%s%lld", k == 0 ? "" : ", ", static_cast<long long>(r.ns[k]));
    }
    std::fprintf(f, "]}");
  }
  std::fprintf(f, "\n  ]\n}\n");
  const bool ok = std::ferror(f) == 0;
  return (f == stdout ? std::fflush(f) == 0 : std::fclose(f) == 0) && ok;
}

}  // namespace quorvel::bench
