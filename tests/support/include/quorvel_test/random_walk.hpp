// Fixed pseudo-random data for tests, fuzz replay and the benchmark: a xorshift32 generator and a
// price-like random walk, so every run sees the same series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::test {

class Xorshift32 {
 public:
  // Any seed, zero included, gives a non-zero state.
  explicit Xorshift32(std::uint32_t seed) : x_(seed * 2654435761U + 1U) {}
  // A given non-zero state, for sequences that must stay as they were recorded.
  static Xorshift32 from_state(std::uint32_t state) {
    Xorshift32 g(0);
    g.x_ = state;
    return g;
  }
  std::uint32_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }

 private:
  std::uint32_t x_;
};

// Steps of up to 100 / step_divisor either way from 100: no NaN, infinity or subnormal, whose
// slow paths would time the hardware instead of the code.
inline std::vector<float> random_walk(std::size_t n, std::uint32_t seed, float step_divisor = 256.0f) {
  std::vector<float> s(n);
  Xorshift32 g(seed);
  float level = 100.0f;
  for (float& v : s) {
    level += static_cast<float>(static_cast<int>(g.next() % 201U) - 100) / step_divisor;
    v = level;
  }
  return s;
}

}  // namespace quorvel::test
