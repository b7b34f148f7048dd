//! The golden vectors, bit for bit, through every form of the crate. The expected bits come from
//! an independent model of the filter (generators/golden.py writes them; `cmake --build <build
//! dir> --target regenerate` remakes the file), never from the library.

mod support;

use support::{golden, mismatch, report};

// Each record through the form it names: separate arrays through filter, in_place 1 through
// filter_in_place. The count is asserted, so that a reader which skips records cannot pass.
#[test]
fn every_golden_vector_through_its_form() {
    let (declared, records) = golden();
    let mut failures = Vec::new();
    let (mut ran, mut in_place) = (0, 0);
    for record in &records {
        let got = if record.in_place {
            in_place += 1;
            let mut series = record.input.clone();
            quorvel::filter_in_place(&mut series, record.period).unwrap();
            series
        } else {
            quorvel::filter(&record.input, record.period).unwrap()
        };
        let form = if record.in_place { "filter_in_place" } else { "filter" };
        failures.extend(mismatch(record, form, &got));
        ran += 1;
    }
    report(&failures);
    assert_eq!(ran, declared);
    assert_eq!(ran, 589);
    assert_eq!(in_place, 16);
}

// The other separate-array forms give the same bits: filter_into, and filter_f64 on the inputs
// widened to binary64 (exact, so the one rounding back gives the same binary32 values).
#[test]
fn golden_separate_vectors_through_filter_into_and_filter_f64() {
    let (declared, records) = golden();
    let mut failures = Vec::new();
    let mut ran = 0;
    for record in records.iter().filter(|r| !r.in_place) {
        let mut output = vec![-1234.5f32; record.input.len()];
        quorvel::filter_into(&record.input, record.period, &mut output).unwrap();
        failures.extend(mismatch(record, "filter_into", &output));
        let widened: Vec<f64> = record.input.iter().map(|&x| f64::from(x)).collect();
        let got = quorvel::filter_f64(&widened, record.period).unwrap();
        failures.extend(mismatch(record, "filter_f64", &got));
        ran += 1;
    }
    report(&failures);
    assert_eq!(ran, declared - 16);
    assert_eq!(ran, 573);
}
