# What quorvel() takes and refuses, and what it keeps: values as binary32, periods, errors that
# name the element, and the attributes of vectors, ts objects and matrices.
library(quorvel)
bits <- quorvel:::binary32_bits

# Errors, each with the words it must say. A case that returns instead of failing is a failure.
m <- matrix(c(1, 2, 3, 4, 5, NA), 3, 2, dimnames = list(NULL, c("a", "b")))
beyond <- 2^128 - 2^103  # halfway between binary32's largest value and 2^128: rounds to Inf
errors <- list(
  list(quote(quorvel(c(1, 2, NA, 4), 5)), "^x\\[3\\] is NA: a missing value"),
  list(quote(quorvel(c(1L, NA, 3L), 5)), "^x\\[2\\] is NA"),
  list(quote(quorvel(m, 5)), "^x\\[3, 2\\] \\(element 3 of column 2 \"b\"\\) is NA"),
  list(quote(quorvel(unname(m), 5)), "^x\\[3, 2\\] \\(element 3 of column 2\\) is NA"),
  list(quote(quorvel(c(0, beyond), 5)), "^x\\[2\\] = 3.4028235677973366e\\+38 is finite but beyond binary32's range: it would round to Inf$"),
  list(quote(quorvel(cbind(0, c(0, -beyond)), 5)), "^x\\[2, 2\\] .* would round to -Inf$"),
  list(quote(quorvel(c(TRUE, FALSE), 5)), "^x must be numeric \\(double or integer\\), not logical$"),
  list(quote(quorvel(factor(c(3, 1)), 5)), "^x is a factor"),
  list(quote(quorvel(data.frame(a = 1:3), 5)), "^x is a data frame"),
  list(quote(quorvel(c("1", "2"), 5)), "not of type character$"),
  list(quote(quorvel(list(1, 2), 5)), "not of type list$"),
  list(quote(quorvel(NULL, 5)), "not of type NULL$"),
  list(quote(quorvel(c(1i, 2i), 5)), "not of type complex$"),
  list(quote(quorvel(array(1, c(2, 2, 2)), 5)), "^x has 3 dimensions"),
  list(quote(quorvel(1:3, NA)), "^period must be a whole number, not of type logical$"),
  list(quote(quorvel(1:3, TRUE)), "^period must be a whole number, not of type logical$"),
  list(quote(quorvel(1:3, NA_integer_)), "^period is NA"),
  list(quote(quorvel(1:3, NA_real_)), "^period is NA"),
  list(quote(quorvel(1:3, NaN)), "^period is NaN"),
  list(quote(quorvel(1:3, -Inf)), "^period is -Inf"),
  list(quote(quorvel(1:3, 20.5)), "^period 20.5 is not a whole number$"),
  list(quote(quorvel(1:3, 2^31)), "^period 2147483648 is outside the int32 range"),
  list(quote(quorvel(1:3, -2^31 - 1)), "^period -2147483649 is outside the int32 range"),
  list(quote(quorvel(1:3, "20")), "not of type character$"),
  list(quote(quorvel(1:3, factor(20))), "^period is a factor"),
  list(quote(quorvel(1:3, c(5, 6))), "^period must be a single number, not a vector of length 2$"),
  list(quote(quorvel(1:3, integer())), "not a vector of length 0$")
)
for (case in errors) {
  message <- tryCatch({
    eval(case[[1]])
    "no error"
  }, error = conditionMessage)
  if (!grepl(case[[2]], message, perl = TRUE)) {
    stop(sprintf("%s: said \"%s\", not /%s/", deparse(case[[1]]), message, case[[2]]))
  }
}

# Each value is rounded once to the nearest binary32, ties to even; elements 1 and 2 are copies of
# the rounded values, so they show the rounding alone.
rounding <- list(
  list(1 + 2^-24, "3F800000"),               # a tie, to the even neighbour below
  list(1 + 3 * 2^-24, "3F800002"),           # a tie, to the even neighbour above
  list(1 + 2^-24 + 2^-52, "3F800001"),       # just above a tie: up
  list(beyond - 2^75, "7F7FFFFF"),           # the double just below the Inf tie: the largest binary32
  list(-0, "80000000"),
  list(2^-150, "00000000"),                  # a tie below the least subnormal: to zero
  list(2^-150 + 2^-200, "00000001"),
  list(1e-300, "00000000"),
  list(Inf, "7F800000"),
  list(-Inf, "FF800000"),
  list(16777217L, "4B800000"),               # 2^24 + 1, a tie: to 2^24
  list(16777219L, "4B800002"),
  list(-2147483647L, "CF000000")
)
for (case in rounding) {
  got <- bits(quorvel(c(case[[1]], case[[1]]), 5))
  if (!identical(got, rep(case[[2]], 2))) {
    stop(sprintf("%s: came back as %s, not %s", format(case[[1]], digits = 17), got[1], case[[2]]))
  }
}

# NaN is a value, not a missing one: it passes, and makes its element and every later one NaN
# (elements 1 and 2 are copies).
stopifnot(identical(is.nan(quorvel(c(1, 2, 3, NaN, 5, 6), 3)), rep(c(FALSE, TRUE), each = 3)),
          identical(is.nan(quorvel(c(NaN, 2, 3, 4), 3)), c(TRUE, FALSE, TRUE, TRUE)),
          identical(quorvel(c(1, Inf, 3), 3)[2], Inf))
# Period 0 is defined: copies, then NaN. (-2147483648, as a double, is among the golden periods.)
stopifnot(identical(quorvel(c(1, 2, 3, 4), 0), c(1, 2, NaN, NaN)))
# Integers are the doubles they equal; an integral double period is the integer.
walk <- cumsum(c(100L, -3L, 5L, 2L, -7L, 4L, 1L, -2L))
stopifnot(identical(quorvel(walk, 3L), quorvel(as.double(walk), 3)))
# Shorter than three: copies only; nothing at all for nothing.
stopifnot(identical(quorvel(c(1.5, -2), 10), c(1.5, -2)), identical(quorvel(numeric(), 10), numeric()))

# Attributes: the result is shaped as x was, always of type double.
named <- c(a = 1, b = 2, c = 4, d = 8)
stopifnot(identical(names(quorvel(named, 3)), names(named)))
series <- ts(c(5, 3, 8, 9, 4, 6, 7), start = c(2020, 3), frequency = 12)
filtered <- quorvel(series, 4)
stopifnot(is.ts(filtered), identical(tsp(filtered), tsp(series)), identical(class(filtered), class(series)))
counts <- matrix(1:12, 4, 3, dimnames = list(letters[1:4], c("x", "y", "z")))
filtered <- quorvel(counts, 2)
stopifnot(is.double(filtered), identical(dim(filtered), dim(counts)),
          identical(dimnames(filtered), dimnames(counts)))
stopifnot(identical(dim(quorvel(matrix(numeric(), 0, 3), 5)), c(0L, 3L)))
# One series per column: a column of a multivariate ts filters as it does alone.
filtered <- quorvel(EuStockMarkets, 20)
stopifnot(is.mts(filtered), identical(tsp(filtered), tsp(EuStockMarkets)),
          identical(dimnames(filtered), dimnames(EuStockMarkets)))
for (j in seq_len(ncol(EuStockMarkets))) {
  stopifnot(identical(bits(filtered[, j]), bits(quorvel(as.vector(EuStockMarkets[, j]), 20))))
}
cat(sprintf("arguments: %d refusals, %d roundings, NaN, periods and attributes\n",
            length(errors), length(rounding)))
