// The quick paths of cli/number_text.hpp against <charconv>, for every value they can take:
// - writing: every binary32 from a little below 1 to a little above 2^23, and a sample of their
//   negatives, must give std::to_chars's text;
// - reading: decimals of the quick path's form (digits m below 2^24, at most ten of them after
//   the point), densely, with and without a sign, and the texts just outside it (m from 2^24 on,
//   eleven decimals, an exponent), must give std::from_chars's value, or be left to it.
// - reading in full (read_number): NaN and its sign, the infinities, underflow and overflow.
// A difference prints the value's bits or the text, and both results.
#include "number_text.hpp"

#include <atomic>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::atomic<std::uint64_t> differences{0};
std::mutex print_lock;

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
  if (++differences > 10) return;
  std::lock_guard<std::mutex> lock(print_lock);
  va_list args;
  va_start(args, format);
  // The analyser, run on this file after another in one clang-tidy process, loses the va_start.
  std::vprintf(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(args);
}

// Runs task(i) for i in [first, last) on every core.
void in_parallel(std::uint64_t first, std::uint64_t last,
                 const std::function<void(std::uint64_t, std::uint64_t)> &task) {
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t step = (last - first) / workers + 1;
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    const std::uint64_t begin = std::min(last, first + w * step);
    const std::uint64_t end = std::min(last, begin + step);
    threads.emplace_back([&task, begin, end] { task(begin, end); });
  }
  for (std::thread &thread : threads) thread.join();
}

void check_writing(std::uint64_t first, std::uint64_t last) {
  char ours[32], theirs[32];
  for (std::uint64_t i = first; i != last; ++i) {
    const auto bits = static_cast<std::uint32_t>(i);
    // Every positive value; the sign, which takes a branch of its own, on a sample of them.
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      if (sign != 0 && bits % 61 != 0) continue;
      const float value = std::bit_cast<float>(bits | sign);
      const std::string_view a(
          ours, static_cast<std::size_t>(quorvel_cli::put_number(ours, value) - ours));
      const std::string_view b(
          theirs, static_cast<std::size_t>(std::to_chars(theirs, theirs + 32, value).ptr - theirs));
      if (a != b) {
        report("0x%08" PRIx32 ": %.*s, to_chars %.*s\n", bits | sign, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
      }
    }
  }
}

// The text against std::from_chars: the quick path must give its value and end, or nullptr.
void check_text(std::string_view text) {
  float ours = 0, theirs = 0;
  const char *end = quorvel_cli::quick_decimal(text.data(), text.data() + text.size(), ours);
  if (end == nullptr) return;
  const char *first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [stop, error] =
      std::from_chars(first, text.data() + text.size(), theirs, std::chars_format::general);
  if (error != std::errc() || stop != end ||
      std::bit_cast<std::uint32_t>(ours) != std::bit_cast<std::uint32_t>(theirs)) {
    report("\"%.*s\": 0x%08" PRIx32 ", from_chars 0x%08" PRIx32 "%s\n",
           static_cast<int>(text.size()), text.data(), std::bit_cast<std::uint32_t>(ours),
           std::bit_cast<std::uint32_t>(theirs), stop != end ? ", another end" : "");
  }
}

// m with its last k digits after the point ("0.05" for 5 and 2), then a sign on a sample.
void check_decimal(std::uint32_t m, int k) {
  char text[32];
  char *digits = text + 1;
  const int length = std::snprintf(digits, 24, "%0*" PRIu32, k + 1, m);
  std::memmove(digits + length - k + 1, digits + length - k, static_cast<std::size_t>(k));
  digits[length - k] = '.';
  const std::string_view plain(digits, static_cast<std::size_t>(length + 1));
  check_text(plain);
  if (m % 97 == 0) {
    text[0] = m % 2 != 0 ? '-' : '+';
    check_text(std::string_view(text, plain.size() + 1));
  }
}

}  // namespace

