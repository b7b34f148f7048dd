// Many series in one foreign call, and binary64 values converted to binary32 in one (short series
// converted and filtered in one), for the Python package. A worker thread gives up the
// interpreter lock once per block of rows rather than once per series.
//
// Rows of a block share the period and the length, so they run side by side, one row to each
// binary64 lane, every lane with the library's own coefficients (recursion.hpp) and the SSE2 back
// end and loop of its chains (chains/): the same operations in the same order, each rounded on
// its own, so the bits of each row are those of one call of the library. Whatever this cannot run
// that way exactly (another floating-point environment, overlapping arrays, rows left over from
// the lanes, no SSE2) goes to the library's Quorvel, one call per row.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "exactness.hpp"
#include "recursion.hpp"
#if defined(__SSE2__)
#include <emmintrin.h>

#include "chains/sse2.hpp"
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

#if defined(__SSE2__)
// The library's loop over the chains, for the SSE2 back end.
namespace sse2 {
#include "chains/loop.hpp"
}  // namespace sse2
#endif

void each_row(QuorvelFunction filter, const float* input, float* output, std::int64_t rows,
              std::int32_t count, std::int32_t period) {
  for (std::int64_t row = 0; row < rows; ++row) {
    const std::size_t offset = static_cast<std::size_t>(row) * static_cast<std::size_t>(count);
    filter(input + offset, period, count, output + offset);
  }
}

#if defined(__SSE2__)
// 2 * kPairs rows of count >= 3 elements, one after another from input and output: the library's
// chains, with the rows as their segments and every chain from its row's true start, so each pair
// of rows shares a register, lane 0 the even row. The state takes three registers a pair: four
// pairs fill 12 of the 16 of x86-64, two pairs 6 of the 8 of 32-bit x86.
template <std::size_t kPairs>
void filter_lanes(const Coefficients& c, const float* input, float* output, std::int32_t count) {
  const std::size_t n = static_cast<std::size_t>(count);
  __m128d x1[kPairs];
  __m128d y1[kPairs];
  __m128d y2[kPairs];
  for (std::size_t k = 0; k < kPairs; ++k) {
    const float* a = input + 2 * k * n;
    const float* b = a + n;
    for (std::size_t i = 0; i < 2; ++i) {
      copy_bits(&a[i], &output[2 * k * n + i]);
      copy_bits(&b[i], &output[(2 * k + 1) * n + i]);
    }
    // As the library starts: x1 and y1 are input[1], y2 is input[0].
    x1[k] = Sse2::load(a, 1, count);
    y1[k] = x1[k];
    y2[k] = Sse2::load(a, 0, count);
  }
  sse2::run_chains<Sse2, false>(c, input, count, 0, count - 2, output, x1, y1, y2,
                                std::make_index_sequence<kPairs>{});
}

#if defined(__x86_64__)
constexpr std::size_t kPairs = 4;
#else
constexpr std::size_t kPairs = 2;
#endif

// The control bits the library runs under (all exceptions masked, round to nearest, no
// flush-to-zero or denormals-are-zero), as it defines them.
using quorvel::kMxcsrControl;
using quorvel::kMxcsrDefault;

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

// The rows of one set of lanes.
#if defined(__SSE2__)
constexpr std::int32_t kLaneRows = 2 * kPairs;
#else
constexpr std::int32_t kLaneRows = 1;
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

namespace {

// The index of the first finite value among input[begin .. end-1] that became an infinity in
// output, or -1.
std::int64_t first_overflow(const double* input, const float* output, std::int64_t begin,
                            std::int64_t end) {
  for (std::int64_t i = begin; i < end; ++i) {
    if (std::isinf(output[i]) && !std::isinf(input[i])) {  // NaN stays NaN, and passes
      return i;
    }
  }
  return -1;
}

}  // namespace

