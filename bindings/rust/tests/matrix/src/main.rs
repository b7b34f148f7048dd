//! The Rust side of the stream interchange matrix (docs/stream-interchange.md): every case of
//! `<work>/cases` saved or loaded through `quorvel::Stream`, in pieces of other sizes than the C
//! side's, through each push form (`push`, `push_into`, `push_in_place`, `push_one`):
//!
//!     quorvel-stream-matrix save <work> <name>
//!     quorvel-stream-matrix load <work> <name> <saver>

use std::fs;
use std::path::Path;
use std::process::ExitCode;

struct Case {
    period: i32,
    prefix: usize,
    input: Vec<f32>,
}

fn read_case(path: &Path) -> Result<Case, String> {
    let text = fs::read_to_string(path).map_err(|e| format!("{}: {e}", path.display()))?;
    let bad = || format!("{}: not a case file", path.display());
    let (mut period, mut prefix, mut input) = (None, None, None);
    for line in text.lines().filter(|line| !line.starts_with('#')) {
        let (key, value) = line.split_once(' ').unwrap_or((line, ""));
        match key {
            "period" => period = value.parse().ok(),
            "prefix" => prefix = value.parse().ok(),
            "input" => {
                let bits: Result<Vec<u32>, _> =
                    value.split(',').map(|word| u32::from_str_radix(word, 16)).collect();
                input = Some(
                    bits.map_err(|_| bad())?.into_iter().map(f32::from_bits).collect::<Vec<f32>>(),
                );
            }
            _ => {}
        }
    }
    match (period, prefix, input) {
        (Some(period), Some(prefix), Some(input)) if prefix <= input.len() => {
            Ok(Case { period, prefix, input })
        }
        _ => Err(bad()),
    }
}

/// A fixed xorshift, so that each case splits the same way on every run.
struct Splits(u64);

impl Splits {
    fn below(&mut self, n: u64) -> usize {
        self.0 ^= self.0 << 13;
        self.0 ^= self.0 >> 7;
        self.0 ^= self.0 << 17;
        (self.0 % n) as usize
    }
}

/// `input[from..to]` in pieces of 0 to 4 values and now and then long ones, each through one of
/// the push forms; the outputs into `output[from..to]`.
fn push(
    stream: &mut quorvel::Stream,
    input: &[f32],
    mut from: usize,
    to: usize,
    output: &mut [f32],
    splits: &mut Splits,
) {
    while from < to {
        let size = if splits.below(7) == 0 { splits.below(700) } else { splits.below(5) };
        let end = to.min(from + size);
        let (piece, target) = (&input[from..end], &mut output[from..end]);
        match splits.below(4) {
            0 if piece.len() == 1 => target[0] = stream.push_one(piece[0]),
            0 | 1 => target.copy_from_slice(&stream.push(piece)),
            2 => stream.push_into(piece, target).expect("an output of the input's length"),
            _ => {
                target.copy_from_slice(piece);
                stream.push_in_place(target);
            }
        }
        from = end;
    }
}

fn write_outputs(path: &Path, values: &[f32]) -> Result<(), String> {
    let words: Vec<String> = values.iter().map(|v| format!("{:08X}", v.to_bits())).collect();
    let line = if words.is_empty() {
        "outputs\n".to_string()
    } else {
        format!("outputs {}\n", words.join(","))
    };
    fs::write(path, line).map_err(|e| format!("{}: {e}", path.display()))
}

fn run(args: &[String]) -> Result<usize, String> {
    let (save, work, name) = match args {
        [step, work, name] if step == "save" => (true, Path::new(work), name),
        [step, work, name, _] if step == "load" => (false, Path::new(work), name),
        _ => {
            return Err(
                "usage: quorvel-stream-matrix save <work> <name> | load <work> <name> <saver>"
                    .into(),
            )
        }
    };
    let index = work.join("cases").join("index.txt");
    let index = fs::read_to_string(&index).map_err(|e| format!("{}: {e}", index.display()))?;
    let cases: Vec<&str> = index.split_whitespace().collect();
    for id in &cases {
        let case = read_case(&work.join("cases").join(format!("{id}.txt")))?;
        let n = case.input.len();
        let mut output = vec![0.0f32; n];
        let mut splits =
            Splits(0x9E37_79B9_7F4A_7C15 ^ ((case.period as u64) << 16) ^ case.prefix as u64);
        if save {
            let folder = work.join("saved").join(name);
            let mut stream = quorvel::Stream::new(case.period);
            push(&mut stream, &case.input, 0, case.prefix, &mut output, &mut splits);
            let image = folder.join(format!("{id}.image"));
            fs::write(&image, stream.save()).map_err(|e| format!("{}: {e}", image.display()))?;
            push(&mut stream, &case.input, case.prefix, n, &mut output, &mut splits);
            write_outputs(&folder.join(format!("{id}.out")), &output)?;
        } else {
            let saver = &args[3];
            let image = work.join("saved").join(saver).join(format!("{id}.image"));
            let bytes = fs::read(&image).map_err(|e| format!("{}: {e}", image.display()))?;
            // A refused image is the library's own sentence, and the run fails.
            let mut stream =
                quorvel::Stream::load(&bytes).map_err(|e| format!("{}: {e}", image.display()))?;
            push(&mut stream, &case.input, case.prefix, n, &mut output, &mut splits);
            let out = work.join("loaded").join(name).join(saver).join(format!("{id}.out"));
            write_outputs(&out, &output[case.prefix..])?;
        }
    }
    Ok(cases.len())
}

fn main() -> ExitCode {
    let args: Vec<String> = std::env::args().skip(1).collect();
    match run(&args) {
        Ok(count) => {
            let from = if args[0] == "load" { format!(" from {}", args[3]) } else { String::new() };
            println!("matrix {}: {count} cases as {}{from}", args[0], args[2]);
            ExitCode::SUCCESS
        }
        Err(why) => {
            eprintln!("quorvel-stream-matrix: {why}");
            ExitCode::FAILURE
        }
    }
}
