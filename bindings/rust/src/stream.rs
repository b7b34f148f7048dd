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
        pub fn quorvel_stream_bank_size(streams: i32) -> usize;
        pub fn quorvel_stream_bank_init(
            memory: *mut u64,
            size: usize,
            streams: i32,
            periods: *const i32,
        ) -> c_int;
        pub fn quorvel_stream_bank_from_streams(
            memory: *mut u64,
            size: usize,
            count: i32,
            streams: *const RawStream,
        ) -> c_int;
        pub fn quorvel_stream_bank_get(
            bank: *const u64,
            index: i32,
            stream: *mut RawStream,
        ) -> c_int;
        pub fn quorvel_stream_bank_push(bank: *mut u64, input: *const f32, output: *mut f32);
        pub fn quorvel_stream_bank_peek(bank: *const u64, input: *const f32, output: *mut f32);
        pub fn quorvel_stream_bank_amend(
            bank: *mut u64,
            input: *const f32,
            output: *mut f32,
        ) -> c_int;
        pub fn quorvel_stream_bank_count(bank: *const u64) -> i64;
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
    /// [`StreamBank::new`] or [`StreamBank::from_streams`] of more streams than a bank holds.
    BankStreams,
    /// [`StreamBank::from_streams`] of streams that have seen different numbers of values.
    CountsDiffer,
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
            10 => StreamError::BankStreams,
            11 => StreamError::CountsDiffer,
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
            StreamError::BankStreams => 10,
            StreamError::CountsDiffer => 11,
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

/// Many streams side by side, each with its own period and its own bits, one new value per
/// stream per call: the library runs them in SIMD lanes. All of a bank's streams have seen the
/// same number of values.
///
/// The bank is plain memory with no pointers inside, so a clone is a bank of its own. Each call
/// takes one value per stream: a slice of another length is a caller's error, and panics, as
/// `copy_from_slice` does.
#[derive(Clone)]
pub struct StreamBank {
    // 8-byte aligned, as the library requires; quorvel_stream_bank_size() bytes, rounded up.
    memory: Vec<u64>,
    streams: usize,
}

impl StreamBank {
    /// A bank of new streams, stream `i` with `periods[i]`.
    pub fn new(periods: &[i32]) -> Result<StreamBank, StreamError> {
        let (mut bank, streams) = StreamBank::memory(periods.len())?;
        // SAFETY: the memory holds the size the library asked for; periods holds `streams`.
        result(unsafe {
            ffi::quorvel_stream_bank_init(
                bank.memory.as_mut_ptr(),
                bank.bytes(),
                streams,
                periods.as_ptr(),
            )
        })?;
        Ok(bank)
    }

    /// A bank of these streams, which must all have seen the same number of values
    /// ([`StreamError::CountsDiffer`] otherwise): each goes on in the bank where it stopped.
    pub fn from_streams(streams: &[Stream]) -> Result<StreamBank, StreamError> {
        let (mut bank, count) = StreamBank::memory(streams.len())?;
        let states: Vec<ffi::RawStream> = streams.iter().map(|s| s.state).collect();
        // SAFETY: as new(); `count` states, each a valid stream.
        result(unsafe {
            ffi::quorvel_stream_bank_from_streams(
                bank.memory.as_mut_ptr(),
                bank.bytes(),
                count,
                states.as_ptr(),
            )
        })?;
        Ok(bank)
    }

    fn memory(streams: usize) -> Result<(StreamBank, i32), StreamError> {
        let count = i32::try_from(streams).map_err(|_| StreamError::BankStreams)?;
        // SAFETY: takes any int32; 0 means no bank of that many fits in memory.
        let bytes = unsafe { ffi::quorvel_stream_bank_size(count) };
        if bytes == 0 {
            return Err(StreamError::BankStreams);
        }
        Ok((StreamBank { memory: vec![0; bytes.div_ceil(8)], streams }, count))
    }

    fn bytes(&self) -> usize {
        self.memory.len() * 8
    }

    fn check(&self, input: &[f32], output: &[f32]) {
        assert!(
            input.len() == self.streams && output.len() == self.streams,
            "a bank of {} streams takes one value per stream: input {}, output {}",
            self.streams,
            input.len(),
            output.len()
        );
    }

    /// Continues every stream with its value, `input[i]` for stream `i`; their outputs.
    pub fn push(&mut self, input: &[f32]) -> Vec<f32> {
        let mut output = vec![0.0; self.streams];
        self.push_into(input, &mut output);
        output
    }

    /// As [`StreamBank::push`], into `output`.
    pub fn push_into(&mut self, input: &[f32], output: &mut [f32]) {
        self.check(input, output);
        // SAFETY: a bank's memory; one element per stream each way, the borrows apart.
        unsafe {
            ffi::quorvel_stream_bank_push(
                self.memory.as_mut_ptr(),
                input.as_ptr(),
                output.as_mut_ptr(),
            )
        };
    }

    /// What pushing `input` would give, without pushing it: the bank is unchanged.
    pub fn peek(&self, input: &[f32]) -> Vec<f32> {
        let mut output = vec![0.0; self.streams];
        self.check(input, &output);
        // SAFETY: as push_into; the library only reads the bank.
        unsafe {
            ffi::quorvel_stream_bank_peek(self.memory.as_ptr(), input.as_ptr(), output.as_mut_ptr())
        };
        output
    }

    /// Replaces every stream's last value; what pushing `input` instead would have given.
    /// [`StreamError::Empty`], with nothing changed, before any push.
    pub fn amend(&mut self, input: &[f32]) -> Result<Vec<f32>, StreamError> {
        let mut output = vec![0.0; self.streams];
        self.check(input, &output);
        // SAFETY: as push_into.
        result(unsafe {
            ffi::quorvel_stream_bank_amend(
                self.memory.as_mut_ptr(),
                input.as_ptr(),
                output.as_mut_ptr(),
            )
        })?;
        Ok(output)
    }

    /// The number of streams.
    pub fn streams(&self) -> usize {
        self.streams
    }

    /// The number of values each stream has seen.
    pub fn count(&self) -> u64 {
        // SAFETY: a bank's memory; the library keeps the count at 0 or more.
        unsafe { ffi::quorvel_stream_bank_count(self.memory.as_ptr()) as u64 }
    }

    /// Stream `index` as a stream of its own (to save, or to go on alone); `None` beyond the
    /// bank's streams.
    pub fn get(&self, index: usize) -> Option<Stream> {
        let index = i32::try_from(index).ok().filter(|&i| (i as usize) < self.streams)?;
        let mut stream = Stream::new(0);
        // SAFETY: a bank's memory and an index within it; the library writes the state.
        let code =
            unsafe { ffi::quorvel_stream_bank_get(self.memory.as_ptr(), index, &mut stream.state) };
        (code == 0).then_some(stream)
    }
}

impl fmt::Debug for StreamBank {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("StreamBank")
            .field("streams", &self.streams)
            .field("count", &self.count())
            .finish()
    }
}
