/**
 * The library's two-pole low-pass filter, bit-exact: the same bits as the native library on every
 * platform, in Node and in the browser; and the same filter over live series (Stream, StreamBank).
 */

/** The longest series filter() takes: both arrays must fit the module's 4 GiB memory. */
export declare const MAX_LENGTH: number;
/** The longest series filterInPlace() takes. */
export declare const MAX_LENGTH_IN_PLACE: number;

/**
 * Filters a series at a period (in samples) and returns a new Float32Array of the same length,
 * or writes into `output` and returns it; the series is not modified (unless it is `output`). A
 * Float32Array goes in bit for bit; other typed arrays and arrays of numbers are first rounded to
 * binary32.
 *
 * @param output a Float32Array of the series' length to write into instead of a new array; it
 *   may be the series itself, and the result is still that of separate arrays.
 * @throws TypeError for a period that is not an integer, a series that is not an array-like of
 *   numbers (or holds BigInts), an element that is not a number, or an unfit output.
 * @throws RangeError for a period outside int32, a series longer than MAX_LENGTH, or a finite
 *   element too large for binary32 (it would become an infinity).
 */
export declare function filter<T extends Float32Array = Float32Array>(
  series: ArrayLike<number>, period: number | bigint, output?: T): T;

/**
 * Filters a Float32Array in place and returns it. From element 3 on the results differ from
 * filter()'s, since input[i-1] is then the already filtered value.
 *
 * @throws TypeError for a series that is not a Float32Array or a period that is not an integer.
 * @throws RangeError for a period outside int32 or a series longer than MAX_LENGTH_IN_PLACE.
 */
export declare function filterInPlace<T extends Float32Array>(series: T, period: number | bigint): T;

/** Two arrays in the module's memory, filtered one into the other with no copies. */
export interface Workspace {
  /** The number of elements of each array. */
  readonly length: number;
  /**
   * The series to filter, a view of the module's memory. A later call that grows that memory (a
   * longer series, another workspace) detaches views taken before it: take it again after them.
   */
  readonly input: Float32Array;
  /** Where filter() writes, a view like `input`. */
  readonly output: Float32Array;
  /**
   * Filters `input` into `output` at a period and returns `output`: the bits of filter().
   * @throws TypeError or RangeError for a period as filter() refuses it.
   */
  filter(period: number | bigint): Float32Array;
  /** Gives the memory back; the workspace cannot be used afterwards. A second call does nothing. */
  free(): void;
}

/**
 * A workspace of `length` elements: fill `input`, call `filter(period)`, read `output`. Its memory
 * is held until free().
 *
 * @throws TypeError for a length that is not a non-negative integer.
 * @throws RangeError for a length over MAX_LENGTH, or more memory than the runtime provides.
 */
export declare function workspace(length: number): Workspace;

/**
 * A live series: the filter continued value by value or block by block. Pushes split at any sizes
 * give the bits of one filter() call over the whole series. The state (64 bytes) lives in the
 * module's memory until free(), or until the stream is garbage-collected.
 */
export declare class Stream {
  /**
   * A new stream at a period, as filter() takes it.
   * @throws TypeError or RangeError for a period as filter() refuses it.
   */
  constructor(period: number | bigint);
  /**
   * Continues the series with one value and returns its output, a binary32 value.
   * @throws TypeError for a value that is not a number; RangeError for a finite one too large
   *   for binary32.
   */
  push(value: number): number;
  /**
   * Continues the series with these values and returns their outputs as a new Float32Array, or
   * in `output` (a Float32Array of their length, which may be `values` itself).
   * @throws TypeError or RangeError for values or an output as filter() refuses them.
   */
  push<T extends Float32Array = Float32Array>(values: ArrayLike<number>, output?: T): T;
  /** What push(value) would return, without pushing it: the stream is unchanged. */
  peek(value: number): number;
  /**
   * Replaces the last value pushed and returns what pushing this one instead would have.
   * @throws Error if nothing was pushed yet.
   */
  amend(value: number): number;
  readonly period: number;
  /** The number of values pushed so far (exact up to 2^53). */
  readonly count: number;
  /** The state image: 48 bytes, little-endian, that load on every build, native ones too. */
  save(): Uint8Array;
  /**
   * A stream from a saved image.
   * @throws TypeError for an image that is not a Uint8Array; Error, with the library's reason,
   *   for a truncated, extended, foreign, newer or damaged one.
   */
  static load(image: Uint8Array): Stream;
  /** Gives the state's memory back; the stream cannot be used afterwards. A second call does nothing. */
  free(): void;
}

/**
 * Streams side by side, each with its own period, that take one value per stream per call. The
 * bank lives in the module's memory until free(), or until it is garbage-collected.
 */
export declare class StreamBank {
  /**
   * A bank of new streams, stream i at periods[i].
   * @throws TypeError or RangeError for a period as filter() refuses it, naming periods[i].
   */
  constructor(periods: ArrayLike<number | bigint>);
  /**
   * A bank of copies of these streams, which must all have seen the same number of values.
   * @throws Error if their counts differ.
   */
  static fromStreams(streams: Iterable<Stream>): StreamBank;
  /** The number of streams. */
  readonly length: number;
  /** The number of values each stream has seen. */
  readonly count: number;
  /**
   * Pushes values[i] to stream i and returns the outputs, in a new Float32Array or in `output`.
   * @throws TypeError for other than one value per stream, or values as filter() refuses them.
   */
  push<T extends Float32Array = Float32Array>(values: ArrayLike<number>, output?: T): T;
  /** What push(values) would return; the bank is unchanged. */
  peek<T extends Float32Array = Float32Array>(values: ArrayLike<number>, output?: T): T;
  /**
   * Replaces each stream's last value; the outputs are what pushing these instead would have given.
   * @throws Error if nothing was pushed yet.
   */
  amend<T extends Float32Array = Float32Array>(values: ArrayLike<number>, output?: T): T;
  /**
   * Stream `index` as a Stream of its own (a copy).
   * @throws TypeError for an index that is not an integer; RangeError for one outside the bank.
   */
  stream(index: number): Stream;
  /** Gives the bank's memory back; it cannot be used afterwards. A second call does nothing. */
  free(): void;
}
