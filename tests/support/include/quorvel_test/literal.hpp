// The filter as a user would write it from its definition, and the plausible wrong evaluations
// that the searched fixtures tell apart from it. It is the yardstick for the library's faster
// paths in tests, fuzzing and the benchmark. It has no floating-point guard, so call it under the
// default environment only, and compile it as the library is compiled (no contraction, binary64 on
// SSE2): the quorvel_exact flags, which the test-support target carries.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quorvel_test/definition.hpp"

namespace quorvel::test {

struct Coefficients {
  double gain;
  double feedback1;
  double feedback2;
};

// The coefficients with the given exponential and cosine (the platform's, or the library's own).
inline Coefficients coefficients(std::int32_t period, double (*exp_fn)(double),
                                 double (*cos_fn)(double)) {
  const double decay = exp_fn(exp_argument(period));
  const double feedback1 = cos_fn(cos_argument(period)) * (2.0 * decay);
  const double feedback2 = -(decay * decay);
  const double gain = (1.0 - feedback1) - feedback2;
  return {gain, feedback1, feedback2};
}

inline Coefficients platform_coefficients(std::int32_t period) {
  return coefficients(period, [](double v) { return std::exp(v); },
                      [](double v) { return std::cos(v); });
}

// gain, feedback1, feedback2 as bit patterns.
inline Coefficients coefficients_from_bits(const std::uint64_t (&b)[3]) {
  return {std::bit_cast<double>(b[0]), std::bit_cast<double>(b[1]), std::bit_cast<double>(b[2])};
}

// Elements 0 and 1 are copied as bits: a load into a floating-point register could quiet a
// signalling NaN.
inline void copy_element(const float* input, float* output, std::int32_t i) {
  std::uint32_t b;
  std::memcpy(&b, &input[i], sizeof b);
  std::memcpy(&output[i], &b, sizeof b);
}

// Every operand read from the arrays at its step, in the defined order.
inline void literal_filter(const Coefficients& c, const float* input, std::int32_t count,
                           float* output) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (i < 2) {
      copy_element(input, output, i);
      continue;
    }
    const double s = c.gain * (static_cast<double>(input[i]) + input[i - 1]) / 2 +
                     c.feedback1 * output[i - 1] + c.feedback2 * output[i - 2];
    output[i] = static_cast<float>(s);
  }
}

// The wrong evaluations the fixtures were searched against.
enum class Recursion {
  kDefined,
  kFmaBoth,
  kFmaFeedback1,
  kFmaFeedback2,
  kFeedbackOrder,
  kFeedbackGrouped,
  kBinary64State,
  kGainDistributed,
};

// The recursion, defined or with one fault, over separate arrays.
inline void variant_filter(Recursion r, const Coefficients& c, const float* input,
                           std::int32_t count, float* output) {
  std::vector<double> wide(count > 0 ? static_cast<std::size_t>(count) : 0U);
  for (std::int32_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (i < 2) {
      copy_element(input, output, i);
      wide[k] = static_cast<double>(output[i]);
      continue;
    }
    const double x0 = input[i];
    const double x1 = input[i - 1];
    double y1 = output[i - 1];
    double y2 = output[i - 2];
    if (r == Recursion::kBinary64State) {
      y1 = wide[k - 1];
      y2 = wide[k - 2];
    }
    const double t = r == Recursion::kGainDistributed ? (c.gain * x0 + c.gain * x1) / 2.0
                                                      : ((x0 + x1) * c.gain) / 2.0;
    const double p1 = c.feedback1 * y1;
    const double p2 = c.feedback2 * y2;
    double s;
    switch (r) {
      case Recursion::kFmaBoth:
        s = std::fma(c.feedback2, y2, std::fma(c.feedback1, y1, t));
        break;
      case Recursion::kFmaFeedback1:
        s = std::fma(c.feedback1, y1, t) + p2;
        break;
      case Recursion::kFmaFeedback2:
        s = std::fma(c.feedback2, y2, t + p1);
        break;
      case Recursion::kFeedbackOrder:
        s = (t + p2) + p1;
        break;
      case Recursion::kFeedbackGrouped:
        s = t + (p1 + p2);
        break;
      default:
        s = (t + p1) + p2;
        break;
    }
    wide[k] = s;
    output[i] = static_cast<float>(s);
  }
}

}  // namespace quorvel::test
