fn main() -> Result<(), quorvel::StreamError> {
    let mut stream = quorvel::Stream::new(20);
    println!("{:?}", stream.push(&[100.0, 101.5, 101.0, 102.25])); // the bars so far
    println!("{}", stream.peek(103.0)); // the bar still forming; the stream is unchanged
    stream.push_one(104.0); // it closes at 104...
    println!("{}", stream.amend(103.0)?); // ...and is corrected to 103 after its close
    let image: [u8; 48] = stream.save(); // to keep, or to go on in another process
    let mut resumed = quorvel::Stream::load(&image)?;
    println!("{} after {} values", resumed.push_one(102.5), resumed.count());
    Ok(())
}
