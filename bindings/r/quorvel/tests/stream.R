# The stream functions against the golden vectors: pushes split at random sizes (0 and 1 among
# them), peek and amend at every step, images saved mid-series and loaded, the images the library
# must refuse, and how a stream is shared or copied. Expected bits come from the independent
# model's golden vectors, never from this code.
library(quorvel)

source("tables.R")  # read_tables(), binary32(), misses()

failures <- character()
check <- function(ok, what) if (!isTRUE(ok)) failures <<- c(failures, what)

golden <- read_tables(system.file("extdata", "golden.txt", package = "quorvel"))$golden
# A stream's bits are those of separate arrays: the in-place records do not apply.
separate <- golden$records[golden$records$in_place == "0", ]
inputs <- lapply(strsplit(separate$input, ",", fixed = TRUE), binary32)
expected <- strsplit(separate$expected, ",", fixed = TRUE)
periods <- as.numeric(separate$period)  # as doubles: -2147483648 is R's integer NA
stopifnot(nrow(separate) == 573L, golden$declared == 589L)
name <- function(k) sprintf("%s period %s", separate$series[k], separate$period[k])

# Each vector in random parts, each part pushed whole or value by value: the outputs are the
# whole series' bits and the count is its length. Sizes 0 and 1 come as often as any other.
set.seed(20261226)
sizes <- integer()
for (k in seq_len(nrow(separate))) {
  x <- inputs[[k]]
  for (round in 1:3) {
    stream <- quorvel_stream(periods[k])
    got <- numeric()
    at <- 0L
    while (at < length(x) || runif(1) < 0.1) {
      left <- length(x) - at
      n <- switch(sample(4L, 1L), 0L, min(1L, left), sample(0:left, 1L), sample(0:left, 1L))
      part <- x[at + seq_len(n)]
      got <- c(got, if (runif(1) < 0.5) push(stream, part) else vapply(part, function(v) push(stream, v), 0))
      sizes <- c(sizes, n)
      at <- at + n
    }
    wrong <- misses(got, expected[[k]])
    check(length(wrong) == 0L, sprintf("%s, split pushes: element %s", name(k), paste(head(wrong, 3L), collapse = ", ")))
    check(quorvel_stream_count(stream) == length(x), sprintf("%s: count %s", name(k), quorvel_stream_count(stream)))
    check(identical(quorvel_stream_period(stream), periods[k]), sprintf("%s: period", name(k)))
  }
}
check(sum(sizes == 0L) > 1000L && sum(sizes == 1L) > 1000L, "split pushes: too few of 0 and 1 values")

# peek(x) is what pushing x would give and changes nothing; amend(x) after pushing a wrong value
# (a NaN, which would poison every later output if it stayed) gives x's output. The amended
# stream saves to the image of one pushed the series.
for (k in seq_len(nrow(separate))) {
  x <- inputs[[k]]
  stream <- quorvel_stream(periods[k])
  peeked <- amended <- numeric(length(x))
  for (i in seq_along(x)) {
    before <- quorvel_stream_save(stream)
    peeked[i] <- peek(stream, x[i])
    check(identical(quorvel_stream_save(stream), before), sprintf("%s: peek at %d changed the stream", name(k), i))
    push(stream, NaN)
    amended[i] <- amend(stream, x[i])
  }
  check(length(misses(peeked, expected[[k]])) == 0L, sprintf("%s: peek", name(k)))
  check(length(misses(amended, expected[[k]])) == 0L, sprintf("%s: amend", name(k)))
  fed <- quorvel_stream(periods[k])
  push(fed, x)
  check(identical(quorvel_stream_save(fed), quorvel_stream_save(stream)), sprintf("%s: amended state", name(k)))
}

# The image after n values holds, little-endian, the magic, version 1, the period and n; loaded,
# it saves to the same bytes and continues with the golden bits, as does a copy taken there.
le <- function(bytes) sum(as.numeric(bytes) * 256^(seq_along(bytes) - 1L))
for (k in seq_len(nrow(separate))) {
  x <- inputs[[k]]
  n <- sample(0:length(x), 1L)
  stream <- quorvel_stream(periods[k])
  head <- push(stream, x[seq_len(n)])
  image <- quorvel_stream_save(stream)
  check(is.raw(image) && length(image) == 48L, "an image is raw(48)")
  check(identical(rawToChar(image[1:8]), "QVSTREAM") && le(image[9:12]) == 1 && le(image[17:24]) == n,
        sprintf("%s after %d: magic, version or count", name(k), n))
  check(le(image[13:16]) == periods[k] %% 2^32, sprintf("%s: period in the image", name(k)))
  loaded <- quorvel_stream_load(image)
  check(identical(quorvel_stream_save(loaded), image), sprintf("%s: a loaded image saves to other bytes", name(k)))
  copy <- quorvel_stream_copy(stream)
  push(stream, c(NaN, 1e30))  # the original goes on; neither copy may see it
  for (s in list(loaded, copy)) {
    got <- c(head, push(s, x[n + seq_len(length(x) - n)]))
    check(length(misses(got, expected[[k]])) == 0L, sprintf("%s: continued from %d", name(k), n))
  }
}

