// QuorvelStream against the built stream library: the golden vectors pushed in parts of random
// sizes through every push form, peek and amend at every step, images saved and loaded mid-series
// (their layout checked field by field, the CRC-32 by java.util.zip), copies, and every image the
// library must refuse. The expected bits are the model's golden vectors, never the library's.
// Run: java -cp quorvel.jar:jna.jar:tests.jar StreamTest <golden.txt> property|load <library file>
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;
import java.util.zip.CRC32;
import quorvel.QuorvelStream;
import quorvel.QuorvelStreamException;

public final class StreamTest {
    private static int failures;

    private static void fail(String message) {
        if (failures++ < 20) System.out.println("FAIL: " + message);
    }

    private static final class Vector {
        String name;
        int period;
        float[] input;
        int[] expected;
    }

    // The separate-array vectors: a stream's bits are those of separate arrays, never in place.
    private static List<Vector> vectors(Path path) throws IOException {
        BindingTest.Table t = BindingTest.readTables(path).get("golden");
        if (t == null) throw new IllegalStateException(path + ": no table golden");
        List<Vector> vectors = new ArrayList<>();
        int inPlace = 0;
        for (String[] r : t.records) {
            if (BindingTest.flag(r[t.field("in_place")])) {
                ++inPlace;
                continue;
            }
            Vector v = new Vector();
            v.period = Integer.parseInt(r[t.field("period")]);
            v.name = r[t.field("series")] + ", period " + v.period;
            v.input = BindingTest.floats(BindingTest.bits32(r[t.field("input")]));
            v.expected = BindingTest.bits32(r[t.field("expected")]);
            if (v.input.length != Integer.parseInt(r[t.field("count")]) || v.expected.length != v.input.length) {
                throw new IllegalStateException(path + ": " + v.name + ": count, input and expected disagree");
            }
            vectors.add(v);
        }
        if (t.declared != 589 || vectors.size() != 573 || inPlace != 16) {
            fail(path + ": " + t.declared + " declared, " + vectors.size() + " separate, " + inPlace + " in place; 589, 573 and 16 known");
        }
        return vectors;
    }

    // Elements 0 and 1 are bit copies; from 2 on a NaN result is defined only as NaN.
    private static boolean same(Vector v, int i, float got) {
        int a = BindingTest.bits(got), e = v.expected[i];
        return a == e || (i >= 2 && BindingTest.isNan(a) && BindingTest.isNan(e));
    }

    private static void expect(String what, Vector v, float[] got) {
        if (got.length != v.expected.length) {
            fail(what + ", " + v.name + ": " + got.length + " elements");
            return;
        }
        for (int i = 0; i < got.length; ++i) {
            if (!same(v, i, got[i])) {
                fail(String.format("%s, %s: element %d is 0x%08X, want 0x%08X", what, v.name, i, BindingTest.bits(got[i]), v.expected[i]));
                return;
            }
        }
    }

    // A push size: 0 and 1 as often as any other, so that each vector meets them many times.
    private static int size(SplittableRandom random, int left) {
        switch (random.nextInt(4)) {
            case 0: return 0;
            case 1: return Math.min(1, left);
            default: return random.nextInt(left + 1);
        }
    }

    private static void splits(List<Vector> vectors) {
        SplittableRandom random = new SplittableRandom(0x5EED0001L);
        int zeros = 0, ones = 0;
        for (Vector v : vectors) {
            for (int round = 0; round < 4; ++round) {
                QuorvelStream stream = new QuorvelStream(v.period);
                float[] got = new float[v.input.length];
                int at = 0;
                while (at < v.input.length || random.nextInt(8) == 0) {
                    int n = size(random, v.input.length - at);
                    zeros += n == 0 ? 1 : 0;
                    ones += n == 1 ? 1 : 0;
                    float[] part = Arrays.copyOfRange(v.input, at, at + n);
                    switch (random.nextInt(4)) {
                        case 0:
                            System.arraycopy(stream.push(part), 0, got, at, n);
                            break;
                        case 1:
                            float[] out = new float[n];
                            Arrays.fill(out, Float.NaN);
                            stream.push(part, out);
                            System.arraycopy(out, 0, got, at, n);
                            break;
                        case 2:
                            stream.push(part, part);  // in place, with the bits of separate arrays
                            System.arraycopy(part, 0, got, at, n);
                            break;
                        default:
                            for (int i = 0; i < n; ++i) got[at + i] = stream.push(part[i]);
                    }
                    at += n;
                }
                expect("split pushes", v, got);
                if (stream.count() != v.input.length || stream.period() != v.period) {
                    fail(v.name + ": count " + stream.count() + ", period " + stream.period());
                }
            }
        }
        if (zeros < 1000 || ones < 1000) fail("split pushes: only " + zeros + " of 0 and " + ones + " of 1 element");
        System.out.println("split pushes: " + vectors.size() + " vectors, 4 splits each, " + zeros + " empty and " + ones + " single pushes");
    }

