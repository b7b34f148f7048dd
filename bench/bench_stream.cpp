// What a live series costs with the stream library, against the recursion's serial path (the
// chain bound) and against what a user does without it: filter the whole history again for every
// new value. Every repetition times every case once, in an order that rotates from one repetition
// to the next; each ratio is formed within a repetition, and the report gives the median ratio
// over the repetitions with its range.
//
//   bench_stream [--quick] [--repetitions N]
//
// Cases, in ns per value (per stream and tick for the bank):
//   push_one      quorvel_stream_push of one value, called once per value of a series
//   bank_5000     quorvel_stream_bank_push of one value to each of 5,000 streams
//   push_long     one quorvel_stream_push of 10^6 values
//   quorvel_long  one Quorvel call on the same 10^6 values
//   chain_bound   the serial path alone, over 10^5 values
//   chain_read_mxcsr  the same with the SSE control register read and checked per value (x86)
//   refilter_N    Quorvel over a history of N values for every new value
#include <Quorvel.h>
#include <QuorvelStream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "quorvel_test/literal.hpp"
#include "quorvel_test/random_walk.hpp"
#include "yardsticks.hpp"

namespace {

using quorvel::bench::Clock;
using quorvel::bench::nanoseconds;
using quorvel::bench::opaque;

struct Case {
  std::string name;
  double per;  // values the timed work covers, so ns / per is ns per value
  std::function<void()> work;
  std::vector<double> ns_per_value;
  // Run untimed just before the work: the cases of one ratio start from the same caches, not
  // from whatever the case before them in the rotation left there.
  std::function<void()> warm = {};
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int repetitions = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
      repetitions = 3;
    } else if (a == "--repetitions" && i + 1 < argc) {
      repetitions = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_stream [--quick] [--repetitions N]\n");
      return 2;
    }
  }
  const std::int32_t period = opaque(20);
  const quorvel::test::Coefficients coefficients = quorvel::test::platform_coefficients(period);
  quorvel::bench::weights = {coefficients.feedback1, coefficients.feedback2, coefficients.gain / 2};

  const std::int32_t one_count = quick ? 10'000 : 100'000;
  const std::int32_t long_count = quick ? 100'000 : 1'000'000;
  const std::int32_t banks = 5'000;
  const std::int32_t ticks = quick ? 20 : 200;
  const std::vector<float> series =
      quorvel::test::random_walk(static_cast<std::size_t>(long_count), 7);
  std::vector<float> output(series.size());

  quorvel_stream stream;
  std::vector<std::int32_t> periods(banks);
  for (std::int32_t i = 0; i < banks; ++i) {
    periods[static_cast<std::size_t>(i)] = 5 + i % 196;
  }
  std::vector<std::uint64_t> bank_memory((quorvel_stream_bank_size(banks) + 7) / 8);
  auto* bank = reinterpret_cast<quorvel_stream_bank*>(bank_memory.data());
  const std::vector<float> tick_values =
      quorvel::test::random_walk(static_cast<std::size_t>(banks) * 2, 9);
  std::vector<float> tick_output(static_cast<std::size_t>(banks));

  // The first n values read and their outputs written, as a caller that has just filled them.
  const auto touch = [&](std::int32_t n) {
    return [&, n] {
      std::memcpy(output.data(), series.data(), static_cast<std::size_t>(n) * sizeof(float));
      opaque(output.data());
    };
  };
  std::vector<Case> cases;
  cases.push_back({"push_one",
                   static_cast<double>(one_count),
                   [&] {
                     quorvel_stream_init(&stream, period);
                     const float* in = opaque(series.data());
                     float* out = output.data();
                     for (std::int32_t i = 0; i < one_count; ++i) {
                       quorvel_stream_push(&stream, in + i, 1, out + i);
                     }
                   },
                   {},
                   touch(one_count)});
  cases.push_back({"chain_bound",
                   static_cast<double>(one_count),
                   [&] {
                     quorvel::bench::chain_bound(opaque(series.data()), period, one_count,
                                                 output.data());
                   },
                   {},
                   touch(one_count)});
