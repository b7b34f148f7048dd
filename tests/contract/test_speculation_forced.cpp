// The filter's source built with its test hooks: the test chooses when to speculate and how long
// chains warm up, and watches every repair. Short series then reach the cases a long one meets
// only by chance: a repair that covers its whole segment, one that coincides exactly at the
// segment's end, one that finds the chain already exact, at every count around the boundaries.
#include <Quorvel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "long_series.hpp"
#include "speculation.hpp"

namespace {

struct Forced {
  bool on = false;
  bool wide = false;  // granted only where the CPU has the wider registers
  bool zmm = false;   // with wide: AVX-512's 512-bit registers instead of AVX2's
  std::int32_t warmup = 0;
  std::int32_t registers = 4;  // 4: all the back end has (3 on 32-bit x86)
  bool streamed = false;       // granted only to the back ends that can write past the caches
};
Forced forced;

struct Seen {
  quorvel::detail::Plan chosen{};  // the library's own plan for the last call
  int repairs = 0;
  int whole_segment = 0;   // no coincidence before the segment's end
  int at_segment_end = 0;  // coincided on the segment's last output
  int already_exact = 0;   // the chain's state was the true one on entry
  int in_call = 0;         // repairs in the current call: one fewer than its chains
  int most_in_a_call = 0;
  std::int64_t streamed_lines = 0;  // whole lines of the segments written past the caches
  std::int32_t segment = 0;         // the last repair's segment
  void clear() { *this = Seen{}; }
};
Seen seen;

}  // namespace

namespace quorvel::detail::hooks {
Plan plan(std::int32_t, std::int32_t, Plan chosen) {
  seen.in_call = 0;
  seen.chosen = chosen;
  return forced.on
             ? Plan{true, forced.wide, forced.warmup, forced.zmm, forced.registers, forced.streamed}
             : chosen;
}
void repaired(std::int32_t begin, std::int32_t stop, std::int32_t end, bool coincided) {
  ++seen.repairs;
  seen.most_in_a_call = std::max(seen.most_in_a_call, ++seen.in_call);
  seen.whole_segment += stop == end && !coincided;
  seen.at_segment_end += stop == end && coincided && stop > begin;
  seen.already_exact += stop == begin && coincided;
  seen.segment = end - begin;
}
void streamed(std::int32_t lines) { seen.streamed_lines += lines; }
}  // namespace quorvel::detail::hooks

namespace {

using quorvel::long_series::same_as_serial;
using quorvel::long_series::serial;

// Each back end of the chains, forced: its registers, and its chains, which the repairs of a call
// count (one fewer than the chains). One that the CPU lacks is skipped, with the reason.
struct Backend {
  const char* name;
  bool wide;
  bool zmm;
  std::int32_t chains;
  const char* cpu_feature;  // what it needs, or nullptr
  bool (*cpu_has)();        // whether this CPU (and its OS) has it, as the compiler's runtime says
  bool streams;             // whether it writes long series' lines past the caches
};

#if (defined(__x86_64__) && !defined(_WIN32)) || defined(__i386__)
bool has_avx2() { return __builtin_cpu_supports("avx2") != 0; }
#endif
#if defined(__x86_64__) && !defined(_WIN32)
bool has_avx512f() { return __builtin_cpu_supports("avx512f") != 0; }
#endif

// The most chains of any back end (AVX-512's four registers), which the tables' lengths allow for.
constexpr std::int32_t kMostChains = 32;

const Backend kBackends[] = {
    {"sse2_or_wasm", false, false, 0, nullptr, nullptr, false},
#if defined(__x86_64__) && !defined(_WIN32)
    {"avx2", true, false, 16, "AVX2", has_avx2, true},
    {"avx512", true, true, 32, "AVX-512F", has_avx512f, true},
#elif defined(__i386__)
    {"avx2", true, false, 12, "AVX2", has_avx2, false},  // the 32-bit build's asm loop
#endif
};

class ForcedSpeculation : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const Backend& b = GetParam();
    if (b.cpu_has != nullptr && !b.cpu_has()) {
      GTEST_SKIP() << "this CPU (or the emulator running the test) has no " << b.cpu_feature
                   << ": the " << b.name << " chains cannot run here";
    }
    seen.clear();
    forced = {true, b.wide, b.zmm, 0};
  }
  void TearDown() override { forced.on = false; }

  // Where the back end ran (the CPU has it), every call of at least chains + 2 elements used all
  // of its chains: the forced plan was not quietly narrowed.
  void expect_its_chains() const {
    if (GetParam().chains > 0) {
      EXPECT_EQ(seen.most_in_a_call, GetParam().chains - 1);
    }
  }
};

