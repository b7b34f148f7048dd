fn main() -> Result<(), quorvel::Error> {
    let prices = [100.0f32, 101.5, 101.0, 102.25, 103.0, 102.5];
    let smooth = quorvel::filter(&prices, 20)?; // a new Vec<f32>; prices is unchanged
    for x in &smooth {
        println!("{x}"); // the shortest text that reads back as the same f32
    }
    Ok(())
}
