/*
 * The Quorvel filter in SQLite: a loadable extension (.load ./quorvel) with
 *
 *   quorvel(value, period)       a window function, each row the filter's output at that row of
 *                                its partition; and, as a plain aggregate, the output at the last
 * row quorvel_blob(value, period)  an aggregate: every output of the series as one BLOB of
 *                                little-endian binary32 values, 4 bytes an output
 *
 * Each keeps a stream of the stream library as its state, so the outputs are bit for bit those of
 * one Quorvel() call over the partition's values in order. docs/sql.md gives the rules for values,
 * NULLs, periods and window frames that the messages below refer to.
 */
#include <sqlite3ext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "QuorvelStream.h"

SQLITE_EXTENSION_INIT1

/* Headers older than SQLite 3.31 lack the flag. */
#ifndef SQLITE_INNOCUOUS
#define SQLITE_INNOCUOUS 0x000200000
#endif

/* The window function's and the aggregate's state, in SQLite's aggregate context (zeroed). */
typedef struct window_state {
  quorvel_stream stream;
  sqlite3_int64 rows;   /* rows stepped, NULL values included */
  sqlite3_int64 values; /* rows whose value was asked for */
  int started;          /* the stream was made, at the first row with a value */
  int last_is_null;     /* the last row stepped had a NULL value */
  float last;           /* the output at the last row with a value */
} window_state;

/* The batch aggregate's state: the values, filtered in one push at the end. */
typedef struct batch_state {
  float *values;
  sqlite3_int64 count;
  sqlite3_int64 capacity;
  int32_t period;
  int started;
} batch_state;

/* The conversions run in integer arithmetic, as the library's contract asks of every step: a host
 * may have changed the rounding mode, or set flush-to-zero and denormals-are-zero (a library built
 * with fast-math does, for the whole thread), and a hardware conversion would follow it. */

/* Bits of a binary32 or a binary64, through a union, which C allows. */
static uint32_t bits32(float value) {
  union {
    float value;
    uint32_t bits;
  } u = {value};
  return u.bits;
}

static float from_bits32(uint32_t bits) {
  union {
    uint32_t bits;
    float value;
  } u = {bits};
  return u.value;
}

static uint64_t bits64(double value) {
  union {
    double value;
    uint64_t bits;
  } u = {value};
  return u.bits;
}

static double from_bits64(uint64_t bits) {
  union {
    uint64_t bits;
    double value;
  } u = {bits};
  return u.value;
}

/* The binary32 nearest to significand * 2^exponent (significand > 0), ties to even, with the sign
 * bit given: its bits, or OVERFLOWS (a NaN's bits, which no rounding gives) when it overflows. */
#define OVERFLOWS UINT32_C(0xffffffff)
static uint32_t round_to_binary32(uint32_t sign, uint64_t significand, int exponent) {
  int top = 63 - __builtin_clzll(significand) + exponent; /* the leading bit's weight */
  int quantum = top - 23 < -149 ? -149 : top - 23;        /* the last place's weight */
  uint64_t kept;
  if (quantum <= exponent) {
    kept = significand << (exponent - quantum); /* exact: fewer than 24 bits */
  } else {
    int dropped = quantum - exponent;
    if (dropped > 64) {
      return sign; /* below half the least subnormal: zero */
    }
    kept = dropped == 64 ? 0 : significand >> dropped;
    uint64_t rest = dropped == 64 ? significand : significand & ((UINT64_C(1) << dropped) - 1);
    uint64_t half = UINT64_C(1) << (dropped - 1);
    if (rest > half || (rest == half && (kept & 1u) != 0)) {
      kept++;
    }
  }
  if (kept == 0) {
    return sign;
  }
  if (kept == UINT64_C(1) << 24) { /* rounded up to the next binade */
    kept >>= 1;
    quantum++;
  }
  if (kept < UINT64_C(1) << 23) {
    return sign | (uint32_t)kept; /* a subnormal: quantum is -149 */
  }
  int biased = quantum + 150;
  if (biased >= 255) {
    return OVERFLOWS;
  }
  return sign | ((uint32_t)biased << 23) | ((uint32_t)kept - (UINT32_C(1) << 23));
}

