# The filter over a live series. A stream is an external pointer to the library's 64-byte state
# (src/stream.cpp): every name bound to it sees each push, as with an environment, and
# quorvel_stream_copy() makes one that goes on alone. Values are checked and rounded in C, as
# quorvel()'s are.
stream_object <- function(pointer) structure(pointer, class = "quorvel_stream")

# The library's refusal as a condition of class quorvel_stream_error, its message the library's.
stream_error <- function(result, call) {
  message <- .Call(C_quorvel_stream_message_, result)
  stop(structure(class = c("quorvel_stream_error", "error", "condition"),
                 list(message = message, call = call, result = result)))
}

# Each .Call before the class is set, so that an error names the caller's call.
quorvel_stream <- function(period) {
  pointer <- .Call(C_quorvel_stream_new, period)
  stream_object(pointer)
}

push <- function(stream, x) .Call(C_quorvel_stream_push_, stream, x)

peek <- function(stream, x) .Call(C_quorvel_stream_peek_, stream, x)

amend <- function(stream, x) {
  outcome <- .Call(C_quorvel_stream_amend_, stream, x)
  if (outcome[[1L]] != 0L) stream_error(outcome[[1L]], sys.call())
  outcome[[2L]]
}

quorvel_stream_copy <- function(stream) {
  pointer <- .Call(C_quorvel_stream_copy_, stream)
  stream_object(pointer)
}

# A double, as quorvel() takes periods: -2147483648 is R's integer NA.
quorvel_stream_period <- function(stream) .Call(C_quorvel_stream_info, stream)[1L]

quorvel_stream_count <- function(stream) .Call(C_quorvel_stream_info, stream)[2L]

quorvel_stream_save <- function(stream) .Call(C_quorvel_stream_save_, stream)

quorvel_stream_load <- function(image) {
  loaded <- .Call(C_quorvel_stream_load_, image)
  if (is.integer(loaded)) stream_error(loaded, sys.call())
  stream_object(loaded)
}

print.quorvel_stream <- function(x, ...) {
  info <- .Call(C_quorvel_stream_info, x)
  cat(sprintf("<quorvel_stream: period %.0f, %.0f values pushed>\n", info[1L], info[2L]))
  invisible(x)
}
