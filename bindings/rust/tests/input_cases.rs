//! The shared input cases (tests/support/generated/input_cases.txt, written by
//! generators/input_cases.py from exact rational arithmetic): every value through filter_f64 and
//! every period the crate's types can hold, with the outcome the table gives.

use std::collections::HashMap;
use std::fs;
use std::path::Path;

use quorvel::Error;

type Record = HashMap<String, String>;

/// The file's tables, each as its declared count and its records (field name to text). A table
/// that holds another number of records than it declares fails here.
fn tables() -> HashMap<String, (usize, Vec<Record>)> {
    let path =
        Path::new(env!("CARGO_MANIFEST_DIR")).join("../../tests/support/generated/input_cases.txt");
    let text = fs::read_to_string(&path).unwrap_or_else(|e| panic!("{}: {e}", path.display()));
    let mut tables: HashMap<String, (usize, Vec<Record>)> = HashMap::new();
    let mut current: Option<(String, Vec<String>)> = None;
    for (number, line) in text.lines().enumerate() {
        let at = format!("input_cases.txt:{}", number + 1);
        let words: Vec<&str> = line.split(' ').collect();
        if line.is_empty() || line.starts_with('#') {
            continue;
        }
        match words[0] {
            "table" => {
                assert_eq!(words.len(), 3, "{at}: {line}");
                let declared = words[2].parse().expect("a record count");
                let fresh = tables.insert(words[1].to_string(), (declared, Vec::new()));
                assert!(fresh.is_none(), "{at}: a second table {}", words[1]);
                current = Some((words[1].to_string(), Vec::new()));
            }
            "fields" => {
                let (_, fields) = current.as_mut().expect("fields before a table line");
                *fields = words[1..].iter().map(|w| w.to_string()).collect();
            }
            _ => {
                let (name, fields) = current.as_ref().expect("a record before a table line");
                assert_eq!(words.len(), fields.len(), "{at}: {} fields", words.len());
                let record = fields.iter().cloned().zip(words.iter().map(|w| w.to_string()));
                tables.get_mut(name).unwrap().1.push(record.collect());
            }
        }
    }
    for (name, (declared, records)) in &tables {
        assert_eq!(records.len(), *declared, "table {name} declares {declared} records");
    }
    tables
}

fn hex(text: &str) -> u64 {
    u64::from_str_radix(text, 16).unwrap_or_else(|_| panic!("{text}: not hex bits"))
}

// Each value as element 0 of [value, 1, 2] (elements 0 and 1 are copied bit for bit). A slice of
// f64 has no missing element: those cases do not apply.
#[test]
fn every_value_case_through_filter_f64() {
    let (declared, records) = tables().remove("values").expect("no table values");
    let mut failures = Vec::new();
    let (mut ran, mut missing) = (0, 0);
    for r in &records {
        if r["outcome"] == "missing" {
            missing += 1;
            continue;
        }
        let value = f64::from_bits(hex(&r["value"]));
        let got = quorvel::filter_f64(&[value, 1.0, 2.0], 20);
        let ok = match (r["outcome"].as_str(), &got) {
            ("accepted", Ok(out)) => u64::from(out[0].to_bits()) == hex(&r["bits"]),
            ("range", Err(Error::Overflow { index: 0, value: v })) => {
                v.to_bits() == value.to_bits()
            }
            _ => false,
        };
        if !ok {
            failures.push(format!("value case {} ({}): {got:?}", r["name"], r["outcome"]));
        }
        ran += 1;
    }
    assert!(failures.is_empty(), "{}", failures.join("\n"));
    assert_eq!((declared, ran, missing), (32, 31, 1));
}

// Periods are i32: an integer beyond it, a fraction, an exponent or no period cannot be passed,
// so only the accepted cases run.
#[test]
fn every_accepted_period_case() {
    let (declared, records) = tables().remove("periods").expect("no table periods");
    let mut ran = 0;
    for r in records.iter().filter(|r| r["outcome"] == "accepted") {
        let bits = |list: &str| -> Vec<u32> { list.split(',').map(|h| hex(h) as u32).collect() };
        let input: Vec<f32> = bits(&r["input"]).into_iter().map(f32::from_bits).collect();
        let period: i32 = r["integer"].parse().expect("an int32 period");
        let got = quorvel::filter(&input, period).unwrap();
        assert_eq!(got.len(), input.len(), "period case {}", r["name"]);
        for (i, (have, want)) in got.iter().zip(bits(&r["expected"])).enumerate() {
            let nan = i >= 2 && have.is_nan() && f32::from_bits(want).is_nan();
            assert!(have.to_bits() == want || nan, "period case {}: element {i}", r["name"]);
        }
        ran += 1;
    }
    assert_eq!((declared, ran), (10, 5));
}
