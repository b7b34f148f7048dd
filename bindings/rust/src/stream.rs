//! The filter over a live series, through libQuorvelStream: a [`Stream`] holds the library's
//! 64-byte state and nothing else, and every output is the library's.

use std::ffi::CStr;
use std::fmt;
use std::os::raw::c_int;

use crate::Error;

mod ffi {
    use std::os::raw::{c_char, c_int};

    /// quorvel_stream: 64 bytes the library reads and writes, 8-byte aligned.
    #[repr(C)]
    #[derive(Clone, Copy)]
    pub struct RawStream {
        pub opaque: [u64; 8],
    }

    // cdecl, which is what "C" means on 32-bit Windows too.
    extern "C" {
        pub fn quorvel_stream_message(result: c_int) -> *const c_char;
        pub fn quorvel_stream_init(stream: *mut RawStream, period: i32);
        pub fn quorvel_stream_push(
            stream: *mut RawStream,
            input: *const f32,
            count: i32,
            output: *mut f32,
        );
        pub fn quorvel_stream_peek(stream: *const RawStream, value: *const f32, output: *mut f32);
        pub fn quorvel_stream_amend(
            stream: *mut RawStream,
            value: *const f32,
            output: *mut f32,
        ) -> c_int;
        pub fn quorvel_stream_period(stream: *const RawStream) -> i32;
        pub fn quorvel_stream_count(stream: *const RawStream) -> i64;
        pub fn quorvel_stream_save(stream: *const RawStream, image: *mut u8);
        pub fn quorvel_stream_load(stream: *mut RawStream, image: *const u8, size: usize) -> c_int;
    }
}

/// The size of a saved state image, in bytes.
pub const IMAGE_SIZE: usize = 48;

/// A result of the stream library other than success, with the library's own sentence for it.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
#[non_exhaustive]
pub enum StreamError {
    /// [`Stream::amend`] before any value was pushed.
    Empty,
    /// An image shorter than [`IMAGE_SIZE`].
    Truncated,
    /// An image longer than [`IMAGE_SIZE`].
    Extended,
    /// Not a stream state image: its magic differs.
    Foreign,
    /// An image of a later layout version than the library's.
    Newer,
    /// An image whose checksum or fields do not hold.
    Damaged,
    /// Any other result the library returns, by its number.
    Other(i32),
}

impl StreamError {
    fn from_code(code: c_int) -> StreamError {
        match code {
            2 => StreamError::Empty,
            3 => StreamError::Truncated,
            4 => StreamError::Extended,
            5 => StreamError::Foreign,
            6 => StreamError::Newer,
            7 => StreamError::Damaged,
            other => StreamError::Other(other),
        }
    }

    /// The library's number for this result (QUORVEL_STREAM_EMPTY and the others).
    pub fn code(self) -> i32 {
        match self {
            StreamError::Empty => 2,
            StreamError::Truncated => 3,
            StreamError::Extended => 4,
            StreamError::Foreign => 5,
            StreamError::Newer => 6,
            StreamError::Damaged => 7,
            StreamError::Other(code) => code,
        }
    }

    /// The library's sentence for this result (quorvel_stream_message).
    pub fn message(self) -> &'static str {
        // SAFETY: for any int the library returns static, NUL-terminated ASCII text, never null.
        let text: &'static CStr =
            unsafe { CStr::from_ptr(ffi::quorvel_stream_message(self.code())) };
        text.to_str().unwrap_or("unknown result")
    }
}

impl fmt::Display for StreamError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.message())
    }
}

impl std::error::Error for StreamError {}

fn result(code: c_int) -> Result<(), StreamError> {
    if code == 0 {
        Ok(())
    } else {
        Err(StreamError::from_code(code))
    }
}

/// The filter continued value by value or block by block: pushes split at any sizes give, bit
/// for bit, the outputs of [`filter`](crate::filter) over the whole series.
///
/// ```
/// let prices = [100.0f32, 101.5, 101.0, 102.25, 103.0, 102.5];
/// let mut stream = quorvel::Stream::new(20);
/// let mut live = stream.push(&prices[..4]);
/// live.push(stream.push_one(prices[4]));
/// live.extend(stream.push(&prices[5..]));
/// assert_eq!(live, quorvel::filter(&prices, 20)?);
/// # Ok::<(), quorvel::Error>(())
/// ```
///
/// A stream is its state and nothing else: a clone is a stream of its own from there on, and a
/// stream moves between threads freely. To keep one or move it to another build, save its image.
#[derive(Clone)]
pub struct Stream {
    state: ffi::RawStream,
}

