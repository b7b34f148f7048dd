/**
 * The library's two-pole low-pass filter, bit-exact: the same bits as the native library on every
 * platform, in Node and in the browser.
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
