// Calls running at the same time on many threads give the very bits of the same calls made alone:
// the filter keeps nothing between calls and nothing shared, and its floating-point guard works on
// the calling thread's settings only.
#include <Quorvel.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "exactness.hpp"
#include "quorvel_test/bits.hpp"
#include "quorvel_test/random_walk.hpp"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 100;
constexpr int kJobsPerThread = 6;
constexpr int kSeries = 4;  // threads share these read-only inputs, four threads to each
constexpr std::size_t kLength = 2048;

constexpr std::array<std::int32_t, 12> kPeriods = {1,  2,   3, 5,  10,         20,
                                                   50, 200, 0, -7, 1000000000, -2147483647 - 1};
constexpr std::array<std::int32_t, 9> kCounts = {0, 1, 2, 3, 17, 256, 1000, 2048, -5};

std::uint32_t bits_at(const std::vector<float>& v, std::size_t i) {
  return quorvel::test::bits_at(v.data(), i);
}

void set_bits(std::vector<float>& v, std::size_t i, std::uint32_t b) {
  quorvel::test::set_bits(v.data(), i, b);
}

// A fixed random walk with a special value every so often: NaNs with payloads, infinities,
// subnormals and signed zeros travel through the threads too.
std::vector<float> make_series(std::uint32_t seed) {
  constexpr std::array<std::uint32_t, 6> kSpecials = {0x7FC12345U, 0x7F800001U, 0xFF800000U,
                                                      0x00000001U, 0x80000000U, 0x807FFFFFU};
  std::vector<float> s(kLength);
  quorvel::test::Xorshift32 g(seed);
  float level = 100.0f;
  for (std::size_t i = 0; i < kLength; ++i) {
    const std::uint32_t x = g.next();
    level += static_cast<float>(static_cast<int>(x % 201U) - 100) / 64.0f;
    s[i] = level;
    if (x % 97U == 0U) set_bits(s, i, kSpecials[(x >> 8) % kSpecials.size()]);
  }
  return s;
}

struct Job {
  std::int32_t period;
  std::int32_t count;
  bool in_place;
  const std::vector<float>* input;
  std::vector<float> expected;
};

// Fills `out` by one call; an in-place job first copies its input into `out`. Beyond the count,
// `out` keeps a marker, so the comparison also shows that nothing past it is written.
void call(const Job& job, std::vector<float>& out) {
  out.resize(kLength);
  for (std::size_t i = 0; i < kLength; ++i) set_bits(out, i, 0xDEADBEEFU);
  if (job.in_place) {
    out = *job.input;
    Quorvel(out.data(), job.period, job.count, out.data());
  } else {
    Quorvel(job.input->data(), job.period, job.count, out.data());
  }
}

// The thread's floating-point control settings; the sticky flags are left out, since the
// filter's arithmetic may raise them.
struct Environment {
  unsigned mxcsr = 0;
  unsigned x87 = 0;
  bool operator==(const Environment&) const = default;
};

Environment current_environment() {
  Environment e;
#if defined(__x86_64__) || defined(__i386__)
  unsigned csr;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  e.mxcsr = csr & 0xFFC0U;
#endif
#if defined(__i386__)
  std::uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  e.x87 = cw & 0x1F3FU;
#endif
  return e;
}

// A host thread's own settings: every exception unmasked, round toward zero, flush-to-zero and
// denormals-are-zero, and on 32-bit x86 the x87 unit likewise unmasked, at single precision,
// rounding down. Any arithmetic the call does under them instead of the default traps or changes
// bits. The thread itself does no arithmetic between setting and clearing them.
void set_environment(unsigned mxcsr, std::uint16_t x87) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
#if defined(__i386__)
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(x87));
#endif
  static_cast<void>(mxcsr);
  static_cast<void>(x87);
}

constexpr unsigned kHostMxcsr = 0x6000U | 0x8000U | 0x0040U;
constexpr std::uint16_t kHostX87 = 0x0400U;
constexpr unsigned kDefaultMxcsr = quorvel::kMxcsrDefault;
constexpr std::uint16_t kDefaultX87 = 0x037FU;

