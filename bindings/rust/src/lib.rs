//! Quorvel's two-pole low-pass filter over binary32 series, with the library's bits: every
//! function here calls libQuorvel's one export and computes nothing of the filter itself.
//!
//! ```
//! let prices = [100.0f32, 101.5, 101.0, 102.25, 103.0, 102.5];
//! let smooth = quorvel::filter(&prices, 20)?;
//! assert_eq!(smooth[..2], prices[..2]); // elements 0 and 1 are copies
//! # Ok::<(), quorvel::Error>(())
//! ```
//!
//! Output element `i` ≥ 2 is `gain * (input[i] + input[i-1]) / 2 + feedback1 * output[i-1] +
//! feedback2 * output[i-2]`, each operation in binary64, rounded to binary32 once as it is stored.
//! Every `i32` period is accepted: 0 gives NaN from element 2 on, a negative one diverges, as the
//! library defines. A NaN at index k makes every output from max(k, 2) on NaN.
//!
//! The library keeps no state, so calls may run on many threads at once; the borrows keep each
//! call's output apart from every other array.
//!
//! A live series goes through a [`Stream`] (libQuorvelStream): pushed in parts of any sizes, it
//! gives [`filter`]'s bits for the whole series, and its state saves to a portable image.

use std::fmt;

mod stream;
pub use stream::{Stream, StreamBank, StreamError, IMAGE_SIZE};

mod ffi {
    extern "C" {
        // void Quorvel(const float *input, int32_t period, int32_t count, float *output): cdecl,
        // which is what "C" means on 32-bit Windows too.
        pub fn Quorvel(input: *const f32, period: i32, count: i32, output: *mut f32);
    }
}

/// What the types do not already exclude.
#[derive(Debug, Clone, PartialEq)]
#[non_exhaustive]
pub enum Error {
    /// The series has more elements than the library's `int32_t` count can hold (`i32::MAX`).
    TooLong { len: usize },
    /// [`filter_into`]'s or [`Stream::push_into`]'s output is not as long as its input.
    OutputLength { input: usize, output: usize },
    /// [`filter_f64`]: a finite element that would round to an infinity in binary32.
    Overflow { index: usize, value: f64 },
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match *self {
            Error::TooLong { len } => {
                let most = i32::MAX;
                write!(f, "a series of {len} elements is longer than the {most} the library takes")
            }
            Error::OutputLength { input, output } => {
                write!(
                    f,
                    "the output holds {output} elements, the input {input}: they must be as long"
                )
            }
            Error::Overflow { index, value } => {
                let most = f64::from(f32::MAX);
                write!(f, "series[{index}] = {value:?} is finite but does not fit binary32 ")?;
                write!(f, "(largest magnitude {most:?})")
            }
        }
    }
}

impl std::error::Error for Error {}

/// The filtered series, in a new vector of the input's length.
pub fn filter(input: &[f32], period: i32) -> Result<Vec<f32>, Error> {
    let count = count(input.len())?;
    let mut output = vec![0.0; input.len()];
    // SAFETY: both arrays hold `count` elements, and a new vector overlaps nothing.
    unsafe { ffi::Quorvel(input.as_ptr(), period, count, output.as_mut_ptr()) };
    Ok(output)
}

/// The filtered series, into `output`, which must be as long as `input`. The borrows keep the
/// two apart, so the results are always those of separate arrays.
pub fn filter_into(input: &[f32], period: i32, output: &mut [f32]) -> Result<(), Error> {
    if output.len() != input.len() {
        return Err(Error::OutputLength { input: input.len(), output: output.len() });
    }
    let count = count(input.len())?;
    // SAFETY: both hold `count` elements; a shared and a mutable borrow cannot overlap.
    unsafe { ffi::Quorvel(input.as_ptr(), period, count, output.as_mut_ptr()) };
    Ok(())
}

/// Filters `series` in place, as the library's call with the output array as the input.
///
/// Elements 0, 1 and 2 are those of [`filter`], but from element 3 on the step reads
/// `series[i-1]` after it has been overwritten by its filtered value, so the results differ from
/// [`filter`]'s. Use [`filter_into`] with a second buffer to filter without allocating.
pub fn filter_in_place(series: &mut [f32], period: i32) -> Result<(), Error> {
    let count = count(series.len())?;
    let data = series.as_mut_ptr();
    // SAFETY: `count` elements, read and written through the one pointer, as the library allows.
    unsafe { ffi::Quorvel(data, period, count, data) };
    Ok(())
}

/// The filtered series of binary64 values, each first rounded once to the nearest binary32
/// (ties to even), the value a binary32 host would hold. A finite value that would round to an
/// infinity is refused, with the first such index; NaN and the infinities pass.
pub fn filter_f64(input: &[f64], period: i32) -> Result<Vec<f32>, Error> {
    count(input.len())?; // before the copy, so that an oversized series costs nothing
    let rounded = to_binary32(input)?;
    filter(&rounded, period)
}

fn to_binary32(input: &[f64]) -> Result<Vec<f32>, Error> {
    input
        .iter()
        .enumerate()
        .map(|(index, &value)| {
            // `as` rounds to nearest, ties to even, in one step, and overflows to an infinity.
            let rounded = value as f32;
            if rounded.is_infinite() && value.is_finite() {
                Err(Error::Overflow { index, value })
            } else {
                Ok(rounded)
            }
        })
        .collect()
}

/// The library's element count for a series of `len` elements.
fn count(len: usize) -> Result<i32, Error> {
    i32::try_from(len).map_err(|_| Error::TooLong { len })
}

#[cfg(test)]
mod tests {
    use super::*;

    // Every form takes its count from here; the lengths either side of the int32 limit.
    #[test]
    fn count_refuses_what_int32_cannot_hold() {
        let limit = i32::MAX as usize;
        assert_eq!(count(0), Ok(0));
        assert_eq!(count(limit), Ok(i32::MAX));
        for len in [limit + 1, usize::MAX] {
            assert_eq!(count(len), Err(Error::TooLong { len }));
        }
    }
}