// Every count from 2 to 600, warm-ups none to a few steps and each number of registers of chains
// (AVX-512's three or four, the 32-bit AVX2 loop all its own), at periods where coincidence takes
// a few steps, tens or hundreds; the subnormal ringing never coincides. Odd warm-ups and segments
// leave the back ends that run two steps a turn a single step at the end.
TEST_P(ForcedSpeculation, EveryCountSameBitsAsSerial) {
  struct Input {
    const char* name;
    std::vector<float> series;
    std::int32_t period;
  };
  const std::int32_t n = 600;
  const Input inputs[] = {
      {"walk", quorvel::test::random_walk(n, 1), 5},
      {"walk", quorvel::test::random_walk(n, 2), 20},
      {"specials", quorvel::long_series::with_specials(n, 4), 30},
      {"ringing", quorvel::long_series::ringing(n), 20},
      {"signed_zero_tails", quorvel::long_series::signed_zero_tails(n), 5},
  };
  struct Chains {
    std::int32_t warmup;
    std::int32_t registers;
  };
  const Chains chains[] = {{0, 4}, {1, 4}, {2, 4}, {7, 4}, {0, 1}, {2, 2}, {7, 3}};
  for (const Input& in : inputs) {
    for (const Chains& k : chains) {
      forced.warmup = k.warmup;
      forced.registers = k.registers;
      for (std::int32_t count = 2; count <= n; ++count) {
        std::vector<float> out(in.series.size());
        Quorvel(in.series.data(), in.period, count, out.data());
        const auto want = serial(in.series, in.period, count);
        ASSERT_TRUE(same_as_serial(want, out, count))
            << in.name << ", period " << in.period << ", warm-up " << k.warmup << ", "
            << k.registers << " registers, count " << count;
      }
    }
  }
  forced.registers = 4;
  if (seen.repairs == 0) GTEST_SKIP() << "no chained path on this platform";
  // The table is only strong if it reached every kind of repair.
  EXPECT_GT(seen.whole_segment, 0);
  EXPECT_GT(seen.at_segment_end, 0);
  EXPECT_GT(seen.already_exact, 0);
  expect_its_chains();
}

// A searched fixture of three elements, whose third output tells the defined step from a wrong
// one, moved one step on: {z, in[0], in[1], in[2]} with z found so that the third output is in[1],
// which makes the fourth step's operands (x0, x1, y1, y2) those of the fixture's third. A back end
// that runs two steps a turn computes a chain's first output in the first step of a pair, and only
// moved on does a fixture reach the second. Empty if no z near the solution gives in[1] exactly.
std::vector<float> moved_one_step(const quorvel::golden::Fixture& f) {
  const std::vector<float> in = quorvel::golden::floats(f.input, f.count);
  const auto c = quorvel::test::coefficients(
      f.period, [](double v) { return quorvel::detail::exp_cr(v); },
      [](double v) { return quorvel::detail::cos_cr(v); });
  const double rest = c.gain * (static_cast<double>(in[1]) + in[0]) / 2 + c.feedback1 * in[0];
  // The solution rounded, then its neighbours outwards, alternately above and below.
  const float solution = static_cast<float>((in[1] - rest) / c.feedback2);
  float above = solution;
  float below = std::nextafter(solution, -1e30f);
  for (int k = 0; k < 4096; ++k) {
    float& z = k % 2 == 0 ? above : below;
    const float head[3] = {z, in[0], in[1]};
    float out[3];
    quorvel::test::literal_filter(c, head, 3, out);
    if (quorvel::test::bits(out[2]) == quorvel::test::bits(in[1])) return {z, in[0], in[1], in[2]};
    z = std::nextafter(z, k % 2 == 0 ? 1e30f : -1e30f);
  }
  return {};
}

