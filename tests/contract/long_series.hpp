// The long series both speculation tests use, and their reference: the literal evaluation with the
// library's own exponential and cosine, which is serial by construction.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "exact_math.hpp"
#include "quorvel_test/bits.hpp"
#include "quorvel_test/golden.hpp"
#include "quorvel_test/literal.hpp"
#include "quorvel_test/random_walk.hpp"

namespace quorvel::long_series {

inline std::vector<float> serial(const std::vector<float>& input, std::int32_t period,
                                 std::int32_t count) {
  std::vector<float> out(input.size());
  const auto c = quorvel::test::coefficients(
      period, [](double v) { return quorvel::detail::exp_cr(v); },
      [](double v) { return quorvel::detail::cos_cr(v); });
  quorvel::test::literal_filter(c, input.data(), count, out.data());
  return out;
}

// Bits equal, a computed NaN matching any NaN (its payload is the hardware's).
inline ::testing::AssertionResult same_as_serial(const std::vector<float>& want,
                                                 const std::vector<float>& got,
                                                 std::int32_t count) {
  std::vector<std::uint32_t> expected(want.size());
  for (std::size_t i = 0; i < want.size(); ++i) expected[i] = quorvel::test::bits(want[i]);
  return quorvel::golden::same_bits(expected.data(), got.data(), count);
}

// A random walk with finite specials scattered through it: subnormals, signed zeros, values near
// overflow and the smallest normals, each a few elements long so that the chains meet them.
inline std::vector<float> with_specials(std::size_t n, std::uint32_t seed) {
  std::vector<float> s = quorvel::test::random_walk(n, seed);
  quorvel::test::Xorshift32 g(seed + 100U);
  const float specials[] = {
      1e-40f, -1e-45f, 0.0f, -0.0f, 3.0e38f, -3.3e38f, std::numeric_limits<float>::min(), 1e-30f};
  for (std::size_t at = 97; at + 8 < n; at += 97 + g.next() % 3001U) {
    const float v = specials[g.next() % 8U];
    for (std::size_t j = 0; j < 1 + g.next() % 6U; ++j) s[at + j] = v;
  }
  return s;
}

// An impulse, then zeros: the true run rings down into a subnormal limit cycle it never leaves,
// while a chain started from the zeros stays at zero, so no repair ever coincides.
inline std::vector<float> ringing(std::size_t n) {
  std::vector<float> s(n, 0.0f);
  s[0] = 1.0f;
  s[1] = 1.0f;
  return s;
}

// Impulses every 150 elements over negative zeros: at short periods each tail ends in outputs
// that are zeros of either sign, where == and bits disagree.
inline std::vector<float> signed_zero_tails(std::size_t n) {
  std::vector<float> s(n, -0.0f);
  for (std::size_t at = 0; at < n; at += 150) s[at] = (at / 150) % 2 == 0 ? 1e-30f : -1e-30f;
  return s;
}

}  // namespace quorvel::long_series
