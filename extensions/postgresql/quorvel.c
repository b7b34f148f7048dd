/*
 * The Quorvel filter in PostgreSQL: quorvel(value, period) as an aggregate and a window
 * function, its transition state a stream of the stream library, and quorvel_filter(array,
 * period) over a whole series. Both give the bits of one Quorvel() call over the series.
 */
/* postgres.h first, as in every server source: the other headers assume it. */
// clang-format off
#include "postgres.h"
// clang-format on

#include <math.h>
#include <string.h>

#include "QuorvelStream.h"
#include "catalog/pg_type.h"
#include "fmgr.h"
#include "nodes/execnodes.h"
#include "nodes/parsenodes.h"
#include "utils/array.h"
#include "utils/float.h"

PG_MODULE_MAGIC;

/* An aggregate's state, in the aggregate's memory context: the stream, and its last output. It is
 * made by the first row with a value, which it pushes at once. */
typedef struct QuorvelState {
  quorvel_stream stream;
  float4 output;
} QuorvelState;

/* The period as the library takes it: an int32, anything wider refused with its value. */
static int32 checked_period(int64 period) {
  if (period < PG_INT32_MIN || period > PG_INT32_MAX)
    ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                    errmsg("quorvel: period %lld is out of range", (long long)period),
                    errdetail("A period is an integer from -2147483648 to 2147483647.")));
  return (int32)period;
}

/* A binary64 value rounded once to the nearest binary32, ties to even; NaN becomes the quiet NaN
 * of its sign, and a finite value whose rounding overflows is refused (docs/input.md). */
static float4 binary32_of(double value, const int *subscript) {
  float4 rounded;

  if (isnan(value)) {
    uint32 bits = signbit(value) ? 0xFFC00000u : 0x7FC00000u;

    memcpy(&rounded, &bits, sizeof rounded);
    return rounded;
  }
  rounded = (float4)value;
  if (isinf(rounded) && !isinf(value)) {
    char where[40] = "";

    if (subscript != NULL) snprintf(where, sizeof where, " at subscript %d", *subscript);
    ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                    errmsg("quorvel: value %s%s is beyond binary32's range",
                           float8out_internal(value), where),
                    errdetail("A finite value must round to a finite real: its magnitude below "
                              "2^128 - 2^103 (about 3.4028235678e+38).")));
  }
  return rounded;
}

/* The rows of one frame are one series only if the frame starts at the partition's first row
 * and leaves none out: with no inverse function, PostgreSQL would restart the aggregate for every
 * row of any other frame, correct but O(rows x frame), so such frames are refused. */
static void check_frame(FunctionCallInfo fcinfo) {
  int options;

  if (fcinfo->context == NULL || !IsA(fcinfo->context, WindowAggState)) return;
  options = ((WindowAggState *)fcinfo->context)->frameOptions;
  if (!(options & FRAMEOPTION_START_UNBOUNDED_PRECEDING))
    ereport(
        ERROR,
        (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
         errmsg("quorvel: the window frame must start at UNBOUNDED PRECEDING"),
         errdetail("The filter runs over the whole series from the partition's first row; "
                   "it cannot take rows back out of a moving frame."),
         errhint("Use ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW, or the default frame.")));
  if (options & FRAMEOPTION_EXCLUSION)
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                    errmsg("quorvel: the window frame must not exclude rows"),
                    errdetail("EXCLUDE CURRENT ROW, GROUP and TIES would make every row's series "
                              "another, recomputed from the partition's first row.")));
}

/* One row: a row whose value or period is NULL is skipped, as a strict transition function
 * skips it, and leaves the output where it was. */
static Datum transition(FunctionCallInfo fcinfo, bool is_double) {
  MemoryContext aggcontext;
  QuorvelState *state;
  int32 period;
  float4 value;

  if (!AggCheckCallContext(fcinfo, &aggcontext))
    ereport(ERROR,
            (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
             errmsg("quorvel_transition is the quorvel aggregate's and cannot be called alone")));
  state = PG_ARGISNULL(0) ? NULL : (QuorvelState *)PG_GETARG_POINTER(0);
  if (PG_ARGISNULL(1) || PG_ARGISNULL(2)) {
    if (state == NULL) PG_RETURN_NULL();
    PG_RETURN_POINTER(state);
  }
  period = checked_period(PG_GETARG_INT64(2));
  value = is_double ? binary32_of(PG_GETARG_FLOAT8(1), NULL) : PG_GETARG_FLOAT4(1);

  if (state == NULL) {
    check_frame(fcinfo);
    state = (QuorvelState *)MemoryContextAllocZero(aggcontext, sizeof(QuorvelState));
    quorvel_stream_init(&state->stream, period);
  } else if (quorvel_stream_period(&state->stream) != period)
    ereport(
        ERROR,
        (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
         errmsg("quorvel: the period changed from %d to %d within one series",
                quorvel_stream_period(&state->stream), period),
         errdetail("A window partition, or an aggregate's group, is one series with one period.")));

  quorvel_stream_push(&state->stream, &value, 1, &state->output);
  PG_RETURN_POINTER(state);
}

PG_FUNCTION_INFO_V1(pgquorvel_transition_real);
Datum pgquorvel_transition_real(PG_FUNCTION_ARGS) { return transition(fcinfo, false); }

PG_FUNCTION_INFO_V1(pgquorvel_transition_double);
Datum pgquorvel_transition_double(PG_FUNCTION_ARGS) { return transition(fcinfo, true); }

/* The output of the last value pushed, NULL before any (a state exists only once a value came).
 * Reads the state only: a window calls it after every row and goes on pushing into the same
 * state. */
