// The stream functions: a stream is an external pointer whose address is the 64-byte state inside
// a raw vector it protects. R copies values, not external pointers, so every name bound to one
// stream sees each push: the state is updated in place, and R's collector frees it with the
// pointer. A pointer that came back from saveRDS() or another session has no address; the state
// image (quorvel_stream_save) is what moves a stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QuorvelStream.h"
#include "arguments.hpp"

namespace {

SEXP stream_tag() { return Rf_install("quorvel_stream"); }

// A new stream object around a fresh state, its class set by the R side.
SEXP new_stream(quorvel_stream** state) {
  const SEXP bytes = PROTECT(Rf_allocVector(RAWSXP, sizeof(quorvel_stream)));
  std::memset(RAW(bytes), 0, sizeof(quorvel_stream));
  *state = reinterpret_cast<quorvel_stream*>(RAW(bytes));
  const SEXP stream = PROTECT(R_MakeExternalPtr(*state, stream_tag(), bytes));
  UNPROTECT(2);
  return stream;
}

quorvel_stream* state_of(SEXP stream) {
  if (TYPEOF(stream) != EXTPTRSXP || R_ExternalPtrTag(stream) != stream_tag()) {
    Rf_error("stream must be a quorvel_stream (from quorvel_stream() or quorvel_stream_load())");
  }
  void* const address = R_ExternalPtrAddr(stream);
  if (address == nullptr) {
    Rf_error("this stream has no state: it was restored by readRDS() or load(), which keep no "
             "external pointer; keep quorvel_stream_save(stream) instead and load that");
  }
  return static_cast<quorvel_stream*>(address);
}

// One value, as push's elements are: a number rounded once to binary32, never NA.
float one_value(SEXP value) {
  if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || Rf_isFactor(value) ||
      XLENGTH(value) != 1) {
    Rf_error("x must be a single number (double or integer)");
  }
  float rounded;
  quorvel_r::read_binary32(value, quorvel_r::series_shape(value), 0, &rounded);
  return rounded;
}

// A result of the library's and the output that went with it; the R side raises the error.
SEXP outcome(int result, float output) {
  const SEXP pair = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(pair, 0, Rf_ScalarInteger(result));
  SET_VECTOR_ELT(pair, 1, Rf_ScalarReal(output));
  UNPROTECT(1);
  return pair;
}

}  // namespace

extern "C" SEXP quorvel_stream_new(SEXP period_argument) {
  const std::int32_t period = quorvel_r::period_argument(period_argument);
  quorvel_stream* state;
  const SEXP stream = PROTECT(new_stream(&state));
  quorvel_stream_init(state, period);
  UNPROTECT(1);
  return stream;
}

extern "C" SEXP quorvel_stream_copy_(SEXP stream) {
  const quorvel_stream* const from = state_of(stream);
  quorvel_stream* state;
  const SEXP copy = PROTECT(new_stream(&state));
  std::memcpy(state, from, sizeof *state);  // a byte copy is a stream of its own
  UNPROTECT(1);
  return copy;
}

extern "C" SEXP quorvel_stream_push_(SEXP stream, SEXP x) {
  quorvel_stream* const state = state_of(stream);
  const quorvel_r::Shape shape = quorvel_r::series_shape(x);
  if (shape.matrix) Rf_error("x must be a vector of the series' next values, not a matrix");
  // Every value is checked before any is pushed: an error leaves the stream as it was.
  const std::size_t rows = static_cast<std::size_t>(shape.rows);
  float* const values = reinterpret_cast<float*>(R_alloc(rows + 1, sizeof(float)));
  quorvel_r::read_binary32(x, shape, 0, values);
  quorvel_stream_push(state, values, shape.rows, values);  // in place: the bits of separate arrays
  const SEXP result = PROTECT(Rf_allocVector(REALSXP, XLENGTH(x)));
  double* const target = REAL(result);
  for (std::int32_t i = 0; i < shape.rows; ++i) target[i] = values[i];
  SHALLOW_DUPLICATE_ATTRIB(result, x);
  UNPROTECT(1);
  return result;
}

extern "C" SEXP quorvel_stream_peek_(SEXP stream, SEXP x) {
  const quorvel_stream* const state = state_of(stream);
  const float value = one_value(x);
  float output;
  quorvel_stream_peek(state, &value, &output);
  return Rf_ScalarReal(output);
}

extern "C" SEXP quorvel_stream_amend_(SEXP stream, SEXP x) {
  quorvel_stream* const state = state_of(stream);
  const float value = one_value(x);
  float output = 0;
  const int result = quorvel_stream_amend(state, &value, &output);
  return outcome(result, output);
}

extern "C" SEXP quorvel_stream_info(SEXP stream) {
  const quorvel_stream* const state = state_of(stream);
  const SEXP info = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(info)[0] = quorvel_stream_period(state);
  // Exact to 2^53 values, years of ticks at any rate R could push them.
  REAL(info)[1] = static_cast<double>(quorvel_stream_count(state));
  UNPROTECT(1);
  return info;
}

extern "C" SEXP quorvel_stream_save_(SEXP stream) {
  const quorvel_stream* const state = state_of(stream);
  const SEXP image = PROTECT(Rf_allocVector(RAWSXP, QUORVEL_STREAM_IMAGE_SIZE));
  quorvel_stream_save(state, RAW(image));
  UNPROTECT(1);
  return image;
}

// A stream from an image, or the library's result when it refuses it.
extern "C" SEXP quorvel_stream_load_(SEXP image) {
  if (TYPEOF(image) != RAWSXP) {
    Rf_error("image must be a raw vector (from quorvel_stream_save()), not of type %s",
             Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(image))));
  }
  quorvel_stream* state;
  const SEXP stream = PROTECT(new_stream(&state));
  quorvel_stream_init(state, 0);
  const int result =
      quorvel_stream_load(state, RAW(image), static_cast<std::size_t>(XLENGTH(image)));
  UNPROTECT(1);
  return result == QUORVEL_STREAM_OK ? stream : Rf_ScalarInteger(result);
}

extern "C" SEXP quorvel_stream_message_(SEXP result) {
  return Rf_mkString(quorvel_stream_message(Rf_asInteger(result)));
}
