// The filter's one export and the batch's paths over a series. What decides the output bits is
// here and in the headers beside this file: the constants and the order of operations
// (recursion.hpp), the serial recursion and the chains (filter.hpp), and the floating-point
// environment the arithmetic runs under (environment.hpp).
#include "Quorvel.h"

#include <cstdint>

#include "environment.hpp"
#include "filter.hpp"

namespace {

// Separate arrays, from elements 0 and 1.
void filter_separate(const Coefficients& c, const float* input, std::int32_t count, float* output) {
  float x1 = input[1];
  float y1 = input[1];
  float y2 = input[0];
  run_serial(c, input, 2, count, output, x1, y1, y2);
}

// Output is input: input[i-1] has already been overwritten by output[i-1] (at i = 2 it is the copy
// of input[1]), while input[i] is still unread original data.
void filter_in_place(const Coefficients& c, float* series, std::int32_t count) {
  float y1 = series[1];
  float y2 = series[0];
  for (std::int32_t i = 2; i < count; ++i) {
    const float y = step(c, series[i], y1, y1, y2);
    series[i] = y;
    y2 = y1;
    y1 = y;
  }
}

// Any other overlap: every operand is read from the arrays at its step, exactly as defined.
void filter_overlapping(const Coefficients& c, const float* input, std::int32_t count,
                        float* output) {
  for (std::int32_t i = 2; i < count; ++i) {
    output[i] = step(c, input[i], input[i - 1], output[i - 1], output[i - 2]);
  }
}

// The whole batch call. Kept out of line so that no floating-point operation can be moved across
// the environment switch in the caller.
[[gnu::noinline]] void filter(const float* input, std::int32_t period, std::int32_t count,
                              float* output) {
  const Coefficients c = coefficients(period);
  if (count <= 0) {
    return;
  }
  copy_bits(&input[0], &output[0]);
  if (count == 1) {
    return;
  }
  copy_bits(&input[1], &output[1]);

  if (input == output) {
    filter_in_place(c, output, count);
  } else if (separate(input, output, count)) {
    if (!filter_chained(c, input, period, count, output)) {
      filter_separate(c, input, count, output);
    }
  } else {
    filter_overlapping(c, input, count, output);
  }
}

}  // namespace

extern "C" QUORVEL_EXPORT void QUORVEL_CDECL Quorvel(const float* input, std::int32_t period,
                                                     std::int32_t count, float* output) {
  const DefaultEnvironment environment;
  filter(input, period, count, output);
}
