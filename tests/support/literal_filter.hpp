// The filter evaluated literally, step by step, every operand read from the arrays at its step.
// It is the yardstick for the library's faster paths in tests, fuzzing and the benchmark; it has no
// floating-point environment guard, so call it under the default environment only.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvel::test {

struct LiteralCoefficients {
  double gain;
  double feedback1;
  double feedback2;
};

// Volatile round trips keep each product a separately rounded binary64 even where the compiler
// would otherwise contract it into a fused multiply-add.
inline double round64(double v) {
  volatile double r = v;
  return r;
}

inline LiteralCoefficients literal_coefficients(std::int32_t period, double (*exp_fn)(double),
                                                double (*cos_fn)(double)) {
  const double exponent = std::bit_cast<double>(std::uint64_t{0xC011C4D23DFAE25E});
  const double degrees = std::bit_cast<double>(std::uint64_t{0x406FD0A3D70A3D70});
  const double per_degree = std::bit_cast<double>(std::uint64_t{0x3F91DF46A2506B91});
  const double p = static_cast<double>(period);
  const double decay = exp_fn(exponent / p);
  const double angle = round64(degrees / p) * per_degree;
  const double feedback1 = round64(cos_fn(angle) * (2.0 * decay));
  const double feedback2 = -round64(decay * decay);
  const double gain = (1.0 - feedback1) - feedback2;
  return {gain, feedback1, feedback2};
}

inline void literal_filter(const LiteralCoefficients& c, const float* input, std::int32_t count,
                           float* output) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (i < 2) {
      std::uint32_t bits;
      std::memcpy(&bits, &input[i], sizeof bits);
      std::memcpy(&output[i], &bits, sizeof bits);
      continue;
    }
    double s = static_cast<double>(input[i]) + static_cast<double>(input[i - 1]);
    s = s * c.gain;
    s = s / 2.0;
    s = s + round64(c.feedback1 * static_cast<double>(output[i - 1]));
    s = s + round64(c.feedback2 * static_cast<double>(output[i - 2]));
    output[i] = static_cast<float>(s);
  }
}

}  // namespace quorvel::test
