# Every golden vector, bit for bit, from the package's copy of the one file of them that every
# language's tests read (the library's tests/support/generated/golden.txt; its format is
# documented at its top). Expected bits come from an independent model, never from this code.
library(quorvel)

source("tables.R")  # read_tables(), binary32(), misses()

failures <- character()
report <- function(what, got, expected, wrong) {
  bits <- quorvel:::binary32_bits(got)
  shown <- head(wrong, 3L)
  failures <<- c(failures, sprintf("%s: element %d is %s, expected %s", what, shown,
                                   bits[shown], expected[shown]))
}

golden <- read_tables(system.file("extdata", "golden.txt", package = "quorvel"))$golden
records <- golden$records
# R has no in-place form: output is never input, and the in-place bits differ from element 3 on.
separate <- records[records$in_place == "0", ]
inputs <- strsplit(separate$input, ",", fixed = TRUE)
expected <- strsplit(separate$expected, ",", fixed = TRUE)
periods <- as.numeric(separate$period)  # as doubles: -2147483648 is R's integer NA

run <- 0L
for (k in seq_len(nrow(separate))) {
  x <- binary32(inputs[[k]])
  stopifnot(identical(quorvel:::binary32_bits(x), inputs[[k]]))
  stopifnot(length(x) == as.integer(separate$count[k]))
  got <- quorvel(x, periods[k])
  wrong <- misses(got, expected[[k]])
  if (length(wrong)) {
    report(sprintf("%s period %s", separate$series[k], separate$period[k]), got, expected[[k]], wrong)
  }
  run <- run + 1L
}

# The same vectors as the columns of one matrix per period. The filter is causal, so a series cut
# to the shortest one's length keeps the first expected bits of its own.
columns <- 0L
for (period in unique(periods[duplicated(periods)])) {
  members <- which(periods == period)
  rows <- min(as.integer(separate$count[members]))
  x <- sapply(inputs[members], function(bits) binary32(bits[seq_len(rows)]))
  got <- quorvel(x, period)
  for (j in seq_along(members)) {
    want <- expected[[members[j]]][seq_len(rows)]
    wrong <- misses(got[, j], want)
    if (length(wrong)) {
      report(sprintf("matrix at period %s, column %d (%s)", period, j,
                     separate$series[members[j]]), got[, j], want, wrong)
    }
    columns <- columns + 1L
  }
}

if (length(failures)) {
  stop(paste(c(sprintf("%d golden mismatches (expected bits from generators/model.py):",
                       length(failures)), failures), collapse = "\n"))
}
# Every record of the file ran except the in-place ones: the file's own count, and the number known.
stopifnot(run == golden$declared - sum(records$in_place == "1"), run == 573L)
cat(sprintf("golden vectors: %d of %d run bit for bit (%d in-place records skipped); %d again as matrix columns\n",
            run, golden$declared, sum(records$in_place == "1"), columns))
