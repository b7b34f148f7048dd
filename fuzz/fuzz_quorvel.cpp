// Fuzz target: arbitrary bytes become a period, a count, an array layout, a caller's MXCSR and a
// series. Every array lives in a heap block of exactly the size the call may touch, so any access
// outside the first `count` elements faults under AddressSanitizer.
//
// Input layout (missing bytes read as zero):
//   byte  0      bits 0-1: separate arrays, one array, output ahead of input, output behind input;
//                bits 2-4: distance between the overlapping arrays, minus one (1 to 8 elements);
//                bits 5-7: MXCSR bits 16-18 for the second call, where the CPU has them
//                (AMD's misaligned-exception mask is bit 17)
//   bytes 1-4    period, int32 little-endian
//   bytes 5-8    count, int32 little-endian; a positive count is folded into 1 .. n, n being the
//                number of elements given, so the arrays never outgrow the input
//   bytes 9-10   the caller's MXCSR for the second call, bits 0-15: flags, DAZ, exception masks
//                (unmasked ones included), rounding, flush-to-zero; bits the CPU lacks are dropped
//   bytes 11-    the series, binary32 little-endian
//
// Checked on every input: elements 0 and 1 are bit copies; the output equals the literal
// evaluation; nothing outside the output window changes; errno and the MXCSR control bits come back
// as they were; the call under the fuzzed MXCSR gives the same bits as under the default; and with
// count <= 0 neither pointer is touched (both are null).
#include <Quorvel.h>
#include <xmmintrin.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exact_math.hpp"
#include "quorvel_test/bits.hpp"
#include "quorvel_test/fpenv.hpp"
#include "quorvel_test/literal.hpp"

namespace {

// The exponential and cosine the library derives its coefficients with. The reference has to use
// the very same functions, so this is the one place to change when the library changes them.
double coefficient_exp(double x) { return quorvel::detail::exp_cr(x); }
double coefficient_cos(double x) { return quorvel::detail::cos_cr(x); }

using quorvel::test::fpenv::kMxcsrDefault;
using quorvel::test::fpenv::kMxcsrFlags;
using quorvel::test::fpenv::kX87Control;
using quorvel::test::fpenv::kX87Default;
using quorvel::test::fpenv::mxcsr_kept;
using quorvel::test::fpenv::mxcsr_mask;
constexpr unsigned kMxcsrControl = ~kMxcsrFlags;  // every other bit the CPU has is a setting

constexpr int kCallerErrno = 4242;  // a value no mathematical function sets

enum class Layout { separate, same, output_ahead, output_behind };

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t take(std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < bytes; ++k) {
      const std::uint32_t byte = pos_ < size_ ? data_[pos_] : 0U;
      ++pos_;
      v |= byte << (8 * k);
    }
    return v;
  }
  std::size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  const std::uint8_t* here() const { return data_ + pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

using quorvel::test::bits;

[[noreturn]] void fail(const char* what, std::ptrdiff_t index, std::uint32_t got,
                       std::uint32_t want) {
  std::fprintf(stderr, "quorvel fuzz: %s at %td: got 0x%08X, want 0x%08X\n", what, index, got,
               want);
  std::abort();
}

#if defined(__i386__)
// On 32-bit x86 the x87 unit gets the like settings: the same exception masks and rounding, and a
// precision from the flush-to-zero and denormals-are-zero bits (neither set: the default 64 bits).
// The filter runs no x87 code, so they may neither trap nor change a bit.
std::uint16_t x87_control(unsigned mxcsr) {
  const unsigned masks = (mxcsr >> 7) & 0x3FU;
  const unsigned rounding = (mxcsr >> 13) & 3U;
  const unsigned precision = 3U ^ ((((mxcsr >> 15) & 1U) << 1) | ((mxcsr >> 6) & 1U));
  return static_cast<std::uint16_t>(0x0040U | masks | (precision << 8) | (rounding << 10));
}
#endif

// Calls the library under the caller's MXCSR `mxcsr` and returns what it leaves behind. Nothing
// else runs in between, so no arithmetic of the harness meets the caller's unmasked exceptions.
[[gnu::noinline]] unsigned call_under(unsigned mxcsr, const float* input, std::int32_t period,
                                      std::int32_t count, float* output) {
#if defined(__i386__)
  const std::uint16_t x87 = x87_control(mxcsr);
  std::uint16_t x87_left;
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(x87));
#endif
  _mm_setcsr(mxcsr);
  Quorvel(input, period, count, output);
  const unsigned left = _mm_getcsr();
  _mm_setcsr(kMxcsrDefault);
#if defined(__i386__)
  __asm__ volatile("fnstcw %0\n\tfnclex\n\tfldcw %1" : "=m"(x87_left) : "m"(kX87Default));
  if ((x87_left & kX87Control) != (x87 & kX87Control)) {
    fail("x87 control word changed", -1, x87_left, x87);
  }
#endif
  return left;
}