    // peek(x) is what pushing x would give and changes nothing; amend(x) after pushing a wrong
    // value (a NaN, which would poison every later output if it stayed) gives x's output.
    private static void peekAndAmend(List<Vector> vectors) {
        for (Vector v : vectors) {
            QuorvelStream stream = new QuorvelStream(v.period);
            for (int i = 0; i < v.input.length; ++i) {
                byte[] before = stream.save();
                float peeked = stream.peek(v.input[i]);
                if (!Arrays.equals(stream.save(), before)) fail(v.name + ": peek at " + i + " changed the stream");
                stream.push(Float.NaN);
                float amended = stream.amend(v.input[i]);
                if (!same(v, i, peeked)) fail(v.name + ": peek at " + i);
                if (!same(v, i, amended)) fail(v.name + ": amend at " + i);
            }
            QuorvelStream fed = new QuorvelStream(v.period);
            fed.push(v.input);
            if (!Arrays.equals(fed.save(), stream.save())) fail(v.name + ": the amended state is not the pushed one");
        }
        QuorvelStream empty = new QuorvelStream(20);
        byte[] before = empty.save();
        refused("amend before any push", QuorvelStreamException.EMPTY, "nothing to amend: no value was pushed yet", () -> empty.amend(1));
        if (!Arrays.equals(empty.save(), before)) fail("a refused amend changed the stream");
        System.out.println("peek and amend: every step of " + vectors.size() + " vectors");
    }

    // The image after n values: the magic, version 1, reserved 0, the period, n, the last two
    // inputs, the last three outputs (0 where none was seen) and the CRC-32 of bytes 0 to 43. It
    // loads to a stream that continues with the golden bits, as does a copy taken there.
    private static void images(List<Vector> vectors) {
        SplittableRandom random = new SplittableRandom(0x5EED0002L);
        for (Vector v : vectors) {
            int n = random.nextInt(v.input.length + 1);
            QuorvelStream stream = new QuorvelStream(v.period);
            float[] head = stream.push(Arrays.copyOfRange(v.input, 0, n));
            byte[] image = stream.save();
            ByteBuffer fields = ByteBuffer.wrap(image).order(ByteOrder.LITTLE_ENDIAN);
            String what = v.name + " after " + n;
            if (!new String(image, 0, 8, StandardCharsets.US_ASCII).equals("QVSTREAM")) fail(what + ": magic");
            if (fields.getShort(8) != 1 || fields.getShort(10) != 0) fail(what + ": version or reserved");
            if (fields.getInt(12) != v.period || fields.getLong(16) != n) fail(what + ": period or count");
            for (int back = 1; back <= 2; ++back) {
                int want = n >= back ? BindingTest.bits(v.input[n - back]) : 0;
                if (fields.getInt(24 + 4 * (back - 1)) != want) fail(what + ": input " + back + " back");
            }
            for (int back = 1; back <= 3; ++back) {
                float have = fields.getFloat(32 + 4 * (back - 1));
                if (n >= back ? !same(v, n - back, have) : BindingTest.bits(have) != 0) fail(what + ": output " + back + " back");
            }
            CRC32 crc = new CRC32();
            crc.update(image, 0, 44);
            if ((fields.getInt(44) & 0xFFFFFFFFL) != crc.getValue()) fail(what + ": CRC-32");

            QuorvelStream loaded = QuorvelStream.load(image);
            if (!Arrays.equals(loaded.save(), image)) fail(what + ": a loaded image saves to other bytes");
            QuorvelStream copy = stream.copy();
            stream.push(new float[] {Float.NaN, 1e30f});  // the original goes on; neither copy may see it
            for (QuorvelStream s : new QuorvelStream[] {loaded, copy}) {
                float[] got = Arrays.copyOf(head, v.input.length);
                System.arraycopy(s.push(Arrays.copyOfRange(v.input, n, v.input.length)), 0, got, n, v.input.length - n);
                expect(s == loaded ? "loaded" : "copy", v, got);
            }
        }
        System.out.println("images: " + vectors.size() + " saved mid-series, loaded and copied");
    }

