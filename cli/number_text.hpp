// The text quorvel prints for a binary32 value: the shortest that reads back as the same value,
// as std::to_chars writes it, with NaN as "nan" whatever its sign. Apart from the program so that
// a test can hold the quick path against std::to_chars for every value it takes.
#ifndef QUORVEL_CLI_NUMBER_TEXT_HPP
#define QUORVEL_CLI_NUMBER_TEXT_HPP

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel_cli {

inline constexpr std::size_t kLongest = 16;  // the longest number: "-1.17549435e-38"

// A value of at most six significant digits with a fraction, the usual price, written without
// std::to_chars: no two decimals of six digits or fewer read back as the same binary32, so the
// six-digit decimal that does is the shortest text, and for a value from 1 to 10^5 with a fraction
// the fixed form is shorter than the scientific one. Returns nullptr for any other value.
inline char *short_decimal(char *at, float value) {
  constexpr double kPower[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5};
  const double magnitude = std::fabs(static_cast<double>(value));
  if (!(magnitude >= 1.0 && magnitude < 1e5)) return nullptr;
  const int whole_digits = magnitude < 10      ? 1
                           : magnitude < 100   ? 2
                           : magnitude < 1000  ? 3
                           : magnitude < 10000 ? 4
                                               : 5;
  const int decimals = 6 - whole_digits;
  // Exact: 24 bits of the value times at most 17 of the power. The quotient below is within half
  // a binary64 unit of the decimal, far closer than any binary32 midpoint can be to a decimal with
  // this denominator, so rounding it to binary32 gives the decimal's nearest binary32. 32-bit
  // integers throughout: on 32-bit x86, 64-bit division and llround are calls.
  const double scaled = magnitude * kPower[decimals];
  if (scaled >= 999999.5) return nullptr;
  const auto digits = static_cast<std::uint32_t>(scaled + 0.5);  // exact sum, then the nearest
  if (static_cast<float>(static_cast<double>(digits) / kPower[decimals]) != std::fabs(value)) {
    return nullptr;
  }
  const auto scale = static_cast<std::uint32_t>(kPower[decimals]);
  std::uint32_t fraction = digits % scale;
  if (fraction == 0) return nullptr;  // a whole number: the choice of form is to_chars's
  int shown = decimals;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --shown;
  }
  if (std::signbit(value)) *at++ = '-';
  at = std::to_chars(at, at + 8, digits / scale).ptr;
  *at++ = '.';
  for (int i = shown - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return at + shown;
}

inline char *put_number(char *at, float value) {
  // NaN without a sign: its sign bit carries no meaning, and readers differ on "-nan".
  if (value != value) {
    std::memcpy(at, "nan", 3);
    return at + 3;
  }
  if (char *end = short_decimal(at, value)) return end;
  return std::to_chars(at, at + kLongest, value).ptr;
}

}  // namespace quorvel_cli

#endif