PG_FUNCTION_INFO_V1(pgquorvel_final);
Datum pgquorvel_final(PG_FUNCTION_ARGS) {
  if (PG_ARGISNULL(0)) PG_RETURN_NULL();
  PG_RETURN_FLOAT4(((const QuorvelState *)PG_GETARG_POINTER(0))->output);
}

/* An array's shape, checked: one dimension (or none, the empty array). */
static int elements_of(ArrayType *array, int *lower_bound) {
  if (ARR_NDIM(array) == 0) return 0;
  if (ARR_NDIM(array) != 1)
    ereport(
        ERROR,
        (errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR),
         errmsg("quorvel_filter: the series must be a one-dimensional array, not %d-dimensional",
                ARR_NDIM(array))));
  *lower_bound = ARR_LBOUND(array)[0];
  return ARR_DIMS(array)[0];
}

/* A one-dimensional real[] of count elements from lower_bound, without NULLs. */
static ArrayType *new_real_array(int count, int lower_bound) {
  Size bytes = ARR_OVERHEAD_NONULLS(1) + (Size)count * sizeof(float4);
  ArrayType *result = (ArrayType *)palloc(bytes);

  /* Only the header zeroed: every element is written by the push. */
  memset(result, 0, ARR_OVERHEAD_NONULLS(1));

  SET_VARSIZE(result, bytes);
  result->ndim = 1;
  result->dataoffset = 0;
  result->elemtype = FLOAT4OID;
  ARR_DIMS(result)[0] = count;
  ARR_LBOUND(result)[0] = lower_bound;
  return result;
}

/* The filter of values[0 .. count-1], where nulls (if not NULL) marks the elements that do not
 * advance the series: each run of values between them is one push. */
static ArrayType *filter_with_nulls(const float4 *values, const bool *nulls, int count,
                                    int32 period, int lower_bound) {
  quorvel_stream stream;
  float4 *outputs = (float4 *)palloc((Size)Max(count, 1) * sizeof(float4));
  Datum *datums = (Datum *)palloc((Size)Max(count, 1) * sizeof(Datum));
  bool *result_nulls = (bool *)palloc((Size)Max(count, 1) * sizeof(bool));
  float4 last = 0;
  int i = 0;

  quorvel_stream_init(&stream, period);
  while (i < count) {
    int run = i;

    while (run < count && !nulls[run]) run++;
    quorvel_stream_push(&stream, values + i, run - i, outputs + i);
    for (; i < run; i++) {
      datums[i] = Float4GetDatum(outputs[i]);
      result_nulls[i] = false;
      last = outputs[i];
    }
    for (; i < count && nulls[i]; i++) {
      result_nulls[i] = quorvel_stream_count(&stream) == 0;
      datums[i] = Float4GetDatum(last);
    }
  }
  return construct_md_array(datums, result_nulls, 1, &count, &lower_bound, FLOAT4OID,
                            sizeof(float4), true, TYPALIGN_INT);
}

PG_FUNCTION_INFO_V1(pgquorvel_filter_real);
Datum pgquorvel_filter_real(PG_FUNCTION_ARGS) {
  ArrayType *array = PG_GETARG_ARRAYTYPE_P(0);
  int32 period = checked_period(PG_GETARG_INT64(1));
  int lower_bound = 1;
  int count = elements_of(array, &lower_bound);
  Datum *datums;
  bool *nulls;
  float4 *values;
  int i;

  if (count == 0) PG_RETURN_ARRAYTYPE_P(construct_empty_array(FLOAT4OID));
  if (!ARR_HASNULL(array)) {
    /* The whole series in one push, straight between the arrays' data. */
    ArrayType *result = new_real_array(count, lower_bound);
    quorvel_stream stream;

    quorvel_stream_init(&stream, period);
    quorvel_stream_push(&stream, (const float4 *)ARR_DATA_PTR(array), count,
                        (float4 *)ARR_DATA_PTR(result));
    PG_RETURN_ARRAYTYPE_P(result);
  }
  deconstruct_array(array, FLOAT4OID, sizeof(float4), true, TYPALIGN_INT, &datums, &nulls, &count);
  values = (float4 *)palloc((Size)count * sizeof(float4));
  for (i = 0; i < count; i++) values[i] = nulls[i] ? 0 : DatumGetFloat4(datums[i]);
  PG_RETURN_ARRAYTYPE_P(filter_with_nulls(values, nulls, count, period, lower_bound));
}

PG_FUNCTION_INFO_V1(pgquorvel_filter_double);
Datum pgquorvel_filter_double(PG_FUNCTION_ARGS) {
  ArrayType *array = PG_GETARG_ARRAYTYPE_P(0);
  int32 period = checked_period(PG_GETARG_INT64(1));
  int lower_bound = 1;
  int count = elements_of(array, &lower_bound);
  Datum *datums;
  bool *nulls;
  float4 *values;
  int subscript;
  int i;

  if (count == 0) PG_RETURN_ARRAYTYPE_P(construct_empty_array(FLOAT4OID));
  deconstruct_array(array, FLOAT8OID, sizeof(float8), FLOAT8PASSBYVAL, TYPALIGN_DOUBLE, &datums,
                    &nulls, &count);
  values = (float4 *)palloc((Size)count * sizeof(float4));
  for (i = 0; i < count; i++) {
    if (nulls[i]) {
      values[i] = 0;
      continue;
    }
    subscript = lower_bound + i;
    values[i] = binary32_of(DatumGetFloat8(datums[i]), &subscript);
  }
  PG_RETURN_ARRAYTYPE_P(filter_with_nulls(values, nulls, count, period, lower_bound));
}
