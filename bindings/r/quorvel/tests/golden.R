# Every golden vector, bit for bit, from the package's copy of the one file of them that every
# language's tests read (the library's tests/support/generated/golden.txt; its format is
# documented at its top). Expected bits come from an independent model, never from this code.
library(quorvel)

read_tables <- function(path) {
  tables <- list()
  name <- NULL
  for (line in readLines(path)) {
    if (line == "" || startsWith(line, "#")) next
    words <- strsplit(line, " ", fixed = TRUE)[[1]]
    if (words[1] == "table") {
      name <- words[2]
      tables[[name]] <- list(declared = as.integer(words[3]), fields = NULL, records = list())
    } else if (words[1] == "fields") {
      tables[[name]]$fields <- words[-1]
    } else {
      tables[[name]]$records[[length(tables[[name]]$records) + 1]] <- words
    }
  }
  for (name in names(tables)) {
    found <- length(tables[[name]]$records)
    if (found != tables[[name]]$declared) {
      stop(sprintf("%s: table %s declares %d records and holds %d", path, name,
                   tables[[name]]$declared, found))
    }
    records <- do.call(rbind, tables[[name]]$records)
    colnames(records) <- tables[[name]]$fields
    tables[[name]]$records <- as.data.frame(records, stringsAsFactors = FALSE)
  }
  tables
}

# Hex binary32 patterns to the doubles that hold them exactly.
binary32 <- function(hex) {
  digits <- paste(hex, collapse = "")
  at <- seq(1L, nchar(digits), by = 2L)
  bytes <- as.raw(strtoi(substring(digits, at, at + 1L), 16L))
  readBin(bytes, "numeric", n = length(hex), size = 4L, endian = "big")
}

# The elements of `got` that miss `expected` (hex): elements 1 and 2 bit for bit, later ones bit
# for bit too except that any NaN matches any NaN. Every element must hold a binary32 value.
misses <- function(got, expected) {
  bits <- quorvel:::binary32_bits(got)
  nan <- seq_along(expected) >= 3L & is.nan(binary32(expected))
  ok <- !is.na(bits) & ifelse(nan, is.nan(got), bits == expected)
  which(!ok)
}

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
