//! A Stream against the golden vectors: pushes split at random sizes, peek and amend at every
//! step, images saved and loaded mid-series, and the images the library must refuse. The expected
//! bits are the model's (tests/support), never the library's.

mod support;

use quorvel::{Stream, StreamBank, StreamError, IMAGE_SIZE};
use support::{golden, mismatch, report, Record};

/// splitmix64: the split sizes and forms, the same on every run.
struct Random(u64);

impl Random {
    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_add(0x9E37_79B9_7F4A_7C15);
        let mut z = self.0;
        z = (z ^ (z >> 30)).wrapping_mul(0xBF58_476D_1CE4_E5B9);
        z = (z ^ (z >> 27)).wrapping_mul(0x94D0_49BB_1331_11EB);
        z ^ (z >> 31)
    }

    fn below(&mut self, n: usize) -> usize {
        (self.next() % n as u64) as usize
    }

    /// A push size: 0 and 1 as often as any other, so that each vector meets them many times.
    fn size(&mut self, left: usize) -> usize {
        match self.below(4) {
            0 => 0,
            1 => 1.min(left),
            _ => self.below(left + 1),
        }
    }
}

/// The separate-array vectors: a stream's bits are those of separate arrays, never in place.
fn separate() -> Vec<Record> {
    let (declared, records) = golden();
    let separate: Vec<Record> = records.into_iter().filter(|r| !r.in_place).collect();
    assert_eq!((declared, separate.len()), (589, 573));
    separate
}

/// The golden bit comparison for one output element: exact, but any NaN for any NaN from
/// element 2 on (a computed NaN's payload is the platform's).
fn same(record: &Record, i: usize, got: f32) -> bool {
    let want = record.expected[i];
    got.to_bits() == want || (i >= 2 && got.is_nan() && f32::from_bits(want).is_nan())
}

// Each vector pushed in random parts, through every push form in turn: the outputs are the
// whole series' bits, and the count is the number of values pushed.
#[test]
fn golden_vectors_split_at_random_sizes() {
    let mut random = Random(0x5EED_0001);
    let mut failures = Vec::new();
    let mut sizes_seen = [0usize; 2];
    for record in &separate() {
        for _ in 0..4 {
            let mut stream = Stream::new(record.period);
            let mut got = Vec::new();
            let mut at = 0;
            while at < record.input.len() || random.below(8) == 0 {
                let size = random.size(record.input.len() - at);
                if size < 2 {
                    sizes_seen[size] += 1;
                }
                let part = &record.input[at..at + size];
                match random.below(4) {
                    0 => got.extend(stream.push(part)),
                    1 => {
                        let mut out = vec![f32::NAN; size];
                        stream.push_into(part, &mut out).unwrap();
                        got.extend(out);
                    }
                    2 => {
                        let mut series = part.to_vec();
                        stream.push_in_place(&mut series);
                        got.extend(series);
                    }
                    _ => got.extend(part.iter().map(|&x| stream.push_one(x))),
                }
                at += size;
            }
            failures.extend(mismatch(record, "split pushes", &got));
            assert_eq!(stream.count(), record.input.len() as u64, "{}", record.name);
            assert_eq!(stream.period(), record.period, "{}", record.name);
        }
    }
    report(&failures);
    assert!(sizes_seen[0] > 1000 && sizes_seen[1] > 1000, "{sizes_seen:?}");
}

// peek(x) is what pushing x would give and changes nothing; amend(x) after pushing a wrong
// value gives x's output and puts the stream where pushing x would have. Both at every step,
// the wrong value a NaN that would poison every later output if it stayed.
#[test]
fn peek_and_amend_at_every_step() {
    let mut failures = Vec::new();
    for record in &separate() {
        let mut stream = Stream::new(record.period);
        for (i, &x) in record.input.iter().enumerate() {
            let before = stream.save();
            let peeked = stream.peek(x);
            if stream.save() != before {
                failures.push(format!("{}: peek at {i} changed the stream", record.name));
            }
            stream.push_one(f32::NAN);
            let amended = stream.amend(x).unwrap();
            for (form, got) in [("peek", peeked), ("amend", amended)] {
                if !same(record, i, got) {
                    failures.push(format!(
                        "{}: {form} at {i} gave {:08X}",
                        record.name,
                        got.to_bits()
                    ));
                }
            }
        }
        // The amended stream is the pushed one: the same image as a stream fed the series.
        let mut fed = Stream::new(record.period);
        fed.push(&record.input);
        if fed.save() != stream.save() {
            failures.push(format!("{}: amended state differs from the pushed one", record.name));
        }
    }
    report(&failures);
}