# Refusals: the library's sentence in a quorvel_stream_error, and the stream as it was.
refused <- function(call, says) {
  condition <- tryCatch({
    force(call)
    NULL
  }, error = function(e) e)
  check(!is.null(condition) && grepl(says, conditionMessage(condition)),
        sprintf("no error saying \"%s\" (got: %s)", says, format(conditionMessage(condition))))
  invisible(condition)
}
stream <- quorvel_stream(20)
invisible(push(stream, c(100, 101.5, 101, 102.25)))
image <- quorvel_stream_save(stream)
truncated <- "^the state image is truncated: a stream state image is 48 bytes$"
for (n in 0:47) {
  e <- refused(quorvel_stream_load(image[seq_len(n)]), truncated)
  check(inherits(e, "quorvel_stream_error") && e$result == 3L, sprintf("%d bytes: the condition", n))
}
refused(quorvel_stream_load(c(image, as.raw(0))), "^the state image has bytes beyond its end")
for (bit in 0:383) {
  flipped <- image
  at <- bit %/% 8L + 1L
  flipped[at] <- xor(flipped[at], as.raw(bitwShiftL(1L, bit %% 8L)))
  says <- if (at <= 8L) "^not a Quorvel stream state image" else if (at <= 10L && bit != 64L) "newer layout version" else "is damaged"
  refused(quorvel_stream_load(flipped), says)
}
empty <- quorvel_stream(20)
e <- refused(amend(empty, 1), "^nothing to amend: no value was pushed yet$")
check(inherits(e, "quorvel_stream_error") && e$result == 2L, "amend: the condition")
check(quorvel_stream_count(empty) == 0, "a refused amend changed the stream")

# The binding's own checks, each leaving the stream as it was: the values as quorvel() takes
# them, one value for peek and amend, a stream, a raw image.
refused(push(stream, c(1, NA, 3)), "^x\\[2\\] is NA")
refused(push(stream, c(1, 2^128)), "^x\\[2\\] = .* is finite but beyond binary32's range")
refused(push(stream, matrix(1:4, 2)), "^x must be a vector of the series' next values")
refused(push(stream, "1"), "not of type character$")
refused(peek(stream, c(1, 2)), "^x must be a single number")
refused(amend(stream, NA_real_), "is NA")
refused(push(list(), 1), "^stream must be a quorvel_stream")
refused(quorvel_stream_load(as.integer(image)), "^image must be a raw vector")
refused(quorvel_stream(20.5), "^period 20.5 is not a whole number$")
check(identical(quorvel_stream_save(stream), image), "a refused call changed the stream")

# R copies values, but a stream is a reference: another name for it sees each push. A stream
# restored by readRDS() has no state and says so; its image is what moves it.
alias <- stream
invisible(push(alias, 103))
check(quorvel_stream_count(stream) == 5, "a push through another name is not seen")
file <- tempfile(fileext = ".rds")
saveRDS(stream, file)
refused(push(readRDS(file), 1), "^this stream has no state: it was restored by readRDS")
saveRDS(quorvel_stream_save(stream), file)
check(quorvel_stream_count(quorvel_stream_load(readRDS(file))) == 5, "an image through saveRDS")
unlink(file)
check(identical(capture.output(print(stream)), "<quorvel_stream: period 20, 5 values pushed>"), "print")

if (length(failures)) {
  stop(paste(c(sprintf("%d stream failures (expected bits from generators/model.py):", length(failures)),
               head(failures, 20L)), collapse = "\n"))
}
cat(sprintf("streams: %d golden vectors split %d ways (%d pushes of 0 values, %d of 1), peeked, amended, saved and loaded\n",
            nrow(separate), 3L, sum(sizes == 0L), sum(sizes == 1L)))