/* A binary64's nearest binary32, as input.md's rule gives it; 0 when its rounding overflows (an
 * infinity converts, to the infinity of its sign, and a NaN to the quiet NaN of its sign). */
static int binary64_to_binary32(double wide, float *narrow) {
  uint64_t bits = bits64(wide);
  uint32_t sign = (uint32_t)(bits >> 32) & UINT32_C(0x80000000);
  int field = (int)((bits >> 52) & 0x7ffu);
  uint64_t fraction = bits & ((UINT64_C(1) << 52) - 1);
  if (field == 0x7ff) {
    *narrow = from_bits32(sign | (fraction == 0 ? UINT32_C(0x7f800000) : UINT32_C(0x7fc00000)));
    return 1;
  }
  if (field == 0 && fraction == 0) {
    *narrow = from_bits32(sign);
    return 1;
  }
  uint64_t significand = field == 0 ? fraction : fraction | (UINT64_C(1) << 52);
  uint32_t out = round_to_binary32(sign, significand, (field == 0 ? 1 : field) - 1075);
  if (out == OVERFLOWS) {
    return 0;
  }
  *narrow = from_bits32(out);
  return 1;
}

/* An int64's nearest binary32: one rounding from the exact integer (never an overflow). */
static float int64_to_binary32(sqlite3_int64 integer) {
  if (integer == 0) {
    return 0.0f;
  }
  uint32_t sign = integer < 0 ? UINT32_C(0x80000000) : 0;
  uint64_t magnitude = integer < 0 ? 0u - (uint64_t)integer : (uint64_t)integer;
  return from_bits32(round_to_binary32(sign, magnitude, 0));
}

/* A binary32 widened to binary64, exactly. */
static double binary32_to_binary64(float narrow) {
  uint32_t bits = bits32(narrow);
  uint64_t sign = (uint64_t)(bits & UINT32_C(0x80000000)) << 32;
  uint32_t field = (bits >> 23) & 0xffu;
  uint64_t fraction = bits & UINT32_C(0x7fffff);
  if (field == 0xff) {
    return from_bits64(sign | (UINT64_C(0x7ff) << 52) | (fraction << 29));
  }
  if (field == 0) {
    if (fraction == 0) {
      return from_bits64(sign);
    }
    int top = 63 - __builtin_clzll(fraction); /* fraction * 2^-149, normal in binary64 */
    return from_bits64(sign | ((uint64_t)(top - 149 + 1023) << 52) |
                       ((fraction << (52 - top)) & ((UINT64_C(1) << 52) - 1)));
  }
  return from_bits64(sign | ((uint64_t)(field - 127 + 1023) << 52) | (fraction << 29));
}

/* The shortest of %.15g, %.16g and %.17g that reads back as the same binary64. */
static void format_number(char *text, size_t size, double value) {
  for (int digits = 15; digits <= 17; digits++) {
    snprintf(text, size, "%.*g", digits, value);
    if (strtod(text, NULL) == value) {
      return;
    }
  }
}

static void fail(sqlite3_context *context, const char *message) {
  sqlite3_result_error(context, message, -1);
}

static const char *type_name(int type) {
  switch (type) {
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    case SQLITE_FLOAT:
      return "real";
    default:
      return "null";
  }
}

/* The period argument as an int32. SQLite tells integers from reals, so a real is refused even when
 * integral, as every interface that tells them apart refuses 1e3. */
static int read_period(sqlite3_context *context, sqlite3_value *argument, int32_t *period) {
  char message[128];
  int type = sqlite3_value_type(argument);
  if (type == SQLITE_NULL) {
    fail(context, "quorvel: period is NULL; it must be an integer");
    return 0;
  }
  if (type == SQLITE_FLOAT) {
    char number[32];
    format_number(number, sizeof number, sqlite3_value_double(argument));
    snprintf(message, sizeof message, "quorvel: period must be an integer, got real %s", number);
    fail(context, message);
    return 0;
  }
  if (type != SQLITE_INTEGER) {
    snprintf(message, sizeof message, "quorvel: period must be an integer, got %s",
             type_name(type));
    fail(context, message);
    return 0;
  }
  sqlite3_int64 wide = sqlite3_value_int64(argument);
  if (wide < INT32_MIN || wide > INT32_MAX) {
    snprintf(message, sizeof message,
             "quorvel: period %lld is out of range (-2147483648 to 2147483647)", (long long)wide);
    fail(context, message);
    return 0;
  }
  *period = (int32_t)wide;
  return 1;
}

