# The shared input cases, from the package's copy of the library's
# tests/support/generated/input_cases.txt: every value as element 1 of c(value, 1, 2) (elements 1
# and 2 are copied bit for bit), and every period, with the outcome the table gives.
library(quorvel)

source("tables.R")  # read_tables(), binary32(), misses()

tables <- read_tables(system.file("extdata", "input_cases.txt", package = "quorvel"))

# Sixteen hex digits to the double of those bits, NaN signs and payloads kept.
binary64 <- function(hex) {
  at <- seq(1L, 15L, by = 2L)
  readBin(as.raw(strtoi(substring(hex, at, at + 1L), 16L)), "numeric", size = 8L, endian = "big")
}

failures <- character()
refused <- function(call, says) {
  message <- tryCatch({
    force(call)
    NULL
  }, error = function(e) conditionMessage(e))
  !is.null(message) && grepl(says, message)
}

# A missing value is NA_real_, R's own: one NaN payload, which the package refuses while it lets
# every other NaN through.
values <- tables$values$records
ran <- 0L
for (k in seq_len(nrow(values))) {
  r <- values[k, ]
  x <- if (r$outcome == "missing") NA_real_ else binary64(r$value)
  ok <- switch(r$outcome,
    accepted = identical(quorvel:::binary32_bits(quorvel(c(x, 1, 2), 20))[1], r$bits),
    range = refused(quorvel(c(x, 1, 2), 20), "^x\\[1\\] = .* is finite but beyond binary32's range"),
    missing = refused(quorvel(c(x, 1, 2), 20), "^x\\[1\\] is NA"))
  if (!isTRUE(ok)) failures <- c(failures, sprintf("value case %s (%s)", r$name, r$outcome))
  ran <- ran + 1L
}

# A period is a double, or an integer where R's integers hold it (their NA is -2147483648). R's
# numbers are doubles, so 1e3 is 1000, a whole number and a valid period: the table's case of an
# integer written with an exponent does not apply here.
periods <- tables$periods$records
periods_ran <- 0L
not_applicable <- 0L
for (k in seq_len(nrow(periods))) {
  r <- periods[k, ]
  if (r$outcome == "type" && binary64(r$number) == round(binary64(r$number))) {
    not_applicable <- not_applicable + 1L
    next
  }
  forms <- if (r$outcome == "missing") {
    list(NA_real_, NA_integer_)
  } else if (r$integer != "-") {
    number <- as.numeric(r$integer)
    fits <- abs(number) <= .Machine$integer.max
    c(list(number), if (fits) list(as.integer(number)))
  } else {
    list(binary64(r$number))
  }
  for (period in forms) {
    ok <- switch(r$outcome,
      accepted = length(misses(quorvel(binary32(strsplit(r$input, ",", fixed = TRUE)[[1]]), period),
                               strsplit(r$expected, ",", fixed = TRUE)[[1]])) == 0L,
      range = refused(quorvel(c(1, 2, 3), period), "outside the int32 range"),
      type = refused(quorvel(c(1, 2, 3), period), "is not a whole number"),
      missing = refused(quorvel(c(1, 2, 3), period), "^period is NA"))
    if (!isTRUE(ok)) {
      failures <- c(failures, sprintf("period case %s as %s (%s)", r$name, typeof(period), r$outcome))
    }
  }
  periods_ran <- periods_ran + 1L
}

if (length(failures)) {
  stop(paste(c(sprintf("%d input cases fail (expected bits from generators/input_cases.py):",
                       length(failures)), failures), collapse = "\n"))
}
# Every record ran, or was counted as not applying: the file's own counts, and the numbers known.
stopifnot(ran == tables$values$declared, ran == 32L, periods_ran + not_applicable == tables$periods$declared,
          tables$periods$declared == 10L, not_applicable == 1L)
cat(sprintf("input cases: %d values, %d periods (%d not applying to R's numbers)\n",
            ran, periods_ran, not_applicable))
