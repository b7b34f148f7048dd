// The quick path for short decimals against std::to_chars, for every binary32 value it can take:
// all of [1, 10^5) and the values just outside, and their negatives on a sample. A difference
// prints the value's bits and both texts.
#include "number_text.hpp"

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Returns the number of values in [first, last) whose text differs from std::to_chars's.
std::uint64_t compare(std::uint32_t first, std::uint32_t last) {
  std::uint64_t differ = 0;
  char ours[32], theirs[32];
  for (std::uint32_t bits = first; bits != last; ++bits) {
    // Every positive value; the sign, which takes a separate branch, on a sample of them.
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      if (sign && bits % 61 != 0) continue;
      const float value = std::bit_cast<float>(bits | sign);
      const std::string_view a(
          ours, static_cast<std::size_t>(quorvel_cli::put_number(ours, value) - ours));
      const std::string_view b(
          theirs, static_cast<std::size_t>(std::to_chars(theirs, theirs + 32, value).ptr - theirs));
      if (a != b && ++differ <= 10) {
        std::printf("0x%08" PRIx32 ": %.*s, to_chars %.*s\n", bits | sign,
                    static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
      }
    }
  }
  return differ;
}

}  // namespace

int main() {
  // From a little below 1 to a little above 10^5, where the quick path starts and stops.
  const std::uint32_t first = std::bit_cast<std::uint32_t>(1.0f) - 1000;
  const std::uint32_t last = std::bit_cast<std::uint32_t>(1e5f) + 1000;
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::uint64_t> differ(workers);
  std::vector<std::thread> threads;
  const std::uint32_t step = (last - first) / workers + 1;
  for (unsigned w = 0; w < workers; ++w) {
    const std::uint32_t begin = first + w * step;
    const std::uint32_t end = begin + step < last ? begin + step : last;
    threads.emplace_back(
        [&differ, w, begin, end] { differ[w] = begin < end ? compare(begin, end) : 0; });
  }
  std::uint64_t total = 0;
  for (unsigned w = 0; w < workers; ++w) {
    threads[w].join();
    total += differ[w];
  }
  std::printf("%" PRIu64 " values of [1, 10^5) and its edges differ from std::to_chars\n", total);
  return total == 0 ? 0 : 1;
}
