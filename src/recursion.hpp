// The filter's coefficients and its one step, each line one rounded binary64 operation. The
// library (Quorvel.cpp) and the Python package's block helper (python/src/rows.cpp), which runs
// many series side by side, both take them from here, so that both give the same bits. Private:
// nothing here is exported, and everything is internal to the file that includes it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "exact_math.hpp"
#include "exactness.hpp"  // each operation rounded on its own, and the build settings that break it

namespace {

namespace detail = quorvel::detail;
// The barrier the exact exp and cos use for their exact products: it keeps each feedback product
// a rounded binary64 that no add can absorb into a fused multiply-add.
using detail::rounded;

// Constants by bit pattern: the decimal literals that look the same round to other values.
// -(1.414 * 3.14159), not the decimal -4.44220826 (0xC011C4D23DFAE25F)
inline constexpr double kExponent = std::bit_cast<double>(std::uint64_t{0xC011C4D23DFAE25E});
// 1.414 * 180, not the decimal 254.52 (0x406FD0A3D70A3D71)
inline constexpr double kAngleDegrees = std::bit_cast<double>(std::uint64_t{0x406FD0A3D70A3D70});
// 3.1415926535 / 180, not pi / 180 (0x3F91DF46A2529D39)
inline constexpr double kRadiansPerDegree =
    std::bit_cast<double>(std::uint64_t{0x3F91DF46A2506B91});
inline constexpr double kTwo = std::bit_cast<double>(std::uint64_t{0x4000000000000000});
inline constexpr double kOne = std::bit_cast<double>(std::uint64_t{0x3FF0000000000000});

struct Coefficients {
  double half_gain;
  double feedback1;
  double feedback2;
};

// Step by step as defined; each line is one rounded binary64 operation. The exponential and the
// cosine are the library's own, correctly rounded: a C runtime's may differ in the last bit, and
// through the cancellation in gain that can reach the outputs. They also leave errno alone.
inline Coefficients coefficients(std::int32_t period) {
  const double p = static_cast<double>(period);
  const double exponent = kExponent / p;
#if defined(__i386__)
  // One after the other, as before: with eight XMM registers and the bit tests in register
  // pairs, the two side by side measured about 3 ns a call slower in the 32-bit build.
  const double decay = detail::exp_cr(exponent);
  const double angle = (kAngleDegrees / p) * kRadiansPerDegree;
  const double cosine = detail::cos_cr(angle);
#else
  const double angle = (kAngleDegrees / p) * kRadiansPerDegree;
  // Together: a short call is mostly these two, and apart each waited on the other's branches.
  const detail::ExpCos e = detail::exp_cos_cr(exponent, angle);
  const double decay = e.exp;
  const double cosine = e.cos;
#endif
  const double feedback1 = rounded(cosine * (kTwo * decay));
  const double feedback2 = -rounded(decay * decay);
  const double gain = (kOne - feedback1) - feedback2;
  return {gain / kTwo, feedback1, feedback2};  // halved once per call, see step()
}

// Elements 0 and 1 are copied as bits: a load into a floating-point register could quiet a
// signalling NaN.
inline void copy_bits(const float* from, float* to) {
  std::uint32_t bits;
  std::memcpy(&bits, from, sizeof bits);
  std::memcpy(to, &bits, sizeof bits);
}

// One step of the recursion, in its fixed order. x0 and x1 are input[i] and input[i-1], y1 and y2
// the binary32 outputs stored at the two previous steps.
//
// (s * gain) / 2 is taken as s * (gain / 2), one rounding fewer on the in-place path's serial
// chain, and the same bits for every input a call can see: halving is exact away from underflow,
// so both are RN(s * gain) / 2 unless s * gain underflows or overflows, and it can do neither. A
// non-zero s is at least 2^-149 and at most 2^129 in magnitude; a non-zero gain, the difference of
// binary64 values of which feedback2 = -decay^2 lies in [-7300, -2^-13], is at least 2^-65 and at
// most 7300. Infinities and NaN pass through both alike.
inline float step(const Coefficients& c, float x0, float x1, float y1, float y2) {
  double s = static_cast<double>(x0) + static_cast<double>(x1);
  s = s * c.half_gain;
  s = s + rounded(c.feedback1 * static_cast<double>(y1));
  s = s + rounded(c.feedback2 * static_cast<double>(y2));
  return static_cast<float>(s);
}

}  // namespace
