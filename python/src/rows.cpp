// Many series in one foreign call, and short binary64 series converted and filtered in one, for the
// Python package. A worker thread gives up the interpreter lock once per block of rows rather than
// once per series.
//
// Rows of a block share the period and the length, so they run side by side, one row to each
// binary64 lane, every lane with the library's own coefficients and step (recursion.hpp): the
// same operations in the same order, each rounded on its own, so the bits of each row are those of
// one call of the library. Whatever this cannot run that way exactly (another floating-point
// environment, overlapping arrays, rows left over from the lanes, no SSE2) goes to the library's
// Quorvel, one call per row.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "recursion.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(_WIN32)
#define QUORVEL_ROWS_EXPORT __declspec(dllexport)
#else
#define QUORVEL_ROWS_EXPORT [[gnu::visibility("default")]]
#endif

// The library's calling convention, spelled out as its header does.
#if defined(_WIN32) && !defined(_WIN64)
using QuorvelFunction = void(__cdecl*)(const float*, std::int32_t, std::int32_t, float*);
#else
using QuorvelFunction = void (*)(const float*, std::int32_t, std::int32_t, float*);
#endif

namespace {

void each_row(QuorvelFunction filter, const float* input, float* output, std::int64_t rows,
              std::int32_t count, std::int32_t period) {
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::size_t offset = static_cast<std::size_t>(row) * static_cast<std::size_t>(count);
    filter(input + offset, period, count, output + offset);
  }
}

#if defined(__SSE2__)
// Two rows' binary64 products, each kept a rounded value as rounded() keeps one.
[[gnu::always_inline]] inline __m128d rounded_pair(__m128d v) {
  __asm__("" : "+x"(v));
  return v;
}

// 2 * kPairs rows of count >= 2 elements, one after another from input and output; each pair of
// rows shares a register, lane 0 the even row. The state takes three registers a pair: four pairs
// fill 12 of the 16 of x86-64, two pairs 6 of the 8 of 32-bit x86.
template <int kPairs>
void filter_lanes(const Coefficients& c, const float* input, float* output, std::int32_t count) {
  const std::size_t n = static_cast<std::size_t>(count);
  const __m128d half_gain = _mm_set1_pd(c.half_gain);
  const __m128d feedback1 = _mm_set1_pd(c.feedback1);
  const __m128d feedback2 = _mm_set1_pd(c.feedback2);
  __m128d x1[kPairs];
  __m128d y1[kPairs];
  __m128d y2[kPairs];
  for (int k = 0; k < kPairs; ++k) {
    const float* a = input + 2 * static_cast<std::size_t>(k) * n;
    const float* b = a + n;
    for (std::size_t i = 0; i < 2; ++i) {
      copy_bits(&a[i], &output[(2 * static_cast<std::size_t>(k)) * n + i]);
      copy_bits(&b[i], &output[(2 * static_cast<std::size_t>(k) + 1) * n + i]);
    }
    // As the library starts: x1 and y1 are input[1], y2 is input[0].
    x1[k] = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&a[1]), _mm_load_ss(&b[1])));
    y1[k] = x1[k];
    y2[k] = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&a[0]), _mm_load_ss(&b[0])));
  }
  for (std::size_t i = 2; i < n; ++i) {
#pragma GCC unroll 4
    for (int k = 0; k < kPairs; ++k) {
      const std::size_t a = 2 * static_cast<std::size_t>(k) * n + i;
      const std::size_t b = a + n;
      const __m128d x0 =
          _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&input[a]), _mm_load_ss(&input[b])));
      // step(), in its order.
      __m128d s = _mm_add_pd(x0, x1[k]);
      s = _mm_mul_pd(s, half_gain);
      s = _mm_add_pd(s, rounded_pair(_mm_mul_pd(feedback1, y1[k])));
      s = _mm_add_pd(s, rounded_pair(_mm_mul_pd(feedback2, y2[k])));
      const __m128 y = _mm_cvtpd_ps(s);
      _mm_store_ss(&output[a], y);
      _mm_store_ss(&output[b], _mm_shuffle_ps(y, y, 1));
      x1[k] = x0;
      y2[k] = y1[k];
      y1[k] = _mm_cvtps_pd(y);
    }
  }
}