// The searched fixtures (a few elements whose outputs tell the defined order of operations from a
// fused, regrouped or reordered one) at the start of a series, where chain 0 computes them from
// the true state in the back end's own arithmetic, as they are and moved one step on. Every
// warm-up up to 7 and every count up to segments of a few steps: each fixture's telling step is
// reached by both steps of a pair and by the single step that ends an odd range.
TEST_P(ForcedSpeculation, SearchedFixturesThroughTheChains) {
  std::vector<std::string> moved;
  for (const quorvel::golden::Fixture& f : quorvel::golden::fixtures()) {
    if (f.wrong == quorvel::golden::Recursion::kDefined) continue;  // a coefficient fault
    std::vector<std::vector<float>> heads = {quorvel::golden::floats(f.input, f.count)};
    if (std::vector<float> head = f.count == 3 ? moved_one_step(f) : std::vector<float>{};
        !head.empty()) {
      // The moved fixture tells the same step apart: its fourth output is the fixture's third.
      const auto want = serial(head, f.period, 4);
      ASSERT_EQ(quorvel::test::bits(want[3]), f.expected[2]) << f.name;
      heads.push_back(std::move(head));
      moved.push_back(f.name);
    }
    for (const std::vector<float>& head : heads) {
      const auto n = static_cast<std::int32_t>(head.size());
      const auto repairs_before = seen.repairs;
      for (std::int32_t warmup = 0; warmup <= 7; ++warmup) {
        forced.warmup = warmup;
        for (std::int32_t count = n; count <= 2 + warmup + 4 * kMostChains; ++count) {
          std::vector<float> input = head;
          input.resize(static_cast<std::size_t>(count), head.back());
          std::vector<float> out(input.size());
          Quorvel(input.data(), f.period, count, out.data());
          ASSERT_TRUE(same_as_serial(serial(input, f.period, n), out, n))
              << f.name << (n > f.count ? ", moved one step on" : "") << ", warm-up " << warmup
              << ", " << count << " elements";
        }
      }
      // Whatever its period, the serial ones' too: the forced plan is every period's.
      if (GetParam().chains > 0 || seen.repairs > 0) {
        EXPECT_GT(seen.repairs, repairs_before)
            << f.name << " (period " << f.period << ") never went through the chains";
      }
    }
  }
  // Where the output's rounding interval is narrower than a step of z times feedback2, nothing
  // moves the fixture (fma_feedback2's, feedback_order's and feedback_grouped's, whose inputs are
  // in the thousands to millions): for those faults only the first step of a pair is told apart,
  // which is why every step of a back end is one macro of arithmetic.
  std::string names;
  for (const std::string& name : moved) names += " " + name;
  EXPECT_EQ(names, " fma_both fma_feedback1 gain_distributed")
      << "the fixtures moved one step on: update this list and say why it changed";
  expect_its_chains();
}

