import quorvel.QuorvelStream;

public class LiveExample {
    public static void main(String[] args) {
        QuorvelStream stream = new QuorvelStream(20);
        for (float value : stream.push(new float[] {100.0f, 101.5f, 101.0f})) System.out.println(value);
        System.out.println(stream.peek(102.25f));  // the bar still forming: the stream is unchanged
        stream.push(102.0f);                         // it closes at 102 ...
        stream.amend(102.25f);                       // ... corrected to 102.25: what peek showed
        byte[] image = stream.save();                // 48 bytes, to keep or to go on elsewhere
        QuorvelStream resumed = QuorvelStream.load(image);
        for (float value : resumed.push(new float[] {103.0f, 102.5f})) System.out.println(value);
    }
}