    private static void refused(String what, int code, String message, Runnable call) {
        try {
            call.run();
            fail(what + ": no QuorvelStreamException");
        } catch (QuorvelStreamException e) {
            if (e.code() != code) fail(what + ": code " + e.code() + ", want " + code);
            if (message != null && !message.equals(e.getMessage())) fail(what + ": message \"" + e.getMessage() + "\"");
        }
    }

    // Every truncation, a byte beyond the end and every single flipped bit are refused, each
    // region with its result and the library's sentence.
    private static void damaged() {
        QuorvelStream stream = new QuorvelStream(20);
        stream.push(new float[] {100.0f, 101.5f, 101.0f, 102.25f});
        byte[] image = stream.save();
        String truncated = "the state image is truncated: a stream state image is 48 bytes";
        for (int n = 0; n < QuorvelStream.IMAGE_SIZE; ++n) {
            byte[] shorter = Arrays.copyOf(image, n);
            refused(n + " bytes", QuorvelStreamException.TRUNCATED, truncated, () -> QuorvelStream.load(shorter));
        }
        refused("49 bytes", QuorvelStreamException.EXTENDED,
                "the state image has bytes beyond its end: a stream state image is 48 bytes",
                () -> QuorvelStream.load(Arrays.copyOf(image, 49)));
        for (int bit = 0; bit < 8 * QuorvelStream.IMAGE_SIZE; ++bit) {
            byte[] flipped = image.clone();
            flipped[bit / 8] ^= (byte) (1 << (bit % 8));
            int at = bit / 8;
            // Version 1 with bit 0 flipped is 0, a damaged image; any other version bit makes it newer.
            int code = at < 8 ? QuorvelStreamException.FOREIGN
                    : at < 10 && bit != 64 ? QuorvelStreamException.NEWER : QuorvelStreamException.DAMAGED;
            refused("bit " + bit + " flipped", code, null, () -> QuorvelStream.load(flipped));
        }
        refused("a foreign image", QuorvelStreamException.FOREIGN,
                "not a Quorvel stream state image (its first bytes are not \"QVSTREAM\")",
                () -> QuorvelStream.load(new byte[QuorvelStream.IMAGE_SIZE]));
        byte[] damaged = image.clone();
        damaged[30] ^= 1;
        refused("a damaged image", QuorvelStreamException.DAMAGED,
                "the state image is damaged: its checksum or its fields do not hold", () -> QuorvelStream.load(damaged));
        byte[] newer = image.clone();
        newer[9] = 1;
        refused("a newer image", QuorvelStreamException.NEWER,
                "the state image has a newer layout version than this library reads (1)", () -> QuorvelStream.load(newer));
        // Bad arrays are the binding's to refuse, and leave the stream as it was.
        byte[] before = stream.save();
        argument("load(null)", "image is null", () -> QuorvelStream.load(null));
        argument("push(null)", "input is null", () -> stream.push(null));
        argument("push(input, null)", "output is null", () -> stream.push(new float[2], null));
        argument("a shorter output", "output has 1 elements, input 2", () -> stream.push(new float[2], new float[1]));
        if (!Arrays.equals(stream.save(), before)) fail("a refused push changed the stream");
        System.out.println("refused images and arguments: done");
    }

    private static void argument(String what, String message, Runnable call) {
        try {
            call.run();
            fail(what + ": no IllegalArgumentException");
        } catch (IllegalArgumentException e) {
            if (!e.getMessage().equals(message)) fail(what + ": message \"" + e.getMessage() + "\"");
        }
    }

    // The library in use is the one this run asked for, by the property or by loadLibrary.
    private static void loaded(String how, Path expected) throws IOException {
        if (how.equals("load")) {
            QuorvelStream.loadLibrary(expected);
        } else if (!how.equals("property") || !expected.toString().equals(System.getProperty(QuorvelStream.LIBRARY_PROPERTY))) {
            throw new IllegalArgumentException("not load, or property with quorvel.stream.library set: " + how);
        }
        File file = QuorvelStream.library();
        if (file == null || !Files.isSameFile(file.toPath(), expected)) fail(how + ": the library in use is " + file + ", not " + expected);
        System.out.println("stream library, by " + how + ": " + file);
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 3) {
            System.out.println("usage: StreamTest <golden.txt> property|load <library file>");
            System.exit(2);
        }
        loaded(args[1], Paths.get(args[2]));
        List<Vector> vectors = vectors(Paths.get(args[0]));
        splits(vectors);
        peekAndAmend(vectors);
        images(vectors);
        damaged();
        System.out.println(failures == 0 ? "stream: ok" : "stream: " + failures + " failures");
        System.exit(failures == 0 ? 0 : 1);
    }
}
