// The definition's constants, by bit pattern, and the arguments of its exponential and cosine.
// Written here independently of the library's source, which must not be shared with its tests.
#pragma once

#include <bit>
#include <cstdint>

namespace quorvel::test {

// -(1.414 * 3.14159), 1.414 * 180 and 3.1415926535 / 180: not the decimals that look the same.
inline constexpr double kExponent = std::bit_cast<double>(std::uint64_t{0xC011C4D23DFAE25E});
inline constexpr double kAngleDegrees = std::bit_cast<double>(std::uint64_t{0x406FD0A3D70A3D70});
inline constexpr double kRadiansPerDegree =
    std::bit_cast<double>(std::uint64_t{0x3F91DF46A2506B91});

// The argument of exp: exponent / period.
inline double exp_argument(std::int32_t period) { return kExponent / static_cast<double>(period); }

// The argument of cos: (degrees / period) * radians per degree, divided first.
inline double cos_argument(std::int32_t period) {
  const double degrees = kAngleDegrees / static_cast<double>(period);
  return degrees * kRadiansPerDegree;
}

}  // namespace quorvel::test