#[test]
fn amend_before_any_push_is_refused_with_the_librarys_message() {
    let mut stream = Stream::new(20);
    let before = stream.save();
    let error = stream.amend(1.0).unwrap_err();
    assert_eq!(error, StreamError::Empty);
    assert_eq!(error.code(), 2);
    assert_eq!(error.to_string(), "nothing to amend: no value was pushed yet");
    assert_eq!(stream.save(), before);
    // A boxed error carries the same sentence.
    let boxed: Box<dyn std::error::Error> = error.into();
    assert_eq!(boxed.to_string(), "nothing to amend: no value was pushed yet");
}

/// CRC-32 (ISO-HDLC), written here rather than trusted from the library.
fn crc32(bytes: &[u8]) -> u32 {
    let mut c = 0xFFFF_FFFFu32;
    for &b in bytes {
        c ^= u32::from(b);
        for _ in 0..8 {
            c = if c & 1 != 0 { 0xEDB8_8320 ^ (c >> 1) } else { c >> 1 };
        }
    }
    !c
}

fn le(image: &[u8], at: usize, size: usize) -> u64 {
    (0..size).fold(0, |v, i| v | u64::from(image[at + i]) << (8 * i))
}

// The image after n values holds, little-endian: the magic, version 1, the period, n, the last
// two inputs, the last three outputs (0 where none was seen) and the CRC-32 of the rest; it loads
// back to a stream that continues with the golden bits, as does a clone taken there.
#[test]
fn images_hold_the_layout_and_continue_the_series() {
    let mut random = Random(0x5EED_0002);
    let mut failures = Vec::new();
    for record in &separate() {
        let n = random.below(record.input.len() + 1);
        let mut stream = Stream::new(record.period);
        let head = stream.push(&record.input[..n]);
        let image = stream.save();
        let field = |at: usize, size: usize| le(&image, at, size);
        let input_bits = |back: usize| n.checked_sub(back).map_or(0, |k| record.input[k].to_bits());
        assert_eq!(&image[..8], b"QVSTREAM");
        assert_eq!(field(8, 2), 1, "version");
        assert_eq!(field(10, 2), 0, "reserved");
        assert_eq!(field(12, 4) as u32 as i32, record.period);
        assert_eq!(field(16, 8), n as u64);
        assert_eq!(
            [field(24, 4), field(28, 4)],
            [u64::from(input_bits(1)), u64::from(input_bits(2))]
        );
        for (back, at) in [(1, 32), (2, 36), (3, 40)] {
            let have = f32::from_bits(field(at, 4) as u32);
            let ok = match n.checked_sub(back) {
                Some(k) => same(record, k, have),
                None => have.to_bits() == 0,
            };
            if !ok {
                failures
                    .push(format!("{} after {n}: output[{back} back] is {have:e}", record.name));
            }
        }
        assert_eq!(field(44, 4), u64::from(crc32(&image[..44])), "{}", record.name);

        let mut loaded = Stream::load(&image).unwrap();
        assert_eq!(loaded.save(), image, "{}: a loaded image saves to other bytes", record.name);
        let mut copy = stream.clone();
        stream.push(&[f32::NAN, 1.0e30]); // the original goes on; the copies must not see it
        for (form, s) in [("loaded", &mut loaded), ("clone", &mut copy)] {
            let mut got = head.clone();
            got.extend(s.push(&record.input[n..]));
            failures.extend(mismatch(record, form, &got));
        }
    }
    report(&failures);
}

// Every truncation, a byte beyond the end and every single flipped bit are refused: each region
// with its own result, the library's sentence in each error.
#[test]
fn damaged_images_are_refused() {
    let mut stream = Stream::new(20);
    stream.push(&[100.0, 101.5, 101.0, 102.25]);
    let image = stream.save();
    for len in 0..IMAGE_SIZE {
        assert_eq!(Stream::load(&image[..len]).unwrap_err(), StreamError::Truncated, "{len} bytes");
    }
    let mut longer = image.to_vec();
    longer.push(0);
    assert_eq!(Stream::load(&longer).unwrap_err(), StreamError::Extended);
    for bit in 0..IMAGE_SIZE * 8 {
        let mut flipped = image;
        flipped[bit / 8] ^= 1 << (bit % 8);
        let error = Stream::load(&flipped).unwrap_err();
        let expected: &[StreamError] = match bit / 8 {
            0..=7 => &[StreamError::Foreign],
            8 | 9 => &[StreamError::Newer, StreamError::Damaged],
            _ => &[StreamError::Damaged],
        };
        assert!(expected.contains(&error), "bit {bit}: {error:?}");
    }
    let cases = [
        (StreamError::Truncated, "the state image is truncated: a stream state image is 48 bytes"),
        (
            StreamError::Extended,
            "the state image has bytes beyond its end: a stream state image is 48 bytes",
        ),
        (
            StreamError::Foreign,
            "not a Quorvel stream state image (its first bytes are not \"QVSTREAM\")",
        ),
        (
            StreamError::Newer,
            "the state image has a newer layout version than this library reads (1)",
        ),
        (
            StreamError::Damaged,
            "the state image is damaged: its checksum or its fields do not hold",
        ),
        (StreamError::Other(99), "unknown result"),
    ];
    for (error, message) in cases {
        assert_eq!(error.to_string(), message);
    }
}

