// Floats as their bit patterns. Elements move as bits wherever a NaN's payload matters: on 32-bit
// x86 a float passed by value may go through the x87 unit, which quiets a signalling NaN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel::test {

inline std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline std::uint32_t bits_at(const float* v, std::size_t i) {
  std::uint32_t b;
  std::memcpy(&b, &v[i], sizeof b);
  return b;
}

inline void set_bits(float* v, std::size_t i, std::uint32_t b) { std::memcpy(&v[i], &b, sizeof b); }

inline float from_bits(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

inline std::vector<float> floats(const std::uint32_t* b, std::size_t n) {
  std::vector<float> v(n);
  if (n != 0) std::memcpy(v.data(), b, n * sizeof(float));
  return v;
}

inline bool is_nan_bits(std::uint32_t b) { return (b & 0x7FFFFFFFU) > 0x7F800000U; }

}  // namespace quorvel::test
