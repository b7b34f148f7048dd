// How quorvel reads and writes a binary32 value. Reading: straight to the nearest binary32, as
// std::from_chars does. Writing: the shortest text that reads back as the same value, as
// std::to_chars writes it, with NaN as "nan" whatever its sign. Each has a quick path for the
// usual price, done in 32-bit integers and binary64 arithmetic (on 32-bit x86 the standard
// library's conversions work in 64-bit integers, two instructions for every one), and falls back
// to <charconv> for everything else. Apart from the program so that a test can hold both quick
// paths against <charconv> for every value they take.
#ifndef QUORVEL_CLI_NUMBER_TEXT_HPP
#define QUORVEL_CLI_NUMBER_TEXT_HPP

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

// Each binary32 and binary64 operation rounded once, to its own type: the quick paths below
// reason about single roundings (on x87 without SSE2 they would not hold).
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "quorvel needs binary32 and binary64 evaluated in their own precision (SSE2 on 32-bit x86)"
#endif

namespace quorvel_cli {

inline constexpr std::size_t kLongest = 16;  // the longest number: "-1.17549435e-38"

// A plain decimal whose digits, the point left out, make an integer m below 2^24, with at most
// ten digits after the point: m and 10^k are both exact in binary32, so the one correctly rounded
// division m / 10^k is the decimal's nearest binary32, as std::from_chars would give it. Reads
// from first up to the first byte that cannot continue such a decimal and returns where it
// stopped, or nullptr if the text is not one (more digits, no digit, an exponent follows, ...),
// which leaves the field to std::from_chars.
[[gnu::always_inline]] inline const char *quick_decimal(const char *first, const char *last,
                                                        float &value) {
  static constexpr float kPower[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                     1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  constexpr std::uint32_t kLimit = std::uint32_t{1} << 24;
  const char *at = first;
  const bool negative = at != last && *at == '-';
  if (at != last && (*at == '-' || *at == '+')) ++at;
  std::uint32_t m = 0;
  const char *whole = at;
  for (; at != last && static_cast<unsigned char>(*at - '0') < 10; ++at) {
    m = m * 10 + static_cast<std::uint32_t>(*at - '0');  // below 2^28: no overflow
    if (m >= kLimit) return nullptr;
  }
  bool digits = at != whole;
  std::ptrdiff_t fraction = 0;
  if (at != last && *at == '.') {
    const char *point = ++at;
    for (; at != last && static_cast<unsigned char>(*at - '0') < 10; ++at) {
      m = m * 10 + static_cast<std::uint32_t>(*at - '0');
      if (m >= kLimit) return nullptr;
    }
    fraction = at - point;
    if (fraction > 10) return nullptr;
    digits = digits || fraction != 0;
  }
  if (!digits || (at != last && (*at == 'e' || *at == 'E'))) return nullptr;
  const float magnitude = static_cast<float>(m) / kPower[fraction];
  value = negative ? -magnitude : magnitude;
  return at;
}

// A value from 1 to 2^23 with a fraction, written without std::to_chars. For such a value the
// fixed form is shorter than the scientific one, and the shortest digits are found as
// std::to_chars finds them: the decimals that read back as the value are those within half a unit
// in the last place of it, and of the ones with the fewest digits the nearest is taken. The ends,
// the midpoints to the neighbours, never count: each has one binary digit more than the value, so
// its decimal has more digits than the value's own. At nine significant digits, which every
// binary32 needs at most, the value, its neighbours' midpoints and the decimals around them are
// all exact in binary64 (25 bits times at most 10^8), so the search is exact. Returns nullptr for
// any other value, and where two decimals are equally near, which std::to_chars settles.
[[gnu::always_inline]] inline char *short_decimal(char *at, float value) {
  static constexpr double kPower[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value) & 0x7fffffffu;
  const double v = static_cast<double>(std::bit_cast<float>(bits));
  if (!(v >= 1.0 && v < 8388608.0)) return nullptr;  // 2^23: from there on, whole numbers
  if (static_cast<double>(static_cast<std::int32_t>(v)) == v) return nullptr;  // to_chars's choice
  const int whole_digits = v < 1e1   ? 1
                           : v < 1e2 ? 2
                           : v < 1e3 ? 3
                           : v < 1e4 ? 4
                           : v < 1e5 ? 5
                           : v < 1e6 ? 6
                                     : 7;
  const int decimals = 9 - whole_digits;  // nine significant digits
  const double scale = kPower[decimals];
  // Half a unit in the last place: 2^(e - 24) for a value in [2^e, 2^(e+1)), e from 0 to 22.
  const double half = static_cast<double>(std::bit_cast<float>((bits & 0x7f800000u) - (24u << 23)));
  const double exact = v * scale;         // below 10^9 < 2^31: int32 conversions suffice
  const double low = (v - half) * scale;  // the neighbours' midpoints, scaled
  const double high = (v + half) * scale;
  // The decimals of nine digits strictly between them: [lo, hi].
  auto lo = static_cast<std::uint32_t>(static_cast<std::int32_t>(low)) + 1;
  auto hi = static_cast<std::uint32_t>(static_cast<std::int32_t>(high));
  if (static_cast<double>(static_cast<std::int32_t>(hi)) == high) --hi;  // int32: one instruction
  // Drop digits while a decimal with one digit fewer is still in [lo, hi].
  int dropped = 0;
  for (;;) {
    const std::uint32_t up = (lo + 9) / 10, down = hi / 10;
    if (up > down) break;
    lo = up;
    hi = down;
    ++dropped;
  }
  if (dropped >= decimals) return nullptr;  // a whole number: cannot happen, it is not the value
  // The decimal of this many digits nearest to the value: the quotient, near enough through the
  // reciprocal, then set right by its remainder, which is exact (every term a multiple of the
  // value's last bit, below 2^53).
  static constexpr double kInverse[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
  const double unit = kPower[dropped];
  auto digits = static_cast<std::uint32_t>(static_cast<std::int32_t>(exact * kInverse[dropped]));
  double rest = exact - static_cast<double>(static_cast<std::int32_t>(digits)) * unit;
  if (rest < 0) {
    --digits;
    rest += unit;
  } else if (rest >= unit) {
    ++digits;
    rest -= unit;
  }
  if (2 * rest == unit) return nullptr;
  if (2 * rest > unit) ++digits;
  if (digits < lo || digits > hi) return nullptr;  // cannot happen; to_chars would decide
  // The value's whole digits, the point, then the rest: the whole part has exactly as many digits
  // as the value's, for the neighbours' midpoints lie between the same powers of ten (they are
  // binary32 values from 1 to 10^7, and no decimal at them is the value's).
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  if (std::signbit(value)) *at++ = '-';
  const int shown = decimals - dropped;  // digits after the point
  char *const end = at + whole_digits + 1 + shown;
  char *first = end;
  auto put = [&](int count) {  // the last count digits, two at a time
    for (; count >= 2; count -= 2) {
      first -= 2;
      std::memcpy(first, kPairs + static_cast<std::size_t>(2 * (digits % 100)), 2);
      digits /= 100;
    }
    if (count != 0) {
      *--first = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
  };
  put(shown);
  *--first = '.';
  put(whole_digits);
  return end;
}

// What a field that is not a quick decimal reads as.
enum class Reading { number, not_a_number, overflow };

namespace detail {

// The magnitude a decimal's digits and exponent put it at, roughly: enough to tell a value too
// large for binary32 from one too small, which is all a conversion out of range leaves to decide.
inline bool decimal_is_large(const char *first, const char *last) {
  long long position = 0;  // decimal exponent of the first non-zero digit, plus one
  bool seen_digit = false;
  bool after_point = false;
  for (; first != last && *first != 'e' && *first != 'E'; ++first) {
    const char c = *first;
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      if (c != '0') seen_digit = true;
      if (!after_point && seen_digit) ++position;
      if (after_point && !seen_digit) --position;
    }
  }
  long long exponent = 0;
  if (first != last) {
    ++first;
    if (first != last && *first == '+') ++first;
    if (std::from_chars(first, last, exponent).ec != std::errc()) {
      exponent = first != last && *first == '-' ? std::numeric_limits<long long>::min() / 2
                                                : std::numeric_limits<long long>::max() / 2;
    }
  }
  return position + exponent > 0;
}

// The text equals word, whose letters are lower case, in any case.
inline bool is_word(const char *first, const char *last, const char *word) {
  for (; first != last && *word != '\0'; ++first, ++word) {
    if ((*first | 0x20) != *word) return false;
  }
  return first == last && *word == '\0';
}

}  // namespace detail

// Any field, read as one rounding of its decimal to the nearest binary32, ties to even: an
// optional sign, then a plain decimal (digits with an optional point and exponent), or nan, inf
// or infinity in any case. NaN keeps its sign as the quiet NaN 7FC00000 or FFC00000. A decimal
// too small for the least subnormal is the zero of its sign; only one whose rounding overflows
// is refused. Hexadecimal, blanks and "nan(...)" are not numbers.
inline Reading read_number(const char *first, const char *last, float &value) {
  const bool negative = first != last && *first == '-';
  const char *digits = first != last && (*first == '-' || *first == '+') ? first + 1 : first;
  const std::uint32_t sign = negative ? 0x80000000u : 0u;
  if (detail::is_word(digits, last, "nan")) {
    value = std::bit_cast<float>(sign | 0x7fc00000u);
    return Reading::number;
  }
  if (detail::is_word(digits, last, "inf") || detail::is_word(digits, last, "infinity")) {
    value = std::bit_cast<float>(sign | 0x7f800000u);
    return Reading::number;
  }
  // from_chars alone would also take "nan(...)", and it knows no '+'.
  if (digits == last || !((*digits >= '0' && *digits <= '9') || *digits == '.'))
    return Reading::not_a_number;
  const auto [end, error] =
      std::from_chars(negative ? first : digits, last, value, std::chars_format::general);
  if (end != last) return Reading::not_a_number;
  if (error == std::errc::result_out_of_range) {
    if (detail::decimal_is_large(digits, last)) return Reading::overflow;
    value = std::bit_cast<float>(sign);  // below half the least subnormal: a zero
    return Reading::number;
  }
  return error == std::errc() ? Reading::number : Reading::not_a_number;
}

inline char *put_number(char *at, float value) {
  // NaN without a sign: its sign bit carries no meaning, and readers differ on "-nan".
  if (value != value) {
    at[0] = 'n';
    at[1] = 'a';
    at[2] = 'n';
    return at + 3;
  }
  if (char *end = short_decimal(at, value)) return end;
  return std::to_chars(at, at + kLongest, value).ptr;
}

}  // namespace quorvel_cli

#endif