// A stream is plain state: it moves to another thread and goes on there with the same bits.
#[test]
fn a_stream_moves_between_threads() {
    fn send<T: Send + Clone>(t: T) -> T {
        t
    }
    let prices = [100.0f32, 101.5, 101.0, 102.25, 103.0, 102.5];
    let mut stream = send(Stream::new(20));
    let mut got = stream.push(&prices[..3]);
    let rest = std::thread::spawn(move || stream.push(&prices[3..])).join().unwrap();
    got.extend(rest);
    assert_eq!(got, quorvel::filter(&prices, 20).unwrap());
}

// The vectors of one length side by side in a bank, one value per stream per push: each stream
// with its golden bits, peek and amend as a stream's, and each stream taken out a stream that has
// seen them all. Half of them go in as streams already under way.
#[test]
fn a_bank_runs_each_stream_with_its_bits() {
    let records: Vec<Record> = separate().into_iter().filter(|r| r.input.len() == 48).collect();
    assert_eq!(records.len(), 258);
    let periods: Vec<i32> = records.iter().map(|r| r.period).collect();
    let mut bank = StreamBank::new(&periods).unwrap();
    let mut columns = vec![Vec::new(); records.len()];
    for i in 0..48 {
        let input: Vec<f32> = records.iter().map(|r| r.input[i]).collect();
        let peeked = bank.peek(&input);
        let wrong = vec![f32::NAN; records.len()];
        let pushed = bank.push(&wrong);
        let amended = bank.amend(&input).unwrap();
        assert_eq!(bits(&peeked), bits(&amended), "element {i}");
        assert!(pushed.iter().all(|x| x.is_nan()), "element {i}: a NaN pushed gives NaN");
        for (column, &y) in columns.iter_mut().zip(&amended) {
            column.push(y);
        }
    }
    let failures: Vec<String> =
        records.iter().zip(&columns).filter_map(|(r, got)| mismatch(r, "bank", got)).collect();
    report(&failures);
    assert_eq!((bank.streams(), bank.count()), (258, 48));
    for (k, record) in records.iter().enumerate() {
        let mut fed = Stream::new(record.period);
        fed.push(&record.input);
        assert_eq!(bank.get(k).unwrap().save(), fed.save(), "{}", record.name);
    }
    assert!(bank.get(records.len()).is_none());

    // Streams under way, 20 values each, go on in a bank from there; a clone goes on alone.
    let streams: Vec<Stream> = records
        .iter()
        .map(|r| {
            let mut s = Stream::new(r.period);
            s.push(&r.input[..20]);
            s
        })
        .collect();
    let mut bank = StreamBank::from_streams(&streams).unwrap();
    let mut copy = bank.clone();
    bank.push(&vec![f32::NAN; records.len()]);
    for i in 20..48 {
        let input: Vec<f32> = records.iter().map(|r| r.input[i]).collect();
        for ((r, got), y) in records.iter().zip(&columns).zip(copy.push(&input)) {
            assert_eq!(y.to_bits(), got[i].to_bits(), "{} element {i}", r.name);
        }
    }
}

fn bits(values: &[f32]) -> Vec<u32> {
    values.iter().map(|x| x.to_bits()).collect()
}

#[test]
fn bank_refusals() {
    let mut a = Stream::new(20);
    a.push_one(1.0);
    let b = Stream::new(30);
    let error = StreamBank::from_streams(&[a, b]).unwrap_err();
    assert_eq!(error, StreamError::CountsDiffer);
    assert_eq!(
        error.to_string(),
        "the streams of one bank must all have seen the same number of values"
    );
    let mut empty = StreamBank::new(&[20, 30]).unwrap();
    assert_eq!(empty.amend(&[1.0, 2.0]).unwrap_err(), StreamError::Empty);
    assert_eq!(empty.count(), 0);
    // A bank of no streams is valid: each push takes and gives nothing, and counts.
    let mut none = StreamBank::new(&[]).unwrap();
    assert!(none.push(&[]).is_empty());
    assert_eq!((none.streams(), none.count()), (0, 1));
}

#[test]
#[should_panic(expected = "a bank of 2 streams takes one value per stream: input 3, output 2")]
fn a_bank_panics_on_another_number_of_values() {
    StreamBank::new(&[20, 30]).unwrap().push(&[1.0, 2.0, 3.0]);
}