int main() {
  // Writing: from a little below 1 to a little above 2^23, where the quick path starts and stops.
  in_parallel(std::bit_cast<std::uint32_t>(1.0f) - 1000,
              std::bit_cast<std::uint32_t>(8388608.0f) + 1000, check_writing);
  const std::uint64_t written = differences.exchange(0);
  std::printf("%" PRIu64 " values of [1, 2^23] and its edges differ from std::to_chars\n", written);

  // Reading: every m below 2^20 at each number of decimals from 0 to 10, up to 2^24 each m at an
  // eighth of them in turn, and m from 2^24 on, which the quick path must leave to from_chars (in
  // binary32, m itself would be rounded first).
  in_parallel(0, (std::uint64_t{1} << 24) + (1 << 16), [](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t m = first; m != last; ++m) {
      for (int k = 0; k <= 10; ++k) {
        if (m < (1 << 20) || m >= (1 << 24) || (m + static_cast<std::uint64_t>(k)) % 8 == 0)
          check_decimal(static_cast<std::uint32_t>(m), k);
      }
    }
  });
  // The forms around it, each either read exactly or left to from_chars.
  for (std::string_view text : {"0",
                                "-0",
                                "+0",
                                "-0.000",
                                "1.",
                                "-1.",
                                ".5",
                                "-.5",
                                "+.5",
                                ".",
                                "-",
                                "+",
                                "",
                                "-+1",
                                "+-1",
                                "00000000000000000001.5",
                                "16777215",
                                "16777216",
                                "167772.16",
                                "1677721.9",
                                "0.1677721",
                                "1.0000000000",
                                "1.00000000000",
                                "0.00000000001",
                                "1e5",
                                "1.5E-3",
                                "2.5e",
                                "1.5x",
                                "1,5",
                                "1.5\r",
                                "1..5",
                                "0x10",
                                "inf",
                                "nan"}) {
    check_text(text);
  }
  const std::uint64_t read = differences.exchange(0);
  std::printf("%" PRIu64 " decimals differ from std::from_chars\n", read);

  // The full reading of a field the quick path leaves, where the output cannot show it: NaN's
  // sign, kept as the quiet NaN of that sign; and the edges of what is a number at all. Bits from
  // the binary32 encoding itself.
  using quorvel_cli::Reading;
  struct Field {
    std::string_view text;
    Reading reading;
    std::uint32_t bits;
  };
  for (const Field &field :
       {Field{"nan", Reading::number, 0x7fc00000}, Field{"-nan", Reading::number, 0xffc00000},
        Field{"+NaN", Reading::number, 0x7fc00000}, Field{"-NAN", Reading::number, 0xffc00000},
        Field{"Infinity", Reading::number, 0x7f800000}, Field{"-inf", Reading::number, 0xff800000},
        Field{"-1e-50", Reading::number, 0x80000000},
        Field{"1e-99999999999999999999", Reading::number, 0x00000000},
        Field{"7.006492321624087e-46", Reading::number, 0x00000001},
        Field{"1e39", Reading::overflow, 0}, Field{"-1e99999999999999999999", Reading::overflow, 0},
        Field{"nan(1)", Reading::not_a_number, 0}, Field{"infinit", Reading::not_a_number, 0},
        Field{"+-inf", Reading::not_a_number, 0}, Field{"0x1p3", Reading::not_a_number, 0},
        Field{" 1", Reading::not_a_number, 0}, Field{"", Reading::not_a_number, 0}}) {
    float value = 0;
    const Reading got =
        quorvel_cli::read_number(field.text.data(), field.text.data() + field.text.size(), value);
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (got != field.reading || (got == Reading::number && bits != field.bits)) {
      report("\"%.*s\": reading %d, 0x%08" PRIx32 "; expected %d, 0x%08" PRIx32 "\n",
             static_cast<int>(field.text.size()), field.text.data(), static_cast<int>(got), bits,
             static_cast<int>(field.reading), field.bits);
    }
  }
  const std::uint64_t fields = differences.load();
  std::printf("%" PRIu64 " fields read otherwise than the input rule says\n", fields);
  return written == 0 && read == 0 && fields == 0 ? 0 : 1;
}
