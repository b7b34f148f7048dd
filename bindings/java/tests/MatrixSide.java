// The Java side of the stream interchange matrix (docs/stream-interchange.md): every case of
// <work>/cases saved or loaded through the jar's QuorvelStream, in pieces of other sizes than the
// C side's, through each of its push forms. Run with the stream library named by its property:
//   java -Dquorvel.stream.library=<libQuorvelStream.so.1> -cp quorvel.jar:jna.jar:tests.jar \
//        MatrixSide save <work> <name> | load <work> <name> <saver>
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.SplittableRandom;
import quorvel.QuorvelStream;

public final class MatrixSide {
    private static final class Case {
        int period;
        int prefix = -1;
        float[] input;
    }

    private static Case read(Path path) throws IOException {
        Case c = new Case();
        for (String line : Files.readAllLines(path, StandardCharsets.US_ASCII)) {
            if (line.startsWith("#")) continue;
            int space = line.indexOf(' ');
            String key = space < 0 ? line : line.substring(0, space);
            String value = space < 0 ? "" : line.substring(space + 1);
            if (key.equals("period")) c.period = Integer.parseInt(value);
            else if (key.equals("prefix")) c.prefix = Integer.parseInt(value);
            else if (key.equals("input")) {
                String[] words = value.split(",");
                c.input = new float[words.length];
                for (int i = 0; i < words.length; i++) {
                    c.input[i] = Float.intBitsToFloat(Integer.parseUnsignedInt(words[i], 16));
                }
            }
        }
        if (c.input == null || c.prefix < 0 || c.prefix > c.input.length) {
            throw new IOException(path + ": not a case file");
        }
        return c;
    }

    // input[from .. to-1] in pieces of 0 to 4 values and now and then long ones, through each
    // push form: one value, into a new array, into a given one, and in place.
    private static void push(QuorvelStream stream, float[] input, int from, int to, float[] output,
                             SplittableRandom random) {
        while (from < to) {
            int size = Math.min(to - from, random.nextInt(8) == 0 ? random.nextInt(700) : random.nextInt(5));
            int form = random.nextInt(3);
            if (size == 1 && form == 0) {
                output[from] = stream.push(input[from]);
            } else {
                float[] piece = new float[size];
                System.arraycopy(input, from, piece, 0, size);
                float[] got;
                if (form == 0) {
                    got = stream.push(piece);
                } else if (form == 1) {
                    got = new float[size];
                    stream.push(piece, got);
                } else {
                    stream.push(piece, piece);
                    got = piece;
                }
                System.arraycopy(got, 0, output, from, size);
            }
            from += size;
        }
    }

    private static void write(Path path, float[] output, int from) throws IOException {
        StringBuilder line = new StringBuilder("outputs");
        for (int i = from; i < output.length; i++) {
            line.append(i == from ? ' ' : ',').append(String.format("%08X", Float.floatToRawIntBits(output[i])));
        }
        Files.write(path, (line + "\n").getBytes(StandardCharsets.US_ASCII));
    }

    public static void main(String[] args) throws IOException {
        boolean save = args.length == 3 && args[0].equals("save");
        boolean load = args.length == 4 && args[0].equals("load");
        if (!save && !load) {
            System.err.println("usage: MatrixSide save <work> <name> | load <work> <name> <saver>");
            System.exit(2);
        }
        Path work = Paths.get(args[1]);
        String name = args[2];
        List<String> cases = new ArrayList<>();
        for (String line : Files.readAllLines(work.resolve("cases").resolve("index.txt"))) {
            if (!line.isEmpty()) cases.add(line);
        }
        for (String id : cases) {
            Case c = read(work.resolve("cases").resolve(id + ".txt"));
            float[] output = new float[c.input.length];
            SplittableRandom random = new SplittableRandom(c.period * 131L + c.prefix);
            if (save) {
                QuorvelStream stream = new QuorvelStream(c.period);
                push(stream, c.input, 0, c.prefix, output, random);
                Files.write(work.resolve("saved").resolve(name).resolve(id + ".image"), stream.save());
                push(stream, c.input, c.prefix, c.input.length, output, random);
                write(work.resolve("saved").resolve(name).resolve(id + ".out"), output, 0);
            } else {
                // A refused image throws QuorvelStreamException, with the library's sentence.
                byte[] image = Files.readAllBytes(work.resolve("saved").resolve(args[3]).resolve(id + ".image"));
                QuorvelStream stream = QuorvelStream.load(image);
                push(stream, c.input, c.prefix, c.input.length, output, random);
                write(work.resolve("loaded").resolve(name).resolve(args[3]).resolve(id + ".out"), output, c.prefix);
            }
        }
        System.out.println("matrix " + args[0] + ": " + cases.size() + " cases as " + name
                           + (load ? " from " + args[3] : "") + ", " + QuorvelStream.library());
    }
}
