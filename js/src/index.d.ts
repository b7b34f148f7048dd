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
