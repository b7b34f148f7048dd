\name{quorvel_stream}
\alias{quorvel_stream}
\alias{push}
\alias{peek}
\alias{amend}
\alias{quorvel_stream_copy}
\alias{quorvel_stream_period}
\alias{quorvel_stream_count}
\alias{quorvel_stream_save}
\alias{quorvel_stream_load}
\alias{print.quorvel_stream}
\title{The filter over a live series, value by value}
\description{
  A stream continues the filter where it stopped: push a series in parts of any sizes, 0 and 1
  included, and the outputs are bit for bit those of one \code{\link{quorvel}} call over the whole
  series. \code{peek} previews the bar still forming, \code{amend} corrects the last one, and a
  stream's state saves to a portable 48-byte image.
}
\usage{
quorvel_stream(period)
push(stream, x)
peek(stream, x)
amend(stream, x)
quorvel_stream_copy(stream)
quorvel_stream_period(stream)
quorvel_stream_count(stream)
quorvel_stream_save(stream)
quorvel_stream_load(image)
\method{print}{quorvel_stream}(x, \dots)
}
\arguments{
  \item{period}{the filter's period, as \code{\link{quorvel}} takes it.}
  \item{stream}{a stream, from \code{quorvel_stream}, \code{quorvel_stream_copy} or
    \code{quorvel_stream_load}.}
  \item{x}{for \code{push}, a numeric (double or integer) vector of the series' next values, of
    any length; for \code{peek} and \code{amend}, a single number. For \code{print}, a stream.}
  \item{image}{a raw vector, as \code{quorvel_stream_save} returns.}
  \item{\dots}{ignored.}
}
\details{
  \strong{A stream is updated in place.} R copies values, so a stream is not one: it is an
  external pointer to the library's 64-byte state (held in a raw vector that the pointer keeps
  alive, so R's collector frees it with the stream). \code{push} and \code{amend} change that
  state, and every name bound to the stream sees the change, as with an environment:
  after \code{t <- s; push(t, 1)}, \code{s} has seen the value too. \code{quorvel_stream_copy}
  makes a stream that goes on alone from the same state.

  An external pointer does not survive \code{saveRDS}, \code{save} or another session: a stream
  restored that way has no state, and every function refuses it with an error saying so. Keep
  \code{quorvel_stream_save(stream)} instead, a plain raw vector, and load it.

  Each value is rounded once to the nearest binary32 (ties to even), as \code{\link{quorvel}}
  rounds its input, and the outputs are doubles holding binary32 values exactly. \code{NA} and a
  finite value beyond binary32's range are errors naming the element, as in \code{quorvel};
  every value of \code{x} is checked before any is pushed, so an error leaves the stream as it
  was. NaN and the infinities are values.

  The image is little-endian, with a magic (\code{"QVSTREAM"}), a layout version and a CRC-32:
  the same bytes on every build, so it loads on any other and continues bit for bit. A truncated,
  extended, foreign, newer-version or damaged image is refused, as is \code{amend} before any
  push, with an error of class \code{quorvel_stream_error} whose message is the library's own
  sentence and whose \code{result} is the library's number.
}
\value{
  \code{quorvel_stream}, \code{quorvel_stream_copy} and \code{quorvel_stream_load}: a stream,
  of class \code{quorvel_stream}.
  \code{push}: the outputs of \code{x}'s values, doubles of its length, with its attributes.
  \code{peek}: the output pushing \code{x} would give; the stream is unchanged.
  \code{amend}: the output pushing \code{x} in place of the last value would have given; the
  stream is then as if it had.
  \code{quorvel_stream_period}: the period, a double (-2147483648 is R's integer \code{NA}).
  \code{quorvel_stream_count}: the number of values pushed, a double.
  \code{quorvel_stream_save}: the image, \code{raw(48)}.
}
\seealso{\code{\link{quorvel}}, the same filter over a whole series.}
\examples{
s <- quorvel_stream(20)
first <- push(s, c(100, 101.5, 101))  # the bars so far
peek(s, 102.25)                        # the bar still forming; s is unchanged
push(s, 102)                           # it closes at 102 ...
fourth <- amend(s, 102.25)             # ... corrected to 102.25 after its close
image <- quorvel_stream_save(s)        # raw(48), to keep or to go on elsewhere
resumed <- quorvel_stream_load(image)
rest <- push(resumed, c(103, 102.5))
resumed
# The same bits as the whole series in one call:
identical(c(first, fourth, rest), quorvel(c(100, 101.5, 101, 102.25, 103, 102.5), 20))

# Two names, one stream; a copy goes on alone.
alias <- resumed
push(alias, 102)
quorvel_stream_count(resumed)
u <- quorvel_stream_copy(resumed)
push(u, 101)
quorvel_stream_count(resumed)
}
