# What golden.R and input_cases.R share, and source: the reader of the plain-text tables (their
# format is documented at the top of each file) and the comparison of bits. Run on its own, as R
# CMD check runs every file here, it only defines the functions.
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
