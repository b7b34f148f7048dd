//! The golden vectors' reader, which every test of the crate that reads them shares. The expected
//! bits come from an independent model of the filter (generators/golden.py writes them; `cmake
//! --build <build dir> --target regenerate` remakes the file), never from the library.

use std::fs;
use std::path::Path;

pub struct Record {
    pub name: String,
    pub period: i32,
    pub in_place: bool,
    pub input: Vec<f32>,
    pub expected: Vec<u32>,
}

const FIELDS: [&str; 7] =
    ["series", "period", "count", "in_place", "math_sensitive", "input", "expected"];

/// The records of golden.txt's one table, and the count its table line declares, which the
/// reader checks against the records it found.
pub fn golden() -> (usize, Vec<Record>) {
    let path =
        Path::new(env!("CARGO_MANIFEST_DIR")).join("../../tests/support/generated/golden.txt");
    let text = fs::read_to_string(&path).unwrap_or_else(|e| panic!("{}: {e}", path.display()));
    let mut declared = None;
    let mut records = Vec::new();
    for (number, line) in text.lines().enumerate() {
        let at = || format!("golden.txt:{}", number + 1);
        let fields: Vec<&str> = line.split(' ').collect();
        match fields[0] {
            "" | "#" => {}
            _ if line.starts_with('#') => {}
            "table" => {
                assert_eq!(fields.len(), 3, "{}: {line}", at());
                assert_eq!(fields[1], "golden", "{}: another table", at());
                assert!(declared.is_none(), "{}: a second table", at());
                declared = Some(fields[2].parse::<usize>().expect("a record count"));
            }
            "fields" => assert_eq!(fields[1..], FIELDS, "{}: the fields have changed", at()),
            _ => {
                assert!(declared.is_some(), "{}: a record before the table line", at());
                assert_eq!(fields.len(), FIELDS.len(), "{}: {} fields", at(), fields.len());
                // A list of hex bit patterns; a lone "-" is a field without a value.
                let bits = |list: &str| -> Vec<u32> {
                    let hex = list.split(',').filter(|_| list != "-");
                    hex.map(|h| u32::from_str_radix(h, 16).expect("hex bits")).collect()
                };
                let count: usize = fields[2].parse().expect("a count");
                let record = Record {
                    name: format!("{} period {} count {count}", fields[0], fields[1]),
                    period: fields[1].parse().expect("an int32 period"),
                    in_place: match fields[3] {
                        "0" => false,
                        "1" => true,
                        flag => panic!("{}: in_place {flag}", at()),
                    },
                    input: bits(fields[5]).into_iter().map(f32::from_bits).collect(),
                    expected: bits(fields[6]),
                };
                assert_eq!(record.input.len(), count, "{}: input length", at());
                assert_eq!(record.expected.len(), count, "{}: expected length", at());
                records.push(record);
            }
        }
    }
    let declared = declared.expect("golden.txt has no table line");
    assert_eq!(records.len(), declared, "golden.txt declares {declared} records");
    (declared, records)
}

/// Where `got` differs from the expected bits: elements 0 and 1 bit for bit, and from element 2
/// on any NaN matching any NaN.
pub fn mismatch(record: &Record, form: &str, got: &[f32]) -> Option<String> {
    if got.len() != record.expected.len() {
        return Some(format!("{form}, {}: {} elements back", record.name, got.len()));
    }
    let nan = |bits: u32| f32::from_bits(bits).is_nan();
    let i = (0..got.len()).find(|&i| {
        let (want, have) = (record.expected[i], got[i].to_bits());
        want != have && !(i >= 2 && nan(want) && nan(have))
    })?;
    Some(format!(
        "{form}, {}: element {i} is {:08X}, expected {:08X}",
        record.name,
        got[i].to_bits(),
        record.expected[i]
    ))
}

pub fn report(failures: &[String]) {
    assert!(
        failures.is_empty(),
        "{} golden vectors differ (the expected bits are the model's; see this file's header):\n{}",
        failures.len(),
        failures.join("\n")
    );
}
