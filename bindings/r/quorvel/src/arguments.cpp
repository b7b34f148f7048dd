/*
 * Turns the R values given to the filter into the C++ types it takes: an int32 period, and series
 * of binary32 values. series_shape settles type and dimensions first; read_binary32 then relies on
 * that shape for its row count and column offset, and on the type having been narrowed to integer
 * or double. A rejected value ends in Rf_error, which does not return, so the code after a check
 * may assume that it passed. Nothing is kept between calls.
 */
#include "arguments.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace quorvel_r {
namespace {

// Both bounds are exact as doubles, so the range test in period_argument loses nothing to
// rounding.
constexpr double int32_min = std::numeric_limits<std::int32_t>::min();
constexpr double int32_max = std::numeric_limits<std::int32_t>::max();

// Where an element sits, as R writes it: "x[5]", or "x[5, 2] (element 5 of column 2 "DAX")".
void describe_element(SEXP x, const Shape& shape, int column, std::int32_t row, char* text,
                      std::size_t size) {
  // R counts from 1: row 4 is reported as x[5].
  const long long at = static_cast<long long>(row) + 1;
  if (!shape.matrix) {
    std::snprintf(text, size, "x[%lld]", at);
    return;
  }
  const SEXP names = Rf_getAttrib(x, R_DimNamesSymbol);
  // dimnames may be absent, or be a list whose column entry is NULL; both end as R_NilValue here,
  // which is tested before any name is read.
  const SEXP column_names = Rf_isNull(names) ? R_NilValue : VECTOR_ELT(names, 1);
  if (!Rf_isNull(column_names) && STRING_ELT(column_names, column) != NA_STRING) {
    // A long column name is cut at the buffer's size, not written past it.
    std::snprintf(text, size, "x[%lld, %d] (element %lld of column %d \"%s\")", at, column + 1,
                  at, column + 1, Rf_translateChar(STRING_ELT(column_names, column)));
  } else {
    std::snprintf(text, size, "x[%lld, %d] (element %lld of column %d)", at, column + 1, at,
                  column + 1);
  }
}

const char* type_name(SEXP value) { return Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(value))); }

[[noreturn]] void missing_value(SEXP x, const Shape& shape, int column, std::int32_t row) {
  char where[256];
  describe_element(x, shape, column, row, where, sizeof where);
  Rf_error("%s is NA: a missing value has no filtered value; remove or fill it first", where);
}

}  // namespace

std::int32_t period_argument(SEXP period) {
  // A factor is stored as integers, so the type test below would accept its level codes.
  if (Rf_isFactor(period)) Rf_error("period is a factor: give it as a number");
  if (TYPEOF(period) != INTSXP && TYPEOF(period) != REALSXP) {
    Rf_error("period must be a whole number, not of type %s", type_name(period));
  }
  if (XLENGTH(period) != 1) {
    Rf_error("period must be a single number, not a vector of length %lld",
             static_cast<long long>(XLENGTH(period)));
  }
  if (TYPEOF(period) == INTSXP) {
    const int value = INTEGER_ELT(period, 0);
    // NA_INTEGER is the smallest int; unchecked, it would pass as the period -2147483648.
    if (value == NA_INTEGER) Rf_error("period is NA; it must be a whole number");
    return value;
  }
  const double value = REAL_ELT(period, 0);
  // NA is itself a NaN, so this must come before the isnan test to get its own message.
  if (ISNA(value)) Rf_error("period is NA; it must be a whole number");
  if (std::isnan(value)) Rf_error("period is NaN; it must be a whole number");
  if (std::isinf(value)) Rf_error("period is %s; it must be a whole number", value > 0 ? "Inf" : "-Inf");
  // 2.5 truncates to 2 and is refused; an infinity equals its own truncation, hence the separate
  // test above.
  if (value != std::trunc(value)) Rf_error("period %.17g is not a whole number", value);
  // -2147483648 is a valid period that R's integers cannot hold (it is their NA): as a double.
  if (value < int32_min || value > int32_max) {
    Rf_error("period %.17g is outside the int32 range [-2147483648, 2147483647]", value);
  }
  // The range test makes this cast defined; a double outside int32 would be undefined behaviour.
  return static_cast<std::int32_t>(value);
}

Shape series_shape(SEXP x) {
  if (Rf_isFactor(x)) Rf_error("x is a factor: its level codes are not a series");
  if (Rf_inherits(x, "data.frame")) {
    Rf_error("x is a data frame: give its numeric columns as a matrix, e.g. as.matrix(x)");
  }
  if (TYPEOF(x) == LGLSXP) Rf_error("x must be numeric (double or integer), not logical");
  if (TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) {
    Rf_error("x must be a numeric vector, ts or matrix, not of type %s", type_name(x));
  }
  const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // A plain vector or a one-dimensional array keeps these defaults: one column, not a matrix.
  Shape shape{0, 1, false};
  R_xlen_t rows = XLENGTH(x);
  if (!Rf_isNull(dim) && XLENGTH(dim) > 2) {
    Rf_error("x has %lld dimensions: give a vector, or a matrix with one series per column",
             static_cast<long long>(XLENGTH(dim)));
  }
  if (!Rf_isNull(dim) && XLENGTH(dim) == 2) {
    rows = INTEGER_ELT(dim, 0);
    shape.columns = INTEGER_ELT(dim, 1);
    shape.matrix = true;
  }
  // Compared as R_xlen_t, before the narrowing below could wrap a long vector's length.
  if (rows > std::numeric_limits<std::int32_t>::max()) {
    Rf_error("x has %lld elements in a series; the filter takes at most 2147483647",
             static_cast<long long>(rows));
  }
  shape.rows = static_cast<std::int32_t>(rows);
  return shape;
}

void read_binary32(SEXP x, const Shape& shape, int column, float* values) {
  // R stores matrices by column: with 3 rows, column 2 starts at element 6. The product is taken
  // in R_xlen_t because a whole matrix may exceed int32 elements.
  const R_xlen_t first = static_cast<R_xlen_t>(column) * shape.rows;
  if (TYPEOF(x) == INTSXP) {
    const int* source = INTEGER_RO(x) + first;
    for (std::int32_t i = 0; i < shape.rows; ++i) {
      // Without this test an integer NA would become the ordinary number -2147483648.
      if (source[i] == NA_INTEGER) missing_value(x, shape, column, i);
      // Exact as a double; beyond 2^24 the one rounding is the conversion to binary32.
      values[i] = static_cast<float>(static_cast<double>(source[i]));
    }
    return;
  }
  const double* source = REAL_RO(x) + first;
  for (std::int32_t i = 0; i < shape.rows; ++i) {
    const double value = source[i];
    // The conversion rounds to nearest, ties to even: R leaves the rounding mode at its default.
    const float rounded = static_cast<float>(value);
    // Overflow is judged on the rounded value: 1e39 becomes Inf and is refused, while an infinite
    // input passes unchanged.
    if (std::isnan(value)) {
      // NA is one NaN payload among others; the rest are NaN to the filter as well.
      if (ISNA(value)) missing_value(x, shape, column, i);
    } else if (std::isinf(rounded) && !std::isinf(value)) {
      char where[256];
      describe_element(x, shape, column, i, where, sizeof where);
      Rf_error("%s = %.17g is finite but beyond binary32's range: it would round to %s", where,
               value, value > 0 ? "Inf" : "-Inf");
    }
    values[i] = rounded;
  }
}

}  // namespace quorvel_r
