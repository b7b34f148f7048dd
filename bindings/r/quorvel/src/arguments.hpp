// The R values the filter takes: a period, and series of numbers rounded to binary32. Invalid
// arguments are R errors (Rf_error), which leave by longjmp: no C++ object with a destructor may
// be alive where these are called.
#ifndef QUORVEL_R_ARGUMENTS_HPP
#define QUORVEL_R_ARGUMENTS_HPP

#include <cstdint>

#define R_NO_REMAP
#include <Rinternals.h>

namespace quorvel_r {

// A period: an integer, or a double with an integral value, in the int32 range; never NA.
std::int32_t period_argument(SEXP period);

// x as series: a vector is one, a matrix one per column, each at most INT32_MAX long.
struct Shape {
  std::int32_t rows;
  int columns;
  bool matrix;
};
Shape series_shape(SEXP x);

// Column `column` of x (0-based) as binary32, each value rounded once to nearest, ties to even.
// NaN and the infinities pass; NA, and a finite value beyond binary32's range, are errors that
// name the element.
void read_binary32(SEXP x, const Shape& shape, int column, float* values);

}  // namespace quorvel_r

#endif