// Long series write some chains' outputs a whole line at a time past the caches, after a head
// that runs up to the first line and before a rest after the last, which depend on where the
// output lies: so every offset of the output from a line, at segments of none to a few whole
// lines, and every number of registers of chains (where the first is a third of them or less it
// goes past the caches and the others store as before, in one loop). A repair rewrites what a
// chain stored until it meets the true run, which would hide a store gone astray; so at period 5
// warm-ups of 40 and 47 steps leave every chain exact on entry, whose stores then stand as they
// are, and short ones at period 30 (with specials) leave repairs that read the lines back. Every
// call is checked against serial bits, and the table must have written whole lines.
TEST_P(ForcedSpeculation, StreamedLinesAtEveryOffsetSameBitsAsSerial) {
  if (!GetParam().streams) {
    GTEST_SKIP() << "the " << GetParam().name << " chains write no line past the caches";
  }
  struct Input {
    std::vector<float> series;
    std::int32_t period;
    std::int32_t warmups[2];
  };
  const std::int32_t n = 2 + 47 + kMostChains * 70 + 40;
  const Input inputs[] = {{quorvel::test::random_walk(n, 3), 5, {40, 47}},
                          {quorvel::long_series::with_specials(n, 9), 30, {0, 1}}};
  // 64-byte aligned storage, so that an offset of k floats puts the output k floats past a line.
  std::vector<float> storage(static_cast<std::size_t>(n) + 32);
  const auto line_offset = static_cast<std::size_t>(
      (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64 / sizeof(float));
  forced.streamed = true;
  for (const Input& in : inputs) {
    for (const std::int32_t registers : {1, 2, 4}) {
      forced.registers = registers;
      for (const std::int32_t warmup : in.warmups) {
        forced.warmup = warmup;
        for (std::size_t offset = 0; offset < 16; ++offset) {
          for (const std::int32_t segment : {15, 16, 17, 33, 47, 70}) {
            // The back end's chains (AVX-512 runs three registers or four), and a tail of three.
            const std::int32_t chains =
                GetParam().chains / 4 * (GetParam().zmm ? std::max(registers, 3) : registers);
            const std::int32_t count = 2 + warmup + chains * segment + 3;
            float* out = storage.data() + line_offset + offset;
            std::fill(storage.begin(), storage.end(), -1.0f);
            Quorvel(in.series.data(), in.period, count, out);
            const std::vector<float> got(out, out + count);
            ASSERT_TRUE(same_as_serial(serial(in.series, in.period, count), got, count))
                << "period " << in.period << ", " << registers << " registers, warm-up " << warmup
                << ", output " << offset << " floats past a line, segments of " << segment
                << " steps, count " << count;
            ASSERT_EQ(quorvel::test::bits(out[count]), quorvel::test::bits(-1.0f))
                << "wrote past the count";
          }
        }
      }
    }
  }
  forced.streamed = false;
  forced.registers = 4;
  EXPECT_GT(seen.streamed_lines, 0) << "no call wrote a line past the caches";
  EXPECT_GT(seen.already_exact, 0);
  EXPECT_GT(seen.whole_segment, 0);
}

// Segments a multiple of 4 KB apart, or within a line of one, put every chain's lines in the same
// sets of the level-1 cache, whose ways are 4 KB, and ran up to ten times as long: counts whose
// even split would give such segments must run shorter ones, which spread the chains' first
// elements over the 64 sets of a way, no more than four in one, with the serial bits. Segments
// under a way are left as they are.
TEST_P(ForcedSpeculation, SegmentsSpreadOverTheCacheSets) {
  forced.warmup = 3;
  const std::vector<float> walk = quorvel::test::random_walk(2 + 3 + kMostChains * 6144, 5);
  // The chains the back end runs, from the repairs of one call.
  {
    std::vector<float> out(walk.size());
    Quorvel(walk.data(), 20, 2 + 3 + 24 * 100, out.data());
  }
  if (seen.repairs == 0) GTEST_SKIP() << "no chained path on this platform";
  const std::int32_t chains = seen.most_in_a_call + 1;
  // Even splits: whole ways, a float either side of one, half and a quarter of one, and a segment
  // under a way, whose chains all fit one.
  for (const std::int32_t even : {4096, 4095, 4097, 3 * 1024, 2048 + 4096, 1024 * 3 + 256, 1000}) {
    const std::int32_t count = 2 + 3 + chains * even;
    ASSERT_LE(static_cast<std::size_t>(count), walk.size());
    std::vector<float> out(walk.size());
    seen.segment = 0;
    Quorvel(walk.data(), 20, count, out.data());
    ASSERT_TRUE(same_as_serial(serial(walk, 20, count), out, count))
        << chains << " chains, count " << count;
    int most = 0;
    int in_set[64] = {};
    for (std::int32_t k = 0; k < chains; ++k) {
      const std::int64_t bytes = std::int64_t{k} * seen.segment * 4;
      most = std::max(most, ++in_set[bytes % 4096 / 64]);
    }
    if (even == 1000) {
      EXPECT_EQ(seen.segment, even) << "a segment of a way shortened";
    } else {
      EXPECT_LE(most, 4) << chains << " chains, segments of " << seen.segment
                         << " elements for an even split of " << even;
      EXPECT_GT(seen.segment, even - 16) << "shortened by a line or more";
    }
  }
  expect_its_chains();
}

INSTANTIATE_TEST_SUITE_P(Backends, ForcedSpeculation, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& backend) {
                           return std::string(backend.param.name);
                         });

