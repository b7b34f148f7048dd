//! The errors the types leave possible: an output of another length, a series longer than the
//! library's int32 count. Each leaves every array as it was.

use quorvel::Error;

#[test]
fn output_of_another_length_is_refused() {
    let input = [100.0f32, 101.5, 101.0, 102.25, 103.0, 102.5];
    for len in [0, 5, 7] {
        let mut output = vec![-1.0f32; len];
        assert_eq!(
            quorvel::filter_into(&input, 20, &mut output),
            Err(Error::OutputLength { input: 6, output: len })
        );
        assert!(output.iter().all(|&x| x == -1.0), "{output:?}");
    }
}

// 2^31 elements, one more than int32 holds: 8 GiB of zeroed address space that nothing touches,
// since the length is refused before any element is read.
#[test]
fn series_longer_than_int32_is_refused() {
    let len = i32::MAX as usize + 1;
    let mut series = vec![0.0f32; len];
    assert_eq!(quorvel::filter(&series, 20), Err(Error::TooLong { len }));
    series[..3].copy_from_slice(&[1.0, 2.0, 3.0]);
    assert_eq!(quorvel::filter_in_place(&mut series, 20), Err(Error::TooLong { len }));
    assert_eq!(series[..4], [1.0, 2.0, 3.0, 0.0]);
}

// Empty series are valid: the library reads and writes nothing.
#[test]
fn empty_series_give_empty_results() {
    assert_eq!(quorvel::filter(&[], 20), Ok(vec![]));
    assert_eq!(quorvel::filter_f64(&[], 20), Ok(vec![]));
    assert_eq!(quorvel::filter_into(&[], 20, &mut []), Ok(()));
    assert_eq!(quorvel::filter_in_place(&mut [], 20), Ok(()));
}

// Messages name what was wrong, with its numbers; the type is a std::error::Error, so `?` takes
// it into a Box<dyn Error>.
#[test]
fn messages_say_what_is_wrong() {
    let cases: [(Error, &str); 3] = [
        (
            Error::TooLong { len: 2_147_483_648 },
            "a series of 2147483648 elements is longer than the 2147483647 the library takes",
        ),
        (
            Error::OutputLength { input: 6, output: 5 },
            "the output holds 5 elements, the input 6: they must be as long",
        ),
        (
            Error::Overflow { index: 2, value: 3.5e38 },
            "series[2] = 3.5e38 is finite but does not fit binary32 \
             (largest magnitude 3.4028234663852886e38)",
        ),
    ];
    for (error, message) in cases {
        let boxed: Box<dyn std::error::Error> = error.into();
        assert_eq!(boxed.to_string(), message);
    }
}
