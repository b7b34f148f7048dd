//! What the crate shares with the rest of the repository stays the same as it.

use std::fs;
use std::path::Path;

fn read(relative: &str) -> String {
    let path = Path::new(env!("CARGO_MANIFEST_DIR")).join(relative);
    fs::read_to_string(&path).unwrap_or_else(|e| panic!("{}: {e}", path.display()))
}

// The version is set once, in the project() line; Cargo.toml has to repeat it.
#[test]
fn version_is_the_projects() {
    let cmake = read("../../CMakeLists.txt");
    let project = cmake
        .lines()
        .find_map(|line| line.strip_prefix("project(Quorvel VERSION "))
        .expect("CMakeLists.txt has no project(Quorvel VERSION ...) line");
    let version = project.split_whitespace().next().unwrap();
    assert_eq!(env!("CARGO_PKG_VERSION"), version, "Cargo.toml's version is not the project()'s");
}

// The README shows the examples that `cargo run --example smooth` and `--example live` run, in
// that order.
#[test]
fn readme_examples_are_the_examples() {
    let readme = read("README.md");
    for (n, example) in [(1, "examples/smooth.rs"), (2, "examples/live.rs")] {
        let block = readme
            .split("```rust\n")
            .nth(n)
            .and_then(|rest| rest.split("```\n").next())
            .unwrap_or_else(|| panic!("README.md has no rust block {n}"));
        assert_eq!(block, read(example), "README.md's rust block {n} is not {example}");
    }
}