// The library's own plan at long periods weighs chains, warm-up and repairs by a model, and so
// changes with the count: from the serial loop to a few chains, and to more. Wherever it changes,
// found by bisection between counts with different plans, the counts on either side give the
// serial bits, through chains that repair at their boundaries (a warm-up shorter than the slowest
// coincidence). Lengths stay below 1.4 million, for the memory checkers.
TEST(LongPeriodPlan, CountsWhereTheModelChangesIt) {
  const auto plan_at = [](std::int32_t period, std::int32_t count) {
    // Only the plan is wanted: a call too short for its chains to have much to do.
    forced.on = false;
    std::vector<float> in(static_cast<std::size_t>(count), 1.0f);
    std::vector<float> out(in.size());
    Quorvel(in.data(), period, count, out.data());
    return seen.chosen;
  };
  const auto same = [](const quorvel::detail::Plan& a, const quorvel::detail::Plan& b) {
    return a.speculate == b.speculate &&
           (!a.speculate || (a.wide == b.wide && a.registers == b.registers));
  };
  struct Stretch {
    std::int32_t period;
    std::int32_t from;
    std::int32_t to;
  };
  // From a count that runs serially to one with more chains.
  const Stretch stretches[] = {{300, 10'000, 200'000}, {1000, 100'000, 1'400'000}};
  int changes = 0;
  int repaired_with_fewer = 0;  // repairs in calls of two registers of chains or one
  for (const Stretch& s : stretches) {
    std::int32_t low = s.from;
    const quorvel::detail::Plan last = plan_at(s.period, s.to);
    while (!same(plan_at(s.period, low), last)) {
      // The first count in (low, to] whose plan differs from low's, by bisection.
      const quorvel::detail::Plan first = plan_at(s.period, low);
      std::int32_t a = low;
      std::int32_t b = s.to;
      while (b - a > 1) {
        const std::int32_t mid = a + (b - a) / 2;
        (same(plan_at(s.period, mid), first) ? a : b) = mid;
      }
      ++changes;
      const std::vector<float> input =
          quorvel::test::random_walk(static_cast<std::size_t>(b) + 1, 21);
      for (const std::int32_t count : {a, b, b + 1}) {
        seen.repairs = 0;
        std::vector<float> out(input.size());
        Quorvel(input.data(), s.period, count, out.data());
        const bool fewer = seen.chosen.speculate && seen.chosen.registers <= 2;
        repaired_with_fewer += fewer ? seen.repairs : 0;
        EXPECT_TRUE(same_as_serial(serial(input, s.period, count), out, count))
            << "period " << s.period << ", count " << count;
      }
      low = b;
    }
  }
  EXPECT_GT(changes, 0) << "the model never changed its plan over the stretches";
  if (seen.chosen.speculate) {
    EXPECT_GT(repaired_with_fewer, 0) << "no call with two registers of chains repaired";
  }
}

}  // namespace