/* The value argument as binary32, by the project's one input rule: an integer converted exactly and
 * rounded once, a real rounded to the nearest binary32, and a finite real whose rounding overflows
 * (magnitude at least 2^128 - 2^103) refused. Returns 1 with *value set, 0 for NULL, -1 on error.
 */
static int read_value(sqlite3_context *context, sqlite3_value *argument, float *value) {
  char message[160];
  switch (sqlite3_value_type(argument)) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
      *value = int64_to_binary32(sqlite3_value_int64(argument));
      return 1;
    case SQLITE_FLOAT: {
      double wide = sqlite3_value_double(argument);
      if (!binary64_to_binary32(wide, value)) {
        char number[32];
        format_number(number, sizeof number, wide);
        snprintf(message, sizeof message,
                 "quorvel: value %s is beyond binary32's range (magnitude 2^128 - 2^103 or more)",
                 number);
        fail(context, message);
        return -1;
      }
      return 1;
    }
    default:
      snprintf(message, sizeof message, "quorvel: value must be a number, got %s",
               type_name(sqlite3_value_type(argument)));
      fail(context, message);
      return -1;
  }
}

static int same_period(sqlite3_context *context, int32_t had, int32_t got) {
  if (had == got) {
    return 1;
  }
  char message[128];
  snprintf(message, sizeof message, "quorvel: the period changed within a series, from %ld to %ld",
           (long)had, (long)got);
  fail(context, message);
  return 0;
}

static void window_step(sqlite3_context *context, int argc, sqlite3_value **argv) {
  (void)argc;
  window_state *state = sqlite3_aggregate_context(context, (int)sizeof(window_state));
  if (state == NULL) {
    sqlite3_result_error_nomem(context);
    return;
  }
  int32_t period = 0;
  if (!read_period(context, argv[1], &period)) {
    return;
  }
  float value = 0.0f;
  int got = read_value(context, argv[0], &value);
  if (got < 0) {
    return;
  }
  state->rows++;
  state->last_is_null = got == 0;
  if (got == 0) {
    /* A NULL value is no value: the series goes on at the next row. */
    return;
  }
  if (!state->started) {
    quorvel_stream_init(&state->stream, period);
    state->started = 1;
  } else if (!same_period(context, quorvel_stream_period(&state->stream), period)) {
    return;
  }
  quorvel_stream_push(&state->stream, &value, 1, &state->last);
}

/* Rows leave the frame: a recursive filter cannot take a value back. */
static void window_inverse(sqlite3_context *context, int argc, sqlite3_value **argv) {
  (void)argc;
  (void)argv;
  fail(context,
       "quorvel: rows cannot leave the window frame, as a filter cannot forget a value; "
       "use ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW, or the default frame of an "
       "ORDER BY on a unique key");
}

static void result(sqlite3_context *context, const window_state *state) {
  if (state == NULL || !state->started || state->last_is_null) {
    sqlite3_result_null(context);
  } else {
    /* Widened exactly; a NaN output reads as NULL, as SQLite stores no NaN. */
    sqlite3_result_double(context, binary32_to_binary64(state->last));
  }
}

/* The output at the current row. The frame must end there: SQLite asks for the rows' values in
 * order, one each, so at the n-th request exactly n rows were stepped. More means the frame reaches
 * past the current row (peers of an ORDER BY key, a FOLLOWING bound, no ORDER BY at all), and
 * fewer that it ends before it; either would give a row another row's output. */
static void window_value(sqlite3_context *context) {
  window_state *state = sqlite3_aggregate_context(context, (int)sizeof(window_state));
  if (state == NULL) {
    sqlite3_result_error_nomem(context);
    return;
  }
  state->values++;
  if (state->rows != state->values) {
    fail(context,
         "quorvel: the window frame must end at the current row, and rows must not share "
         "an ORDER BY key; order by a unique key, or use ROWS BETWEEN UNBOUNDED PRECEDING "
         "AND CURRENT ROW");
    return;
  }
  result(context, state);
}

