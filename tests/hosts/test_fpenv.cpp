// A hostile caller: flush-to-zero, denormals-are-zero, directed rounding and unmasked invalid,
// divide-by-zero and overflow exceptions in MXCSR, and on 32-bit x86 an x87 control word with
// 24-bit precision and unmasked exceptions. The library must give the golden bits, raise no trap (a
// trap would end this program), hand the caller's control settings back unchanged and leave errno
// alone; so must the stream library, through every function that computes.
#include <Quorvel.h>
#include <QuorvelStream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_test/fpenv.hpp"
#include "quorvel_test/golden.hpp"
#include "quorvel_test/literal.hpp"

#if defined(QUORVEL_TEST_HAS_MXCSR)

namespace {

using namespace quorvel::test::fpenv;

constexpr unsigned kUnmaskInvalidDivideOverflow =
    ~(kMaskInvalid | kMaskDivideByZero | kMaskOverflow);
// 24-bit precision; invalid, divide-by-zero and overflow unmasked; rounding as in MXCSR.
constexpr std::uint16_t kX87Hostile = 0x0032U;

struct Environment {
  const char* name;
  unsigned mxcsr;
  std::uint16_t x87;  // 32-bit x86 only
};

const Environment kEnvironments[] = {
    {"ftz_daz_toward_zero",
     (kMxcsrDefault & kUnmaskInvalidDivideOverflow) | kFtz | kDaz | kTowardZero,
     kX87Hostile | 0x0C00U},
    {"ftz_daz_upward", (kMxcsrDefault & kUnmaskInvalidDivideOverflow) | kFtz | kDaz | kUp,
     kX87Hostile | 0x0800U},
    {"downward", (kMxcsrDefault & kUnmaskInvalidDivideOverflow) | kDown, kX87Hostile | 0x0400U},
    {"daz_only", kMxcsrDefault | kDaz, 0x027FU},  // x87: 53-bit precision, all masked
};

// Period 0 divides by zero and takes the cosine of infinity; the subnormal series is flushed or
// zeroed under FTZ/DAZ; the rest are ordinary golden cases.
struct Call {
  const char* series;
  std::int32_t period;
};
const Call kCalls[] = {{"dax", 0},   {"subnormal", 20}, {"subnormal", 2},   {"dax", 20},
                       {"noise", 2}, {"dax", -20},      {"dax", 1000000000}};

struct Observed {
  unsigned mxcsr;
  std::uint16_t x87;
};

// Every way a host reaches the filter, each writing a golden case's whole output: the batch call,
// and the stream library's pushes in pieces, peeks and amends, an image saved and loaded midway,
// and a bank.
using quorvel::golden::Case;

void batch(const Case& g, const float* input, float* output) {
  Quorvel(input, g.period, g.count, output);
}

// Pieces of 0, 1, 2 and 3 values (the copies, the first step), then the rest in one push.
void stream_pieces(const Case& g, const float* input, float* output) {
  quorvel_stream s;
  quorvel_stream_init(&s, g.period);
  std::int32_t at = 0;
  for (std::int32_t size = 0; size <= 3 && at < g.count; ++size) {
    const std::int32_t n = std::min(size, g.count - at);
    quorvel_stream_push(&s, input + at, n, output + at);
    at += n;
  }
  quorvel_stream_push(&s, input + at, g.count - at, output + at);
}

// Each value peeked, then a wrong one pushed and amended to it; the output is the amend's.
void stream_peek_amend(const Case& g, const float* input, float* output) {
  quorvel_stream s;
  quorvel_stream_init(&s, g.period);
  for (std::int32_t i = 0; i < g.count; ++i) {
    float peeked = 0;
    float ignored = 0;
    const float wrong = 2.0F * input[i] + 1.0F;
    quorvel_stream_peek(&s, &input[i], &peeked);
    quorvel_stream_push(&s, &wrong, 1, &ignored);
    quorvel_stream_amend(&s, &input[i], &output[i]);
  }
}

// Saved after half the series, the rest pushed by the stream loaded from the image.
void stream_image(const Case& g, const float* input, float* output) {
  quorvel_stream s;
  quorvel_stream_init(&s, g.period);
  const std::int32_t half = g.count / 2;
  quorvel_stream_push(&s, input, half, output);
  unsigned char image[QUORVEL_STREAM_IMAGE_SIZE];
  quorvel_stream_save(&s, image);
  quorvel_stream loaded;
  quorvel_stream_init(&loaded, 1);
  if (quorvel_stream_load(&loaded, image, sizeof image) != QUORVEL_STREAM_OK) return;
  quorvel_stream_push(&loaded, input + half, g.count - half, output + half);
}

// Three streams of the case's period, lane 1 the case's series and the others its negation.
void stream_bank(const Case& g, const float* input, float* output) {
  constexpr std::int32_t kStreams = 3;
  const std::int32_t periods[kStreams] = {g.period, g.period, g.period};
  std::vector<std::uint64_t> memory((quorvel_stream_bank_size(kStreams) + 7) / 8);
  if (quorvel_stream_bank_init(memory.data(), memory.size() * 8, kStreams, periods) !=
      QUORVEL_STREAM_OK) {
    return;
  }
  auto* bank = reinterpret_cast<quorvel_stream_bank*>(memory.data());
  for (std::int32_t i = 0; i < g.count; ++i) {
    const float in[kStreams] = {-input[i], input[i], -input[i]};
    float out[kStreams] = {};
    quorvel_stream_bank_push(bank, in, out);
    output[i] = out[1];
  }
}

struct Way {
  const char* name;
  void (*run)(const Case&, const float*, float*);
};
const Way kWays[] = {{"Quorvel", batch},
                     {"stream pieces", stream_pieces},
                     {"stream peek and amend", stream_peek_amend},
                     {"stream image", stream_image},
                     {"stream bank", stream_bank}};

// Runs fn under env, reads the settings back, and restores the caller's before anything is checked.
template <typename Fn>
Observed under(const Environment& env, Fn fn) {
  const unsigned saved_mxcsr = mxcsr();
  const std::uint16_t saved_x87 = x87_control();
  set_x87_control(env.x87);
  set_mxcsr(env.mxcsr);  // sticky flags clear
  fn();
  const Observed seen{mxcsr(), x87_control()};
  set_mxcsr(saved_mxcsr);
  set_x87_control(saved_x87);
  return seen;
}

// Valgrind, for one, keeps only the rounding mode of MXCSR: there the settings cannot be tested.
bool mxcsr_control_kept(unsigned v) {
  const unsigned saved = mxcsr();
  set_mxcsr(v);
  const unsigned seen = mxcsr();
  set_mxcsr(saved);
  return (seen & kMxcsrStandardControl) == (v & kMxcsrStandardControl);
}

#define SKIP_UNLESS_KEPT(mxcsr)                                                         \
  if (!mxcsr_control_kept(mxcsr)) {                                                     \
    GTEST_SKIP() << "this CPU or emulator does not keep MXCSR " << std::hex << (mxcsr); \
  }

std::string env_name(const ::testing::TestParamInfo<Environment>& info) { return info.param.name; }

class HostileEnvironment : public ::testing::TestWithParam<Environment> {};

TEST_P(HostileEnvironment, SameBitsNoTrapSettingsKept) {
  const Environment& env = GetParam();
  SKIP_UNLESS_KEPT(env.mxcsr);
  for (const Way& way : kWays) {
    for (const Call& call : kCalls) {
      SCOPED_TRACE(std::string(way.name) + ": " + call.series + " period " +
                   std::to_string(call.period));
      const quorvel::golden::Case& g = quorvel::golden::find(call.series, call.period);
      const std::vector<float> input = quorvel::golden::floats(g.input, g.count);
      std::vector<float> output(input.size());
      // errno is the caller's: period 0 takes the cosine of infinity.
      int seen_errno = 0;
      const Observed seen = under(env, [&] {
        errno = 4242;
        way.run(g, input.data(), output.data());
        seen_errno = errno;
      });
      EXPECT_TRUE(quorvel::golden::same_bits(g.expected, output.data(), g.count));
      EXPECT_EQ(seen.mxcsr & kMxcsrStandardControl, env.mxcsr & kMxcsrStandardControl)
          << std::hex << seen.mxcsr;
#if defined(__i386__)
      EXPECT_EQ(seen.x87 & kX87Control, env.x87 & kX87Control) << std::hex << seen.x87;
#endif
      EXPECT_EQ(seen_errno, 4242);
    }
  }
}

// The sticky flags a call raises stay raised, exactly those a call under the default settings
// raises: a host that reads them afterwards sees its own settings make no difference. Period 0
// divides by zero, so the comparison is not between two empty sets.
TEST_P(HostileEnvironment, RaisedFlagsLeftSet) {
  const Environment& env = GetParam();
  SKIP_UNLESS_KEPT(env.mxcsr);
  constexpr unsigned kDivideByZeroFlag = 0x0004U;
  for (const Way& way : kWays) {
    for (const Call& call : kCalls) {
      SCOPED_TRACE(std::string(way.name) + ": " + call.series + " period " +
                   std::to_string(call.period));
      const quorvel::golden::Case& g = quorvel::golden::find(call.series, call.period);
      const std::vector<float> input = quorvel::golden::floats(g.input, g.count);
      std::vector<float> output(input.size());
      const auto call_once = [&] { way.run(g, input.data(), output.data()); };
      const Observed plain = under({"", kMxcsrDefault, x87_control()}, call_once);
      const Observed seen = under(env, call_once);
      EXPECT_EQ(seen.mxcsr & kMxcsrFlags, plain.mxcsr & kMxcsrFlags) << std::hex << seen.mxcsr;
      if (call.period == 0) {
        EXPECT_NE(plain.mxcsr & kDivideByZeroFlag, 0U) << std::hex << plain.mxcsr;
      }
    }
  }
}

// The environments matter: evaluated literally under each one's MXCSR (exceptions masked, so that
// nothing traps), some golden case comes out with other bits. Without this the test above could
// pass for a guard that does nothing.
TEST_P(HostileEnvironment, WouldChangeBitsUnguarded) {
  Environment masked = GetParam();
  masked.mxcsr |= 0x1F80U;
  SKIP_UNLESS_KEPT(masked.mxcsr);
  masked.x87 = x87_control();
  int changed = 0;
  for (const Call& call : kCalls) {
    if (call.period == 0) continue;
    const quorvel::golden::Case& g = quorvel::golden::find(call.series, call.period);
    const auto c = quorvel::test::platform_coefficients(g.period);
    const std::vector<float> input = quorvel::golden::floats(g.input, g.count);
    std::vector<float> output(input.size());
    under(masked, [&] { quorvel::test::literal_filter(c, input.data(), g.count, output.data()); });
    if (!quorvel::golden::same_bits(g.expected, output.data(), g.count)) ++changed;
  }
  EXPECT_GT(changed, 0);
}

INSTANTIATE_TEST_SUITE_P(Caller, HostileEnvironment, ::testing::ValuesIn(kEnvironments), env_name);

// FTZ and DAZ in particular: the subnormal series is the case they change.
TEST(HostileEnvironmentSubnormals, SubnormalSeriesChangesUnderFlushToZero) {
  const quorvel::golden::Case& g = quorvel::golden::find("subnormal", 20);
  const auto c = quorvel::test::platform_coefficients(g.period);
  const std::vector<float> input = quorvel::golden::floats(g.input, g.count);
  std::vector<float> output(input.size());
  quorvel::test::literal_filter(c, input.data(), g.count, output.data());
  EXPECT_TRUE(quorvel::golden::same_bits(g.expected, output.data(), g.count));
  for (const unsigned mode : {kFtz, kDaz}) {
    SKIP_UNLESS_KEPT(kMxcsrDefault | mode);
    under({"", kMxcsrDefault | mode, x87_control()},
          [&] { quorvel::test::literal_filter(c, input.data(), g.count, output.data()); });
    EXPECT_FALSE(quorvel::golden::same_bits(g.expected, output.data(), g.count))
        << std::hex << mode;
  }
}

}  // namespace

#else
TEST(HostileEnvironment, NotX86) { GTEST_SKIP() << "the control registers tested here are x86's"; }
#endif
