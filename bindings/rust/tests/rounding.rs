//! filter_f64 rounds each binary64 element once to the nearest binary32, ties to even, and refuses
//! a finite element that rounds to an infinity. Elements 0 and 1 of the output are the library's
//! bit copies of its input, so a one-element series shows the conversion itself.

use quorvel::Error;

/// 1 + 2^-24, halfway between 1 and the binary32 above it.
const TIE: f64 = 1.0 + 1.0 / 16_777_216.0;

/// 2^-150, half the least binary32 subnormal.
const SUBNORMAL_HALF: f64 = 7.006_492_321_624_085_354_618_647_916_449_580_656_4e-46;

/// (value, the binary32 bits of its one rounding), worked out by hand: each sits at or next to a
/// halfway point, where a second rounding (through text, or toward zero) goes the other way.
const FIXTURES: [(f64, u32); 7] = [
    (TIE, 0x3F80_0000),                                   // a tie: to even
    (TIE + f64::EPSILON, 0x3F80_0001),                    // one binary64 step above: up
    (TIE - f64::EPSILON, 0x3F80_0000),                    // one step below: down
    (-(TIE + f64::EPSILON), 0xBF80_0001),                 // the sign apart
    (3.0 * SUBNORMAL_HALF, 0x0000_0002),                  // 1.5 least subnormals: to even
    (SUBNORMAL_HALF * (1.0 + f64::EPSILON), 0x0000_0001), // a step above half the least: up
    (3.402_823_567_797_336_2e38, 0x7F7F_FFFF),            // the binary64 below MAX + half an ulp
];

fn one_rounding(value: f64) -> u32 {
    quorvel::filter_f64(&[value], 20).unwrap()[0].to_bits()
}

#[test]
fn rounds_once_to_nearest_even() {
    assert_eq!(SUBNORMAL_HALF, 2f64.powi(-150));
    assert_eq!(FIXTURES[6].0.to_bits() + 1, (f64::from(f32::MAX) + 2f64.powi(103)).to_bits());
    for (value, bits) in FIXTURES {
        let got = one_rounding(value);
        assert_eq!(got, bits, "{value:e}: {got:08X}, expected {bits:08X}");
    }
}

// The fixtures tell one rounding from the plausible others: each of these differs on at least one.
#[test]
fn fixtures_catch_a_second_rounding() {
    let shortest_text = |x: f64| format!("{x:e}").parse::<f32>().unwrap().to_bits();
    let nine_digits = |x: f64| format!("{x:.8e}").parse::<f32>().unwrap().to_bits();
    let toward_zero = |x: f64| {
        let nearest = x as f32;
        let bits = nearest.to_bits();
        if f64::from(nearest).abs() > x.abs() {
            bits - 1
        } else {
            bits
        }
    };
    let wrong: [(&str, &dyn Fn(f64) -> u32); 3] = [
        ("shortest text", &shortest_text),
        ("nine digits", &nine_digits),
        ("toward zero", &toward_zero),
    ];
    for (name, variant) in wrong {
        assert!(
            FIXTURES.iter().any(|&(x, bits)| variant(x) != bits),
            "no fixture tells {name} apart"
        );
    }
}

// A finite value beyond binary32 is refused, with the first such index; MAX + half an ulp is the
// least magnitude that rounds up to an infinity (MAX's last bit is odd, so the tie goes up).
#[test]
fn refuses_finite_values_beyond_binary32() {
    let beyond = f64::from(f32::MAX) + 2f64.powi(103);
    for (series, index, value) in [
        (vec![1.0, 2.0, beyond, 3.0, -beyond], 2, beyond),
        (vec![-beyond], 0, -beyond),
        (vec![0.5, 1.0, 1.5, f64::MAX], 3, f64::MAX),
    ] {
        assert_eq!(quorvel::filter_f64(&series, 20), Err(Error::Overflow { index, value }));
    }
}

// NaN and the infinities are data, not errors: they pass as the library defines them.
#[test]
fn nan_and_infinities_pass() {
    let got = quorvel::filter_f64(&[f64::INFINITY, f64::NEG_INFINITY, 1.0, f64::NAN], 20).unwrap();
    assert_eq!(got[0], f32::INFINITY);
    assert_eq!(got[1], f32::NEG_INFINITY);
    assert!(got[3].is_nan(), "{got:?}");
}