#if defined(__x86_64__) || defined(__i386__)
  cases.push_back({"chain_read_mxcsr",
                   static_cast<double>(one_count),
                   [&] {
                     quorvel::bench::chain_bound_read_control(opaque(series.data()), period,
                                                              one_count, output.data());
                   },
                   {},
                   touch(one_count)});
#endif
  cases.push_back({"bank_5000",
                   static_cast<double>(banks) * ticks,
                   [&] {
                     quorvel_stream_bank_init(bank, bank_memory.size() * 8, banks, periods.data());
                     for (std::int32_t t = 0; t < ticks; ++t) {
                       quorvel_stream_bank_push(bank, opaque(tick_values.data()) + (t % 2) * banks,
                                                tick_output.data());
                     }
                   },
                   {}});
  cases.push_back({"push_long",
                   static_cast<double>(long_count),
                   [&] {
                     quorvel_stream_init(&stream, period);
                     quorvel_stream_push(&stream, opaque(series.data()), long_count, output.data());
                   },
                   {},
                   touch(long_count)});
  cases.push_back({"quorvel_long",
                   static_cast<double>(long_count),
                   [&] { Quorvel(opaque(series.data()), period, long_count, output.data()); },
                   {},
                   touch(long_count)});
  for (const std::int32_t history : {10'000, 100'000}) {
    const std::int32_t calls = quick ? 5 : 50;
    cases.push_back({"refilter_" + std::to_string(history),
                     static_cast<double>(calls),
                     [&, history, calls] {
                       for (std::int32_t k = 0; k < calls; ++k) {
                         Quorvel(opaque(series.data()) + k, period, history, output.data());
                       }
                     },
                     {}});
  }

  struct Ratio {
    const char* name;
    const char* numerator;
    const char* denominator;
    const char* goal;
    std::vector<double> values;
  };
  std::vector<Ratio> ratios = {
      {"push of one value / chain bound per element", "push_one", "chain_bound", "<= 2", {}},
#if defined(__x86_64__) || defined(__i386__)
      {"chain bound with an MXCSR read / chain bound", "chain_read_mxcsr", "chain_bound",
       "(the read)", {}},
      {"push of one value / chain bound with an MXCSR read", "push_one", "chain_read_mxcsr",
       "(the push)", {}},
#endif
      {"bank of 5,000, per stream and tick / chain bound",
       "bank_5000",
       "chain_bound",
       "<= 0.35",
       {}},
      {"one push of 10^6 / a Quorvel call on them", "push_long", "quorvel_long", "<= 1.05", {}},
      {"refilter 10^4 history per tick / push of one",
       "refilter_10000",
       "push_one",
       "(baseline)",
       {}},
      {"refilter 10^5 history per tick / push of one",
       "refilter_100000",
       "push_one",
       "(baseline)",
       {}},
  };
  const auto find = [&](const char* name) -> Case& {
    return *std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; });
  };

  for (Case& c : cases) {
    c.work();  // warm caches and pages
  }
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      Case& c = cases[(k + static_cast<std::size_t>(r)) % cases.size()];
      if (c.warm) {
        c.warm();
      }
      const auto start = Clock::now();
      c.work();
      c.ns_per_value.push_back(static_cast<double>(nanoseconds(Clock::now() - start)) / c.per);
    }
    for (Ratio& q : ratios) {
      q.values.push_back(find(q.numerator).ns_per_value.back() /
                         find(q.denominator).ns_per_value.back());
    }
  }

  std::printf("period %d, %d repetitions; median and range over the repetitions\n\n", period,
              repetitions);
  std::printf("%-16s %12s %22s\n", "case", "ns/value", "range");
  for (const Case& c : cases) {
    const auto [lo, hi] = std::minmax_element(c.ns_per_value.begin(), c.ns_per_value.end());
    std::printf("%-16s %12.3f %10.3f - %9.3f\n", c.name.c_str(), median(c.ns_per_value), *lo, *hi);
  }
  std::printf("\n%-50s %9s %21s %11s\n", "ratio (formed within each repetition)", "median", "range",
              "goal");
  for (const Ratio& q : ratios) {
    const auto [lo, hi] = std::minmax_element(q.values.begin(), q.values.end());
    std::printf("%-50s %9.3f %10.3f - %8.3f %11s\n", q.name, median(q.values), *lo, *hi, q.goal);
  }
  return 0;
}