#if defined(__x86_64__)
constexpr int kPairs = 4;
#else
constexpr int kPairs = 2;
#endif

// The control bits the library runs under (all exceptions masked, round to nearest, no
// flush-to-zero or denormals-are-zero), as it defines them.
constexpr unsigned kMxcsrControl = 0xFFC0U;
constexpr unsigned kMxcsrDefault = 0x1F80U;

// The leftover rows, fewer than a full set of lanes: pairs as far as they go, then one call.
void filter_rest(QuorvelFunction filter, const Coefficients& c, const float* input, float* output,
                 std::int64_t rows, std::int32_t count, std::int32_t period) {
  const std::size_t n = static_cast<std::size_t>(count);
  std::int64_t pairs = rows / 2;
  for (; pairs >= 2; pairs -= 2) {
    filter_lanes<2>(c, input, output, count);
    input += 4 * n;
    output += 4 * n;
  }
  if (pairs == 1) {
    filter_lanes<1>(c, input, output, count);
    input += 2 * n;
    output += 2 * n;
  }
  if (rows % 2 != 0) {
    filter(input, period, count, output);
  }
}
#endif

bool overlap(const float* input, const float* output, std::size_t elements) {
  const auto in = reinterpret_cast<std::uintptr_t>(input);
  const auto out = reinterpret_cast<std::uintptr_t>(output);
  const std::uintptr_t bytes = elements * sizeof(float);
  return in < out + bytes && out < in + bytes;
}

}  // namespace

extern "C" {

// Filters rows series of count elements each, laid out one after another in input and output.
QUORVEL_ROWS_EXPORT void quorvel_rows(QuorvelFunction filter, const float* input, float* output,
                                      std::int64_t rows, std::int32_t count, std::int32_t period) {
  if (rows <= 0 || count <= 0) {
    return;
  }
#if defined(__SSE2__)
  const std::size_t n = static_cast<std::size_t>(count);
  if (count >= 3 && (_mm_getcsr() & kMxcsrControl) == kMxcsrDefault &&
      !overlap(input, output, static_cast<std::size_t>(rows) * n)) {
    const Coefficients c = coefficients(period);
    constexpr std::int64_t kLanes = 2 * kPairs;
    std::int64_t row = 0;
    for (; row + kLanes <= rows; row += kLanes) {
      const std::size_t offset = static_cast<std::size_t>(row) * n;
      filter_lanes<kPairs>(c, input + offset, output + offset, count);
    }
    const std::size_t offset = static_cast<std::size_t>(row) * n;
    filter_rest(filter, c, input + offset, output + offset, rows - row, count, period);
    return;
  }
#endif
  each_row(filter, input, output, rows, count, period);
}

// The longest series quorvel_short_double takes: it converts into a buffer on its stack.
#define QUORVEL_SHORT_DOUBLE_MAX 64

// A series of 1 to QUORVEL_SHORT_DOUBLE_MAX binary64 values, rounded to binary32 as a C cast (and
// numpy's astype) does under the caller's floating-point environment, then filtered by one call.
// Returns -1 when it was; the index of the first finite value that became an infinity, when there
// is one, and then nothing is filtered; -2 for a count out of range.
QUORVEL_ROWS_EXPORT std::int64_t quorvel_short_double(QuorvelFunction filter, const double* input,
                                                      std::int32_t period, std::int32_t count,
                                                      float* output) {
  if (count < 1 || count > QUORVEL_SHORT_DOUBLE_MAX) {
    return -2;
  }
  float converted[QUORVEL_SHORT_DOUBLE_MAX];
  for (std::int32_t i = 0; i < count; ++i) {
    const double d = input[i];
    const float f = static_cast<float>(d);
    if (std::isinf(f) && !std::isinf(d)) {  // NaN stays NaN, and passes
      return i;
    }
    converted[i] = f;
  }
  filter(converted, period, count, output);
  return -1;
}

}  // extern "C"
