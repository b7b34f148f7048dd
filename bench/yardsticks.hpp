// The yardstick both benchmarks measure the library against: the recursion's serial path alone,
// compiled under the library's exact settings. Private to the benchmark programs.
#pragma once

#include <cstdint>

#include "exact/double_double.hpp"

namespace quorvel::bench {

struct Weights {
  double feedback1;
  double feedback2;
};
inline Weights weights;  // set in main from a period the compiler cannot see

// The recursion's serial path and nothing else: per element one load and widening of the input
// (the filter's input term is off this path), then exactly the operations that stand between one
// output and the next. The library's barrier keeps each product unfused, as in the library.
[[gnu::noinline]] inline void chain_bound(const float* input, std::int32_t, std::int32_t count,
                                          float* output) {
  using quorvel::detail::rounded;
  const double feedback1 = weights.feedback1;
  const double feedback2 = weights.feedback2;
  float y2 = input[0];
  float y1 = input[1];
  output[0] = y2;
  output[1] = y1;
  for (std::int32_t i = 2; i < count; ++i) {
    double s = static_cast<double>(input[i]);
    s = s + rounded(feedback1 * static_cast<double>(y1));
    s = s + rounded(feedback2 * static_cast<double>(y2));
    const float y = static_cast<float>(s);
    output[i] = y;
    y2 = y1;
    y1 = y;
  }
}

}  // namespace quorvel::bench