struct Mismatch {
  int job = -1;
  int round = 0;
  std::size_t index = 0;
  std::uint32_t got = 0;
  std::uint32_t want = 0;
  bool environment = false;
};

std::string describe(int thread, const Mismatch& m, const std::vector<Job>& jobs) {
  const Job& j = jobs[static_cast<std::size_t>(m.job)];
  char text[200];
  if (m.environment) {
    std::snprintf(text, sizeof text,
                  "thread %d, round %d, period %d, count %d: floating-point settings changed",
                  thread, m.round, j.period, j.count);
  } else {
    std::snprintf(text, sizeof text,
                  "thread %d, round %d, period %d, count %d%s: element %zu is 0x%08X, alone 0x%08X",
                  thread, m.round, j.period, j.count, j.in_place ? " (in place)" : "", m.index,
                  m.got, m.want);
  }
  return text;
}

// All threads start together, each calls its jobs round after round and keeps the first
// difference from the single-threaded result. Checking happens on the main thread afterwards.
void run_threads(bool host_environments) {
  std::vector<std::vector<float>> inputs;
  for (int s = 0; s < kSeries; ++s) inputs.push_back(make_series(static_cast<std::uint32_t>(s)));

  std::vector<std::vector<Job>> jobs(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int j = 0; j < kJobsPerThread; ++j) {
      const auto k = static_cast<std::size_t>(t * kJobsPerThread + j);
      Job job{kPeriods[k % kPeriods.size()],
              kCounts[(k * 5 + 1) % kCounts.size()],
              (t + j) % 3 == 0,
              &inputs[static_cast<std::size_t>(t % kSeries)],
              {}};
      call(job, job.expected);
      jobs[static_cast<std::size_t>(t)].push_back(std::move(job));
    }
  }

  std::vector<Mismatch> found(kThreads);
  std::vector<long> calls(kThreads);  // made on the threads, for the docs' figure
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto ti = static_cast<std::size_t>(t);
      std::vector<float> out;
      out.reserve(kLength);
      const bool host = host_environments && t % 2 == 1;
      start.arrive_and_wait();
      if (host) set_environment(kHostMxcsr, kHostX87);
      for (int round = 0; round < kRounds && found[ti].job < 0; ++round) {
        for (int j = 0; j < kJobsPerThread && found[ti].job < 0; ++j) {
          const Job& job = jobs[ti][static_cast<std::size_t>(j)];
          const Environment before = current_environment();
          call(job, out);
          ++calls[ti];
          if (!(current_environment() == before)) {
            found[ti] = {j, round, 0, 0, 0, true};
          }
          for (std::size_t i = 0; i < kLength && found[ti].job < 0; ++i) {
            if (bits_at(out, i) != bits_at(job.expected, i)) {
              found[ti] = {j, round, i, bits_at(out, i), bits_at(job.expected, i), false};
            }
          }
        }
      }
      if (host) set_environment(kDefaultMxcsr, kDefaultX87);
    });
  }
  for (auto& th : threads) th.join();
  long total = 0;
  for (const long n : calls) total += n;
  std::printf("%ld calls on %d threads at once\n", total, kThreads);

  for (int t = 0; t < kThreads; ++t) {
    const Mismatch& m = found[static_cast<std::size_t>(t)];
    EXPECT_LT(m.job, 0) << (m.job < 0 ? std::string()
                                      : describe(t, m, jobs[static_cast<std::size_t>(t)]));
  }
}

}  // namespace

TEST(Concurrency, ManyThreadsGiveTheBitsOfOneThread) { run_threads(false); }

// Half the threads run under a host's own settings (traps, directed rounding, flush-to-zero, and
// the x87 unit changed on 32-bit x86); no thread sees a bit change, and each keeps its settings.
TEST(Concurrency, EachThreadKeepsItsOwnEnvironment) { run_threads(true); }