/* The output at the last row: the plain aggregate's result (and the window's end, unused). */
static void window_final(sqlite3_context *context) {
  result(context, sqlite3_aggregate_context(context, 0));
}

static void batch_step(sqlite3_context *context, int argc, sqlite3_value **argv) {
  (void)argc;
  batch_state *state = sqlite3_aggregate_context(context, (int)sizeof(batch_state));
  if (state == NULL) {
    sqlite3_result_error_nomem(context);
    return;
  }
  int32_t period = 0;
  if (!read_period(context, argv[1], &period)) {
    return;
  }
  float value = 0.0f;
  int got = read_value(context, argv[0], &value);
  if (got <= 0) {
    return; /* NULL values are skipped, as aggregates skip them */
  }
  if (!state->started) {
    state->period = period;
    state->started = 1;
  } else if (!same_period(context, state->period, period)) {
    return;
  }
  if (state->count == state->capacity) {
    sqlite3_int64 capacity = state->capacity == 0 ? 1024 : 2 * state->capacity;
    /* One push takes an int32 count; a BLOB holds at most 2^31 - 1 bytes anyway. */
    if (capacity > INT32_MAX / 4) {
      capacity = INT32_MAX / 4;
    }
    if (capacity <= state->count) {
      sqlite3_result_error_toobig(context);
      return;
    }
    float *grown = sqlite3_realloc64(state->values, (sqlite3_uint64)capacity * sizeof(float));
    if (grown == NULL) {
      sqlite3_result_error_nomem(context);
      return;
    }
    state->values = grown;
    state->capacity = capacity;
  }
  state->values[state->count++] = value;
}

/* The series filtered in one push, which takes the library's fast path, then written out as bytes
 * so that the BLOB is little-endian on any host. */
static void batch_final(sqlite3_context *context) {
  batch_state *state = sqlite3_aggregate_context(context, 0);
  if (state == NULL || state->count == 0) {
    sqlite3_result_zeroblob(context, 0);
    if (state != NULL) {
      sqlite3_free(state->values);
    }
    return;
  }
  int32_t count = (int32_t)state->count;
  unsigned char *bytes = sqlite3_malloc64((sqlite3_uint64)count * 4u);
  float *outputs = sqlite3_malloc64((sqlite3_uint64)count * sizeof(float));
  if (bytes == NULL || outputs == NULL) {
    sqlite3_free(bytes);
    sqlite3_free(outputs);
    sqlite3_free(state->values);
    sqlite3_result_error_nomem(context);
    return;
  }
  quorvel_stream stream;
  quorvel_stream_init(&stream, state->period);
  quorvel_stream_push(&stream, state->values, count, outputs);
  for (int32_t i = 0; i < count; i++) {
    uint32_t bits = bits32(outputs[i]);
    unsigned char *out = bytes + 4 * (size_t)i;
    out[0] = (unsigned char)bits;
    out[1] = (unsigned char)(bits >> 8);
    out[2] = (unsigned char)(bits >> 16);
    out[3] = (unsigned char)(bits >> 24);
  }
  sqlite3_free(outputs);
  sqlite3_free(state->values);
  sqlite3_result_blob64(context, bytes, (sqlite3_uint64)count * 4u, sqlite3_free);
}

/* The entry point SQLite derives from the file name quorvel: the only symbol exported (the .def
 * file and the version script say so). */
int sqlite3_quorvel_init(sqlite3 *db, char **error, const sqlite3_api_routines *api) {
  (void)error;
  SQLITE_EXTENSION_INIT2(api);
  /* The same arguments always give the same result, and no function has a side effect, so both
   * may run in indexes, views and triggers. */
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_window_function(db, "quorvel", 2, flags, NULL, window_step, window_final,
                                          window_value, window_inverse, NULL);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_function_v2(db, "quorvel_blob", 2, flags, NULL, NULL, batch_step,
                                    batch_final, NULL);
  }
  return rc;
}
