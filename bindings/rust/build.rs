//! Links libQuorvel and libQuorvelStream as built by the project's CMake (or installed from its
//! packages), so that Rust runs the artefacts every other host runs and their tests check: found
//! in the folder that QUORVEL_LIB_DIR names, else through pkg-config's quorvel.pc and
//! quorvel-stream.pc.

use std::env;
use std::path::PathBuf;
use std::process::Command;

fn main() {
    println!("cargo:rerun-if-changed=build.rs");
    for variable in ["QUORVEL_LIB_DIR", "PKG_CONFIG", "PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR"] {
        println!("cargo:rerun-if-env-changed={variable}");
    }
    let (dirs, libs) = match env::var_os("QUORVEL_LIB_DIR") {
        Some(dir) => (vec![checked_dir(PathBuf::from(dir))], LIBRARIES.map(String::from).to_vec()),
        None => {
            let (mut dirs, mut libs) = pkg_config("quorvel");
            let (stream_dirs, stream_libs) = pkg_config("quorvel-stream");
            // Both .pc files usually name one folder: pass each folder and library once.
            for dir in stream_dirs {
                if !dirs.contains(&dir) {
                    dirs.push(dir);
                }
            }
            for lib in stream_libs {
                if !libs.contains(&lib) {
                    libs.push(lib);
                }
            }
            (dirs, libs)
        }
    };
    // An rpath lets this crate's own tests and examples load the library they were linked with;
    // cargo passes it to no other crate's programs.
    let rpath = env::var("CARGO_CFG_TARGET_OS").is_ok_and(|os| os != "windows");
    for dir in &dirs {
        println!("cargo:rustc-link-search=native={}", dir.display());
        if rpath {
            println!("cargo:rustc-link-arg=-Wl,-rpath,{}", dir.display());
        }
    }
    for lib in &libs {
        println!("cargo:rustc-link-lib=dylib={lib}");
    }
}

/// The libraries the crate calls: the filter, and the stream library beside it.
const LIBRARIES: [&str; 2] = ["Quorvel", "QuorvelStream"];

fn checked_dir(dir: PathBuf) -> PathBuf {
    if env::var("CARGO_CFG_TARGET_OS").as_deref() == Ok("linux") {
        for lib in LIBRARIES {
            if !dir.join(format!("lib{lib}.so")).is_file() {
                fail(&format!("QUORVEL_LIB_DIR is {}, which holds no lib{lib}.so", dir.display()));
            }
        }
    }
    dir
}

/// The folders (-L) and libraries (-l) of `pkg-config --libs`, which leaves the system's own
/// folders out.
fn pkg_config(module: &str) -> (Vec<PathBuf>, Vec<String>) {
    let program = env::var("PKG_CONFIG").unwrap_or_else(|_| "pkg-config".to_string());
    let output = match Command::new(&program).args(["--libs", module]).output() {
        Ok(output) => output,
        Err(error) => fail(&format!("{program} could not be run ({error})")),
    };
    if !output.status.success() {
        fail(String::from_utf8_lossy(&output.stderr).trim());
    }
    let mut dirs = Vec::new();
    let mut libs = Vec::new();
    for flag in String::from_utf8_lossy(&output.stdout).split_whitespace() {
        if let Some(dir) = flag.strip_prefix("-L") {
            dirs.push(PathBuf::from(dir));
        } else if let Some(lib) = flag.strip_prefix("-l") {
            libs.push(lib.to_string());
        } else {
            println!("cargo:warning={program} --libs {module}: {flag} is not passed on");
        }
    }
    (dirs, libs)
}

fn fail(why: &str) -> ! {
    eprintln!(
        "quorvel: libQuorvel or libQuorvelStream was not found: {why}.\n\
         Install them (the libquorvel-dev package, or `cmake --install` of a build, with \
         PKG_CONFIG_PATH naming its lib/pkgconfig), or set QUORVEL_LIB_DIR to the folder that \
         holds libQuorvel.so and libQuorvelStream.so (build/linux/bin of a CMake build)."
    );
    std::process::exit(1);
}
