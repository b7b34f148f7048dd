\name{quorvel}
\alias{quorvel}
\title{Two-pole low-pass filter, bit-exact}
\description{
  Filters each series of \code{x} with the Quorvel library's two-pole low-pass filter at
  \code{period}: the same bits as the C library, the Python and JavaScript packages and the
  command-line host, on every platform.
}
\usage{
quorvel(x, period)
}
\arguments{
  \item{x}{a numeric (double or integer) vector, a \code{ts} object, or a matrix with one series
    per column (a multivariate \code{ts} too).}
  \item{period}{the filter's period in samples: an integer, or a double with a whole value, in
    the int32 range [-2147483648, 2147483647]. Period 0 gives NaN from the third element on; a
    negative period makes the filter unstable.}
}
\details{
  Each value is rounded once to the nearest binary32 (ties to even) before the filter sees it.
  The first two elements of each series come back as those rounded values; every later one is
  \code{gain * (x[i] + x[i-1]) / 2 + feedback1 * y[i-1] + feedback2 * y[i-2]}, each operation in
  binary64 in that order, rounded to binary32 when stored.

  NaN, \code{Inf} and \code{-Inf} are values: a NaN makes its own element NaN, and every
  later one from the third on (the first two are copies).

  These are errors; one about a value names its element, \code{x[i]}, or \code{x[i, j]} with
  its column for a matrix:
  \itemize{
    \item \code{NA} (a missing value), in a double or an integer \code{x};
    \item a finite value beyond binary32's range, which would round to \code{Inf} (from
      3.4028235677973366e+38 on, in magnitude);
    \item \code{x} logical, a factor, a data frame, of another type, or with more than two
      dimensions; a series longer than 2147483647;
    \item \code{period} NA, NaN, infinite, fractional, outside the int32 range, not of length
      one, or not a number (logicals included).
  }
  The period -2147483648 is R's integer NA, so it is given as a double.
}
\value{
  Doubles with the attributes of \code{x} (names, \code{dim} and \code{dimnames}, a
  \code{ts}'s \code{tsp} and class), each a binary32 value: R has no binary32 type, so each is
  held exactly in a double, and arithmetic on the results is binary64 arithmetic.
}
\examples{
quorvel(c(100, 101.5, 101, 102.25, 103, 102.5), 20)

# One series per column, the ts attributes kept.
smooth <- quorvel(EuStockMarkets, period = 20)
tsp(smooth)
head(smooth, 3)
}
