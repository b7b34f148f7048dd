# The R side of the stream interchange matrix (docs/stream-interchange.md): every case of
# <work>/cases saved or loaded through the installed package's quorvel_stream(), push() and
# quorvel_stream_save()/quorvel_stream_load(), in pieces of other sizes than the C side's. Run with
# the library folder that the r.installed test installs the package into:
#   Rscript stream_matrix.R <library> save <work> <name>
#   Rscript stream_matrix.R <library> load <work> <name> <saver>
# Exits 77 (a skip) when the package is not installed there.
args <- commandArgs(trailingOnly = TRUE)
save <- length(args) == 4L && args[2L] == "save"
load <- length(args) == 5L && args[2L] == "load"
if (!save && !load) {
  message("usage: stream_matrix.R <library> save <work> <name> | load <work> <name> <saver>")
  quit(status = 2L)
}
library_folder <- args[1L]
if (!requireNamespace("quorvel", lib.loc = library_folder, quietly = TRUE)) {
  cat(sprintf("stream_matrix.R: SKIPPED: the quorvel package is not installed in %s (the r.installed test installs it)\n",
              library_folder))
  quit(status = 77L)
}
library(quorvel, lib.loc = library_folder)
work <- args[3L]
name <- args[4L]

# The binary32 bit patterns of a case's line, little-endian bytes read back as doubles: exact, so
# push() rounds each to the same binary32.
from_bits <- function(words) {
  if (length(words) == 0L) return(double())
  hex <- paste(words, collapse = "")
  at <- (seq_along(words) - 1L) * 8L
  starts <- as.vector(rbind(at + 7L, at + 5L, at + 3L, at + 1L))
  bytes <- as.raw(strtoi(substring(hex, starts, starts + 1L), 16L))
  readBin(bytes, "double", n = length(words), size = 4L, endian = "little")
}

to_bits <- function(values) {
  if (length(values) == 0L) return(character())
  bytes <- matrix(toupper(as.character(writeBin(values, raw(), size = 4L, endian = "little"))), nrow = 4L)
  paste0(bytes[4L, ], bytes[3L, ], bytes[2L, ], bytes[1L, ])
}

read_case <- function(path) {
  lines <- grep("^#", readLines(path), value = TRUE, invert = TRUE)
  field <- function(key) sub(paste0("^", key, " ?"), "", grep(paste0("^", key, "( |$)"), lines, value = TRUE))
  input <- from_bits(strsplit(field("input"), ",", fixed = TRUE)[[1L]])
  prefix <- as.integer(field("prefix"))
  if (length(prefix) != 1L || is.na(prefix) || prefix < 0L || prefix > length(input)) {
    stop(path, ": not a case file")
  }
  list(period = as.integer(field("period")), prefix = prefix, input = input)
}

# input[from .. to - 1] (0-based) in pieces of 0 to 4 values and now and then long ones, some with
# names (push keeps x's attributes); the outputs into output.
push_range <- function(stream, input, from, to, output) {
  while (from < to) {
    size <- min(to - from, if (sample.int(7L, 1L) == 1L) sample.int(600L, 1L) - 1L else sample.int(5L, 1L) - 1L)
    piece <- input[seq_len(size) + from]
    if (size > 0L && sample.int(3L, 1L) == 1L) names(piece) <- paste0("v", seq_len(size))
    got <- push(stream, piece)
    if (!identical(names(got), names(piece))) stop("push() dropped its input's names")
    output[seq_len(size) + from] <- unname(got)
    from <- from + size
  }
  output
}

write_outputs <- function(path, values) {
  words <- paste(to_bits(values), collapse = ",")
  writeLines(if (nzchar(words)) paste("outputs", words) else "outputs", path)
}

cases <- scan(file.path(work, "cases", "index.txt"), what = "", quiet = TRUE)
for (id in cases) {
  case <- read_case(file.path(work, "cases", paste0(id, ".txt")))
  n <- length(case$input)
  output <- double(n)
  set.seed(case$period * 389L + case$prefix)
  if (save) {
    stream <- quorvel_stream(case$period)
    output <- push_range(stream, case$input, 0L, case$prefix, output)
    writeBin(quorvel_stream_save(stream), file.path(work, "saved", name, paste0(id, ".image")))
    output <- push_range(stream, case$input, case$prefix, n, output)
    write_outputs(file.path(work, "saved", name, paste0(id, ".out")), output)
  } else {
    saver <- args[5L]
    # A refused image is a quorvel_stream_error with the library's sentence, and the run fails.
    image <- readBin(file.path(work, "saved", saver, paste0(id, ".image")), "raw", n = 1024L)
    stream <- quorvel_stream_load(image)
    output <- push_range(stream, case$input, case$prefix, n, output)
    write_outputs(file.path(work, "loaded", name, saver, paste0(id, ".out")), output[seq_len(n - case$prefix) + case$prefix])
  }
}
cat(sprintf("matrix %s: %d cases as %s%s, quorvel %s from %s\n", args[2L], length(cases), name,
            if (load) paste(" from", args[5L]) else "", packageVersion("quorvel", lib.loc = library_folder),
            library_folder))
