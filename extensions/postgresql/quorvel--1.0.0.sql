-- The Quorvel filter: quorvel(value, period) as an aggregate and a window function, and
-- quorvel_filter(array, period) over a whole series.
\echo Use "CREATE EXTENSION quorvel" to load this file. \quit

-- The transition state is a stream of the stream library, in the aggregate's memory. The
-- transition functions are not strict, as the state is internal; they skip a row whose value or
-- period is NULL themselves, as a strict one would.
CREATE FUNCTION quorvel_transition(internal, real, bigint) RETURNS internal
  AS 'MODULE_PATHNAME', 'pgquorvel_transition_real' LANGUAGE C IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION quorvel_transition(internal, double precision, bigint) RETURNS internal
  AS 'MODULE_PATHNAME', 'pgquorvel_transition_double' LANGUAGE C IMMUTABLE PARALLEL SAFE;
-- The last output; reads the state only, as a window calls it after every row and goes on.
CREATE FUNCTION quorvel_final(internal) RETURNS real
  AS 'MODULE_PATHNAME', 'pgquorvel_final' LANGUAGE C IMMUTABLE PARALLEL SAFE;

-- No combine function: a filter's state after two halves cannot be joined, so the aggregate never
-- runs partially in parallel workers (PARALLEL SAFE lets a parallel plan call it whole). No inverse
-- (moving-aggregate) function either: a value cannot be taken back out of the recursion, so the
-- frame must start at UNBOUNDED PRECEDING, and the transition function refuses any other.
CREATE AGGREGATE quorvel(real, bigint) (
  SFUNC = quorvel_transition,
  STYPE = internal,
  FINALFUNC = quorvel_final,
  FINALFUNC_MODIFY = READ_ONLY,
  PARALLEL = SAFE
);
CREATE AGGREGATE quorvel(double precision, bigint) (
  SFUNC = quorvel_transition,
  STYPE = internal,
  FINALFUNC = quorvel_final,
  FINALFUNC_MODIFY = READ_ONLY,
  PARALLEL = SAFE
);

-- The filter over a whole series. A NULL element does not advance the series, and its output is
-- the one before it (NULL before the first value), as the window function gives for a NULL row.
CREATE FUNCTION quorvel_filter(real[], bigint) RETURNS real[]
  AS 'MODULE_PATHNAME', 'pgquorvel_filter_real' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION quorvel_filter(double precision[], bigint) RETURNS real[]
  AS 'MODULE_PATHNAME', 'pgquorvel_filter_double' LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
