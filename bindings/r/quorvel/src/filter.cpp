// quorvel(x, period): the library's filter over each series of x, separate arrays, one call per
// series. R has no binary32 type, so the results come back as doubles holding binary32 values.
#include <cstddef>
#include <cstdint>

#include "Quorvel.h"
#include "arguments.hpp"

extern "C" SEXP quorvel_filter(SEXP x, SEXP period_argument) {
  const std::int32_t period = quorvel_r::period_argument(period_argument);
  const quorvel_r::Shape shape = quorvel_r::series_shape(x);
  const SEXP result = PROTECT(Rf_allocVector(REALSXP, XLENGTH(x)));
  // R_alloc's memory is freed when the call returns, or when an error leaves it.
  float* const input = reinterpret_cast<float*>(R_alloc(static_cast<std::size_t>(shape.rows), sizeof(float)));
  float* const output = reinterpret_cast<float*>(R_alloc(static_cast<std::size_t>(shape.rows), sizeof(float)));
  double* const filtered = REAL(result);
  for (int column = 0; column < shape.columns; ++column) {
    quorvel_r::read_binary32(x, shape, column, input);
    Quorvel(input, period, shape.rows, output);
    double* const target = filtered + static_cast<R_xlen_t>(column) * shape.rows;
    for (std::int32_t i = 0; i < shape.rows; ++i) target[i] = output[i];
  }
  // Names, dim and dimnames, a ts's tsp and class: the result is shaped as x was.
  SHALLOW_DUPLICATE_ATTRIB(result, x);
  UNPROTECT(1);
  return result;
}