// count binary64 values rounded to binary32 as a C cast (and numpy's astype) does under the
// caller's floating-point environment. Returns -1 when they were; the index of the first finite
// value that became an infinity, when there is one, and then output is left partly written.
QUORVEL_ROWS_EXPORT std::int64_t quorvel_narrow(const double* input, std::int64_t count,
                                                float* output) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  // Four values a turn with the cast's own conversion (cvtpd2ps, as cvtsd2ss under the same
  // MXCSR), and a block's infinities looked for once at its end: only a block that holds one is
  // read again, value by value. The check is the loop's cost, so it stays out of it.
  constexpr std::int64_t kBlock = 256;
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 infinity = _mm_castsi128_ps(_mm_set1_epi32(0x7F800000));
  while (count - i >= 4) {
    const std::int64_t begin = i;
    const std::int64_t end = i + std::min(kBlock, (count - i) / 4 * 4);
    __m128 infinite = _mm_setzero_ps();
    for (; i < end; i += 4) {
      const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(input + i));
      const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(input + i + 2));
      const __m128 f = _mm_movelh_ps(low, high);
      _mm_storeu_ps(output + i, f);
      infinite = _mm_or_ps(infinite, _mm_cmpeq_ps(_mm_and_ps(f, magnitude), infinity));
    }
    if (_mm_movemask_ps(infinite) != 0) {
      const std::int64_t bad = first_overflow(input, output, begin, end);
      if (bad >= 0) {
        return bad;
      }
    }
  }
#endif
  for (; i < count; ++i) {
    output[i] = static_cast<float>(input[i]);
    if (std::isinf(output[i]) && !std::isinf(input[i])) {
      return i;
    }
  }
  return -1;
}

// rows series of count binary64 values each, one after another in input: each row rounded as
// quorvel_narrow rounds it, then filtered as quorvel_rows filters it, into output. A set of lanes'
// rows is rounded into a buffer that stays in cache for the filter to read, so the block is read
// once; with lanes 0, or where the lanes take no such set, each row is rounded whole and filtered
// by one call of the library (the faster way for a long series). Returns -1 when every value was
// rounded; the index (row * count + element) of the first finite value that became an infinity,
// when there is one, and then output is left partly written; -2 when the buffer could not be
// allocated.
QUORVEL_ROWS_EXPORT std::int64_t quorvel_rows_double(QuorvelFunction filter, const double* input,
                                                     float* output, std::int64_t rows,
                                                     std::int32_t count, std::int32_t period,
                                                     std::int32_t lanes) {
  if (rows <= 0 || count <= 0) {
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(count);
  const std::int64_t group = lanes != 0 ? std::min<std::int64_t>(rows, kLaneRows) : 1;
  const std::unique_ptr<float[]> buffer(
      new (std::nothrow) float[static_cast<std::size_t>(group) * n]);
  if (!buffer) {
    return -2;
  }
  for (std::int64_t row = 0; row < rows; row += group) {
    const std::int64_t take = std::min(group, rows - row);
    const std::size_t offset = static_cast<std::size_t>(row) * n;
    const std::int64_t bad = quorvel_narrow(input + offset, take * count, buffer.get());
    if (bad >= 0) {
      return static_cast<std::int64_t>(offset) + bad;
    }
    if (group == 1) {
      filter(buffer.get(), period, count, output + offset);
    } else {
      quorvel_rows(filter, buffer.get(), output + offset, take, count, period);
    }
  }
  return -1;
}

// The longest series quorvel_short_double takes: it converts into a buffer on its stack.
#define QUORVEL_SHORT_DOUBLE_MAX 64

// A series of 1 to QUORVEL_SHORT_DOUBLE_MAX binary64 values, rounded as quorvel_narrow rounds
// them, then filtered by one call. Returns -1 when it was; the index of the first finite value
// that became an infinity, when there is one, and then nothing is filtered; -2 for a count out of
// range.
QUORVEL_ROWS_EXPORT std::int64_t quorvel_short_double(QuorvelFunction filter, const double* input,
                                                      std::int32_t period, std::int32_t count,
                                                      float* output) {
  if (count < 1 || count > QUORVEL_SHORT_DOUBLE_MAX) {
    return -2;
  }
  float converted[QUORVEL_SHORT_DOUBLE_MAX];
  const std::int64_t bad = quorvel_narrow(input, count, converted);
  if (bad >= 0) {
    return bad;
  }
  filter(converted, period, count, output);
  return -1;
}

}  // extern "C"

extern "C" {

// The package reads these when it loads the helper, rather than keeping copies of them: the rows
// of one set of lanes, the multiple its blocks begin at so that no block but the last has rows
// left over; and the longest series quorvel_short_double takes.
QUORVEL_ROWS_EXPORT std::int32_t quorvel_lane_rows() { return kLaneRows; }

QUORVEL_ROWS_EXPORT std::int32_t quorvel_short_double_max() { return QUORVEL_SHORT_DOUBLE_MAX; }

}  // extern "C"