impl Stream {
    /// A new stream with this period; every `i32` period gives [`filter`](crate::filter)'s bits
    /// for it.
    pub fn new(period: i32) -> Stream {
        let mut state = ffi::RawStream { opaque: [0; 8] };
        // SAFETY: the library writes the 64 bytes of the state.
        unsafe { ffi::quorvel_stream_init(&mut state, period) };
        Stream { state }
    }

    /// A stream from a saved image ([`Stream::save`]), from this build or any other.
    pub fn load(image: &[u8]) -> Result<Stream, StreamError> {
        let mut stream = Stream::new(0);
        // SAFETY: the library reads image.len() bytes and writes the state only on success.
        result(unsafe {
            ffi::quorvel_stream_load(&mut stream.state, image.as_ptr(), image.len())
        })?;
        Ok(stream)
    }

    /// The outputs of `input`, in a new vector of its length.
    pub fn push(&mut self, input: &[f32]) -> Vec<f32> {
        let mut output = vec![0.0; input.len()];
        self.push_unchecked(input, &mut output);
        output
    }

    /// The outputs of `input`, into `output`, which must be as long (else nothing is pushed).
    pub fn push_into(&mut self, input: &[f32], output: &mut [f32]) -> Result<(), Error> {
        if output.len() != input.len() {
            return Err(Error::OutputLength { input: input.len(), output: output.len() });
        }
        self.push_unchecked(input, output);
        Ok(())
    }

    /// Pushes `series` and overwrites it with its outputs. Unlike
    /// [`filter_in_place`](crate::filter_in_place), the bits are those of separate arrays: the
    /// library reads each input before it writes that step's output.
    pub fn push_in_place(&mut self, series: &mut [f32]) {
        for chunk in series.chunks_mut(CHUNK) {
            let data = chunk.as_mut_ptr();
            // SAFETY: chunk.len() <= i32::MAX elements, one pointer, which the library allows.
            unsafe { ffi::quorvel_stream_push(&mut self.state, data, chunk.len() as i32, data) };
        }
    }

    /// Pushes one value and returns its output.
    pub fn push_one(&mut self, value: f32) -> f32 {
        let mut output = 0.0;
        // SAFETY: one element each way.
        unsafe { ffi::quorvel_stream_push(&mut self.state, &value, 1, &mut output) };
        output
    }

    /// What pushing `value` would return, without pushing it: the stream is unchanged.
    pub fn peek(&self, value: f32) -> f32 {
        let mut output = 0.0;
        // SAFETY: the library reads the state and one value and writes one output.
        unsafe { ffi::quorvel_stream_peek(&self.state, &value, &mut output) };
        output
    }

    /// Replaces the last value pushed with `value`, and returns what pushing `value` instead
    /// would have returned. [`StreamError::Empty`], with nothing changed, before any push.
    pub fn amend(&mut self, value: f32) -> Result<f32, StreamError> {
        let mut output = 0.0;
        // SAFETY: as push_one; the library writes nothing when it refuses.
        result(unsafe { ffi::quorvel_stream_amend(&mut self.state, &value, &mut output) })?;
        Ok(output)
    }

    /// The stream's period.
    pub fn period(&self) -> i32 {
        // SAFETY: reads the state.
        unsafe { ffi::quorvel_stream_period(&self.state) }
    }

    /// The number of values pushed so far.
    pub fn count(&self) -> u64 {
        // SAFETY: reads the state; the library keeps the count at 0 or more.
        let count = unsafe { ffi::quorvel_stream_count(&self.state) };
        count as u64
    }

    /// The state's portable image: little-endian, with a magic, a version and a checksum, the
    /// same bytes on every build. [`Stream::load`] takes it back.
    pub fn save(&self) -> [u8; IMAGE_SIZE] {
        let mut image = [0; IMAGE_SIZE];
        // SAFETY: the library writes IMAGE_SIZE bytes.
        unsafe { ffi::quorvel_stream_save(&self.state, image.as_mut_ptr()) };
        image
    }

    fn push_unchecked(&mut self, input: &[f32], output: &mut [f32]) {
        // A stream continues where it stopped, so a series longer than the library's int32 count
        // is pushed in parts with the same bits.
        for (part, out) in input.chunks(CHUNK).zip(output.chunks_mut(CHUNK)) {
            // SAFETY: both hold part.len() <= i32::MAX elements; the borrows keep them apart.
            unsafe {
                ffi::quorvel_stream_push(
                    &mut self.state,
                    part.as_ptr(),
                    part.len() as i32,
                    out.as_mut_ptr(),
                )
            };
        }
    }
}

/// The most elements one library call takes.
const CHUNK: usize = i32::MAX as usize;

impl fmt::Debug for Stream {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Stream")
            .field("period", &self.period())
            .field("count", &self.count())
            .finish()
    }
}