// errno and the MXCSR across one call: control bits exactly restored, the caller's flags kept.
void call_checked(unsigned mxcsr, int caller_errno, const float* input, std::int32_t period,
                  std::int32_t count, float* output) {
  errno = caller_errno;
  const unsigned left = call_under(mxcsr, input, period, count, output);
  const int errno_after = errno;
  if (errno_after != caller_errno) {
    fail("errno changed", -1, static_cast<std::uint32_t>(errno_after),
         static_cast<std::uint32_t>(caller_errno));
  }
  if ((left & kMxcsrControl) != (mxcsr & kMxcsrControl)) {
    fail("MXCSR control bits not restored", -1, left, mxcsr);
  }
  if ((left & mxcsr & kMxcsrFlags) != (mxcsr & kMxcsrFlags)) {
    fail("caller's MXCSR flags lost", -1, left, mxcsr);
  }
}

// One heap block holding both arrays of a call, of exactly the size they span.
struct Arena {
  float* block = nullptr;
  std::size_t size = 0;
  std::size_t in_at = 0;
  std::size_t out_at = 0;

  Arena(Layout layout, std::size_t count, std::size_t distance, const float* series) {
    switch (layout) {
      case Layout::separate:
      case Layout::same:
        size = count;
        break;
      case Layout::output_ahead:
        size = count + distance;
        out_at = distance;
        break;
      case Layout::output_behind:
        size = count + distance;
        in_at = distance;
        break;
    }
    block = static_cast<float*>(std::malloc(size * sizeof(float)));
    if (block == nullptr) std::abort();
    // Where the block is not input, it starts with the series' bits inverted: data the filter must
    // overwrite or leave alone, and never equal by luck to what it should write.
    const bool holds_input = layout != Layout::separate;
    for (std::size_t k = 0; k < size; ++k) {
      std::uint32_t bits;
      if (holds_input && k >= in_at && k - in_at < count) {
        std::memcpy(&bits, &series[k - in_at], sizeof bits);
      } else {
        std::memcpy(&bits, &series[k % count], sizeof bits);
        bits = ~bits;
      }
      std::memcpy(&block[k], &bits, sizeof bits);
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { std::free(block); }
  float* input() const { return block + in_at; }
  float* output() const { return block + out_at; }
};

// One call's arguments; the series is already bounded by the input's size.
struct Call {
  Layout layout;
  std::int32_t period;
  std::int32_t count;
  std::size_t distance;
  const float* series;
};

// The arrays of one call. Separate arrays get an exactly sized input block of their own, and the
// arena holds the output; otherwise the arena holds both.
struct Buffers {
  Arena arena;
  float* separate_input = nullptr;

  explicit Buffers(const Call& c)
      : arena(c.layout, static_cast<std::size_t>(c.count), c.distance, c.series) {
    if (c.layout == Layout::separate) {
      separate_input =
          static_cast<float*>(std::malloc(static_cast<std::size_t>(c.count) * sizeof(float)));
      if (separate_input == nullptr) std::abort();
      std::memcpy(separate_input, c.series, static_cast<std::size_t>(c.count) * sizeof(float));
    }
  }
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  ~Buffers() { std::free(separate_input); }
  const float* input() const { return separate_input != nullptr ? separate_input : arena.input(); }
  float* output() const { return arena.output(); }
};

void check_positive_count(const Call& c, unsigned caller_mxcsr, bool caller_kept) {
  const auto count = static_cast<std::size_t>(c.count);
  Buffers lib(c);
  Buffers ref(c);
  const std::vector<float> before(lib.arena.block, lib.arena.block + lib.arena.size);

  call_checked(kMxcsrDefault, 0, lib.input(), c.period, c.count, lib.output());
  const auto coefficients =
      quorvel::test::coefficients(c.period, coefficient_exp, coefficient_cos);
  quorvel::test::literal_filter(coefficients, ref.input(), c.count, ref.output());

  if (c.layout == Layout::separate) {
    for (std::size_t i = 0; i < count && i < 2; ++i) {
      if (bits(lib.output()[i]) != bits(c.series[i])) {
        fail("element not a bit copy", static_cast<std::ptrdiff_t>(i), bits(lib.output()[i]),
             bits(c.series[i]));
      }
    }
    if (std::memcmp(lib.separate_input, c.series, count * sizeof(float)) != 0) {
      fail("input array written", -1, 0, 0);
    }
  }
  // Whole block against the reference: outside the output window nothing may change, and inside
  // it every element matches the literal evaluation. Computed elements may carry either operand's
  // NaN payload, since an addition's operands may be swapped; anything else compares as bits.
  for (std::size_t k = 0; k < lib.arena.size; ++k) {
    const bool in_window = k >= lib.arena.out_at && k - lib.arena.out_at < count;
    const bool computed = in_window && k - lib.arena.out_at >= 2;
    const float got = lib.arena.block[k];
    const float want = in_window ? ref.arena.block[k] : before[k];
    if (bits(got) != bits(want) && !(computed && std::isnan(got) && std::isnan(want))) {
      fail(in_window ? "differs from the literal evaluation" : "element outside the output changed",
           static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(lib.arena.out_at),
           bits(got), bits(want));
    }
  }

  // The same call under the caller's fuzzed settings gives the very same bits.
  if (!caller_kept) return;
  Buffers env(c);
  call_checked(caller_mxcsr, kCallerErrno, env.input(), c.period, c.count, env.output());
  for (std::size_t k = 0; k < lib.arena.size; ++k) {
    if (bits(env.arena.block[k]) != bits(lib.arena.block[k])) {
      fail("differs under the caller's MXCSR",
           static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(lib.arena.out_at),
           bits(env.arena.block[k]), bits(lib.arena.block[k]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint32_t mode = in.take(1);
  const auto period = static_cast<std::int32_t>(in.take(4));
  const auto raw_count = static_cast<std::int32_t>(in.take(4));
  static const unsigned supported = mxcsr_mask();
  const unsigned caller_mxcsr = (in.take(2) | ((mode >> 5) << 16)) & supported;
  const std::size_t n = in.left() / sizeof(float);

  std::vector<float> series(n);
  if (n != 0) std::memcpy(series.data(), in.here(), n * sizeof(float));

  // Non-positive counts: no pointer may be followed, so both are null, under either environment.
  const std::int32_t non_positive = raw_count <= 0 ? raw_count : -raw_count;
  call_checked(kMxcsrDefault, 0, nullptr, period, non_positive, nullptr);
  const bool caller_kept = mxcsr_kept(caller_mxcsr);
  if (caller_kept) call_checked(caller_mxcsr, kCallerErrno, nullptr, period, non_positive, nullptr);
  if (raw_count <= 0 || n == 0) return 0;

  const Call c{
      static_cast<Layout>(mode & 3U),
      period,
      static_cast<std::int32_t>(1 + static_cast<std::size_t>(raw_count - 1) % n),
      1 + ((mode >> 2) & 7U),
      series.data(),
  };
  check_positive_count(c, caller_mxcsr, caller_kept);
  return 0;
}
