// The Java binding against the built library: every golden vector through every form, bit for
// bit, the signalling NaNs of elements 0 and 1, the argument checks, and how the library was found.
// Run: java -cp quorvel.jar:jna.jar:. BindingTest <golden.txt> property|load|search <library file>
// (tests/support/generated/golden.txt, the one file of golden vectors every language reads; the
// shared input cases are read from input_cases.txt beside it)
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.FloatBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import quorvel.Quorvel;

public final class BindingTest {
    private static int failures;

    private static void fail(String message) {
        if (failures++ < 20) System.out.println("FAIL: " + message);
    }

    // Raw bits throughout: floatToIntBits would fold every NaN into one pattern.
    static int bits(float f) {
        return Float.floatToRawIntBits(f);
    }

    static boolean isNan(int b) {
        return (b & 0x7F800000) == 0x7F800000 && (b & 0x007FFFFF) != 0;
    }

    // Elements 0 and 1 are bit copies; from 2 on a NaN result is defined only as NaN.
    private static void expect(String what, int[] expected, float[] actual) {
        if (actual.length != expected.length) {
            fail(what + ": " + actual.length + " elements, want " + expected.length);
            return;
        }
        for (int i = 0; i < expected.length; ++i) {
            int a = bits(actual[i]), e = expected[i];
            if (a != e && !(i >= 2 && isNan(a) && isNan(e))) {
                fail(String.format("%s: element %d is 0x%08X, want 0x%08X", what, i, a, e));
                return;
            }
        }
    }

    private static void refused(String what, String mention, Runnable call) {
        try {
            call.run();
            fail(what + ": no IllegalArgumentException");
        } catch (IllegalArgumentException e) {
            if (!e.getMessage().contains(mention)) fail(what + ": message \"" + e.getMessage() + "\" lacks \"" + mention + "\"");
        } catch (RuntimeException e) {
            fail(what + ": " + e + " instead of IllegalArgumentException");
        }
    }

    // The vectors generators/golden.py writes; it changes only with its list of cases.
    private static final int KNOWN_VECTORS = 589;

    // One table of the plain-text data files (the format is described at the top of each file);
    // StreamTest reads the golden vectors through this reader too.
    static final class Table {
        int declared;
        List<String> fields;
        final List<String[]> records = new ArrayList<>();

        int field(String name) {
            int i = fields.indexOf(name);
            if (i < 0) throw new IllegalStateException("no field " + name);
            return i;
        }
    }

    static Map<String, Table> readTables(Path path) throws IOException {
        Map<String, Table> tables = new HashMap<>();
        List<String> lines = Files.readAllLines(path, StandardCharsets.UTF_8);
        Table current = null;
        String currentName = null;
        for (int i = 0; i < lines.size(); ++i) {
            String line = lines.get(i), where = path + ":" + (i + 1);
            if (line.isEmpty() || line.charAt(0) == '#') continue;
            String[] words = line.split(" ", -1);
            if (words[0].equals("table")) {
                complete(path, currentName, current);
                if (words.length != 3 || !words[2].matches("[0-9]+")) {
                    throw new IllegalStateException(where + ": not \"table <name> <records>\"");
                }
                if (i + 1 >= lines.size() || !lines.get(i + 1).startsWith("fields ")) {
                    throw new IllegalStateException(where + ": no fields line after the table line");
                }
                current = new Table();
                current.declared = Integer.parseInt(words[2]);
                current.fields = Arrays.asList(lines.get(++i).substring(7).split(" ", -1));
                currentName = words[1];
                if (tables.put(currentName, current) != null) throw new IllegalStateException(where + ": a second table " + currentName);
                continue;
            }
            if (current == null) throw new IllegalStateException(where + ": a record before the first table line");
            if (words.length != current.fields.size() || Arrays.asList(words).contains("")) {
                throw new IllegalStateException(where + ": " + words.length + " fields where the table has " + current.fields.size());
            }
            current.records.add(words);
        }
        complete(path, currentName, current);
        return tables;
    }

    private static void complete(Path path, String name, Table table) {
        if (table != null && table.records.size() != table.declared) {
            throw new IllegalStateException(path + ": table " + name + " declares " + table.declared
                    + " records but holds " + table.records.size());
        }
    }

    static int[] bits32(String list) {
        String[] words = list.split(",", -1);
        int[] result = new int[words.length];
        for (int i = 0; i < words.length; ++i) {
            if (!words[i].matches("[0-9A-F]{8}")) throw new IllegalStateException(words[i] + ": not 8 hex digits");
            result[i] = Integer.parseUnsignedInt(words[i], 16);
        }
        return result;
    }

    static boolean flag(String text) {
        if (!text.equals("0") && !text.equals("1")) throw new IllegalStateException(text + ": not a flag");
        return text.equals("1");
    }

    static float[] floats(int[] bits) {
        float[] result = new float[bits.length];
        for (int i = 0; i < bits.length; ++i) result[i] = Float.intBitsToFloat(bits[i]);
        return result;
    }

    private static FloatBuffer direct(int count) {
        return ByteBuffer.allocateDirect(4 * count).order(ByteOrder.nativeOrder()).asFloatBuffer();
    }

    private static float[] contents(FloatBuffer buffer, int from, int count) {
        float[] values = new float[count];
        for (int i = 0; i < count; ++i) values[i] = buffer.get(from + i);
        return values;
    }

    private static final int GUARD = 0x7FA5A5A5;

    // A direct buffer holding the series from position 1, with a guard cell on either side: the
    // call must stay within the remaining elements and leave position and limit as they were.
    private static FloatBuffer guarded(float[] series) {
        FloatBuffer buffer = direct(series.length + 2);
        buffer.put(0, Float.intBitsToFloat(GUARD)).put(series.length + 1, Float.intBitsToFloat(GUARD));
        for (int i = 0; i < series.length; ++i) buffer.put(1 + i, series[i]);
        buffer.position(1).limit(1 + series.length);
        return buffer;
    }

    private static void expectGuarded(String what, int[] expected, FloatBuffer buffer) {
        FloatBuffer whole = buffer.duplicate().clear();  // absolute reads stop at the limit
        expect(what, expected, contents(whole, 1, expected.length));
        if (bits(whole.get(0)) != GUARD || bits(whole.get(expected.length + 1)) != GUARD) fail(what + ": wrote outside the remaining elements");
        if (buffer.position() != 1 || buffer.limit() != 1 + expected.length) fail(what + ": position or limit moved");
    }

    private static void golden(Path path) throws IOException {
        Table t = readTables(path).get("golden");
        if (t == null) throw new IllegalStateException(path + ": no table golden");
        int seriesField = t.field("series"), periodField = t.field("period"), countField = t.field("count"),
                inPlaceField = t.field("in_place"), inputField = t.field("input"), expectedField = t.field("expected");
        int cases = 0, inPlaceCases = 0;
        for (String[] r : t.records) {
            int period = Integer.parseInt(r[periodField]), count = Integer.parseInt(r[countField]);
            boolean inPlace = flag(r[inPlaceField]);
            int[] inputBits = bits32(r[inputField]), expected = bits32(r[expectedField]);
            String what = r[seriesField] + ", period " + period + ", " + count + " elements" + (inPlace ? ", in place" : "");
            if (inputBits.length != count || expected.length != count) {
                throw new IllegalStateException(path + ": " + what + ": count, input and expected disagree");
            }
            float[] input = floats(inputBits);
            if (inPlace) {
                float[] series = input.clone();
                Quorvel.filterInPlace(series, period);
                expect(what + ", filterInPlace", expected, series);
                // The into-form given one array for both is the in-place filter too.
                series = input.clone();
                Quorvel.filter(series, period, series);
                expect(what + ", filter(series, period, series)", expected, series);
                FloatBuffer buffer = guarded(input);
                Quorvel.filter(buffer, period, buffer);
                expectGuarded(what + ", filter(buffer, period, buffer)", expected, buffer);
                // Two views of the same elements are the same memory: in place too.
                buffer = guarded(input);
                Quorvel.filter(buffer.asReadOnlyBuffer(), period, buffer);
                expectGuarded(what + ", filter(read-only view, period, buffer)", expected, buffer);
                ++inPlaceCases;
            } else {
                expect(what + ", filter(float[])", expected, Quorvel.filter(input, period));
                float[] output = new float[count];
                Arrays.fill(output, Float.intBitsToFloat(0x7FA5A5A5));
                Quorvel.filter(input, period, output);
                expect(what + ", filter(float[], period, output)", expected, output);
                FloatBuffer target = guarded(new float[count]);
                Quorvel.filter(guarded(input), period, target);
                expectGuarded(what + ", filter(FloatBuffer, period, FloatBuffer)", expected, target);
                // Widening each binary32 to binary64 is exact, so the double[] form sees the same series.
                double[] wide = new double[count];
                for (int i = 0; i < count; ++i) wide[i] = input[i];
                expect(what + ", filter(double[])", expected, Quorvel.filter(wide, period));
            }
            for (int i = 0; i < count; ++i) {
                if (bits(input[i]) != inputBits[i]) fail(what + ": the input array changed at element " + i);
            }
            ++cases;
        }
        // A record dropped on the way, or a file cut short or grown without this count, fails here.
        if (t.declared != KNOWN_VECTORS) fail(path + ": " + t.declared + " golden vectors declared, " + KNOWN_VECTORS + " known");
        if (cases != t.declared) fail(path + ": " + cases + " golden vectors run, " + t.declared + " declared");
        if (cases != KNOWN_VECTORS) fail(path + ": " + cases + " golden vectors run, " + KNOWN_VECTORS + " known");
        System.out.println("golden vectors: " + cases + " run (" + inPlaceCases + " in place), "
                + t.declared + " declared, " + KNOWN_VECTORS + " known");
    }

    // The cases generators/input_cases.py writes; they change only with its lists of cases.
    private static final int KNOWN_VALUE_CASES = 32, KNOWN_PERIOD_CASES = 10;

    // The shared input cases. Each value goes through filter(double[]) as element 0 of
    // { value, 1, 2 } (elements 0 and 1 are copied bit for bit); a double[] holds no missing
    // value, so those cases do not apply. Periods are ints: the in-range ones run, and an integer
    // beyond int, a fraction, an exponent or no period cannot be passed.
    private static void inputCases(Path path) throws IOException {
        Map<String, Table> tables = readTables(path);
        Table v = tables.get("values");
        int nameField = v.field("name"), valueField = v.field("value"), outcomeField = v.field("outcome"),
                bitsField = v.field("bits");
        int ran = 0, missing = 0;
        for (String[] r : v.records) {
            String what = "value case " + r[nameField];
            if (r[outcomeField].equals("missing")) {
                ++missing;
                continue;
            }
            double value = Double.longBitsToDouble(Long.parseUnsignedLong(r[valueField], 16));
            double[] series = {value, 1, 2};
            switch (r[outcomeField]) {
                case "accepted":
                    int got = bits(Quorvel.filter(series, 20)[0]), want = bits32(r[bitsField])[0];
                    if (got != want) fail(String.format("%s: %08X, want %08X", what, got, want));
                    break;
                case "range":
                    try {
                        Quorvel.filter(series, 20);
                        fail(what + ": no IllegalArgumentException");
                    } catch (IllegalArgumentException e) {
                        if (!e.getMessage().contains("series[0]")) fail(what + ": message \"" + e.getMessage() + "\"");
                    }
                    break;
                default:
                    throw new IllegalStateException(what + ": outcome " + r[outcomeField]);
            }
            ++ran;
        }
        if (v.declared != KNOWN_VALUE_CASES) fail(path + ": " + v.declared + " value cases declared, " + KNOWN_VALUE_CASES + " known");
        if (ran + missing != v.declared) fail(path + ": " + ran + " + " + missing + " value cases, " + v.declared + " declared");

        Table p = tables.get("periods");
        int pName = p.field("name"), integerField = p.field("integer"), pOutcome = p.field("outcome"),
                inputField = p.field("input"), expectedField = p.field("expected");
        int periodsRan = 0, notApplicable = 0;
        for (String[] r : p.records) {
            if (!r[pOutcome].equals("accepted")) {
                ++notApplicable;
                continue;
            }
            int period = Integer.parseInt(r[integerField]);
            expect("period case " + r[pName], bits32(r[expectedField]), Quorvel.filter(floats(bits32(r[inputField])), period));
            ++periodsRan;
        }
        if (p.declared != KNOWN_PERIOD_CASES) fail(path + ": " + p.declared + " period cases declared, " + KNOWN_PERIOD_CASES + " known");
        if (periodsRan + notApplicable != p.declared) fail(path + ": " + periodsRan + " + " + notApplicable + " period cases, " + p.declared + " declared");
        System.out.println("input cases: " + ran + " values (" + missing + " missing, not for double[]), "
                + periodsRan + " periods (" + notApplicable + " not for int)");
    }

    // Signalling NaNs in elements 0 and 1 come back signalling from every float[] form: neither
    // the JVM's float handling nor JNA's copies may quiet them. The fixture is checked first, so
    // that a JVM which quiets them on its own is told apart from the binding.
    private static void signallingNans() {
        int[] bits = {0x7F800001, 0xFF812345, 0x3F800000, 0x40000000};
        float[] series = floats(bits);
        for (int i = 0; i < 2; ++i) {
            if (bits(series[i]) != bits[i]) {
                fail(String.format("the JVM quiets signalling NaNs on its own: 0x%08X became 0x%08X", bits[i], bits(series[i])));
                return;
            }
        }
        float[] into = new float[4];
        Quorvel.filter(series, 20, into);
        float[] inPlace = series.clone();
        Quorvel.filterInPlace(inPlace, 20);
        FloatBuffer buffer = direct(4);
        for (int i = 0; i < 4; ++i) buffer.put(i, series[i]);
        FloatBuffer target = direct(4);
        Quorvel.filter(buffer, 20, target);
        Quorvel.filter(buffer, 20, buffer);
        float[][] results = {Quorvel.filter(series, 20), into, inPlace, contents(target, 0, 4), contents(buffer, 0, 4)};
        String[] forms = {"filter(float[])", "filter(float[], period, output)", "filterInPlace",
                "filter(FloatBuffer, period, FloatBuffer)", "filter(buffer, period, buffer)"};
        for (int f = 0; f < results.length; ++f) {
            for (int i = 0; i < 4; ++i) {
                int b = bits(results[f][i]);
                if (i < 2 ? b != bits[i] : !isNan(b)) {
                    fail(String.format("signalling NaNs, %s: element %d is 0x%08X", forms[f], i, b));
                }
            }
        }
    }

    private static void checks() {
        float[] four = {1, 2, 3, 4};
        refused("filter((float[]) null, p)", "series", () -> Quorvel.filter((float[]) null, 5));
        refused("filter((double[]) null, p)", "series", () -> Quorvel.filter((double[]) null, 5));
        refused("filter(null, p, output)", "series", () -> Quorvel.filter(null, 5, new float[4]));
        refused("filter(series, p, null)", "output", () -> Quorvel.filter(four, 5, null));
        refused("filterInPlace(null, p)", "series", () -> Quorvel.filterInPlace(null, 5));
        refused("a shorter output", "output has 3 elements, series 4", () -> Quorvel.filter(four, 5, new float[3]));
        refused("a longer output", "output has 5 elements, series 4", () -> Quorvel.filter(four, 5, new float[5]));
        refused("Quorvel.load(null)", "library", () -> Quorvel.load(null));

        // Buffers: direct ones in native order, as many remaining, an output that can be written,
        // and no overlap but the complete one.
        FloatBuffer eight = direct(8);
        ByteOrder foreign = ByteOrder.nativeOrder() == ByteOrder.LITTLE_ENDIAN ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN;
        refused("a null input buffer", "input is null", () -> Quorvel.filter(null, 5, direct(4)));
        refused("a null output buffer", "output is null", () -> Quorvel.filter(direct(4), 5, null));
        refused("a heap buffer", "input is not a direct buffer", () -> Quorvel.filter(FloatBuffer.wrap(four), 5, direct(4)));
        refused("a buffer in the other byte order", "output is " + foreign,
                () -> Quorvel.filter(direct(4), 5, ByteBuffer.allocateDirect(16).order(foreign).asFloatBuffer()));
        refused("a read-only output", "output is read-only", () -> Quorvel.filter(direct(4), 5, direct(4).asReadOnlyBuffer()));
        refused("fewer remaining in the output", "output has 3 elements remaining, input 4",
                () -> Quorvel.filter(direct(4), 5, direct(3)));
        refused("overlapping views", "overlap",
                () -> Quorvel.filter(eight.duplicate().limit(4), 5, eight.duplicate().position(2).limit(6)));
        // Adjacent views do not overlap; a read-only input is fine.
        Quorvel.filter(eight.duplicate().limit(4).asReadOnlyBuffer(), 5, eight.duplicate().position(4));
        Quorvel.filter(direct(0), 5, direct(0));

        // The double[] form rounds once, to nearest with ties to even: just below the largest binary32
        // plus half its last place rounds down to it, from there on to an infinity, which is refused.
        double beyond = 0x1p128 - 0x1p103;
        refused("a finite double that rounds to +inf", "series[2] = " + beyond,
                () -> Quorvel.filter(new double[] {1, 2, beyond, 4}, 5));
        refused("a finite double that rounds to -inf", "series[1] = " + -Double.MAX_VALUE,
                () -> Quorvel.filter(new double[] {1, -Double.MAX_VALUE}, 5));
        float[] edge = Quorvel.filter(new double[] {Math.nextDown(beyond), -Math.nextDown(beyond), 1, 2}, 5);
        if (edge[0] != Float.MAX_VALUE || edge[1] != -Float.MAX_VALUE) fail("just below the rounding edge: not ±Float.MAX_VALUE");
        float[] special = Quorvel.filter(new double[] {Double.NaN, Double.NEGATIVE_INFINITY, 1, 2}, 5);
        if (!Float.isNaN(special[0]) || special[1] != Float.NEGATIVE_INFINITY || !Float.isNaN(special[2])) {
            fail("NaN and -inf in the double[] form: want NaN, -inf, NaN, ...");
        }
        // Ties to even at the first bit below binary32's precision: 1 + 2^-24 rounds to 1.
        float[] tie = Quorvel.filter(new double[] {1 + 0x1p-24, 1 + 0x1.8p-23}, 5);
        if (bits(tie[0]) != 0x3F800000 || bits(tie[1]) != 0x3F800002) fail("double[] rounding: not to nearest, ties to even");

        // Empty series and series of one or two elements: nothing, or only the copies.
        if (Quorvel.filter(new float[0], 20).length != 0 || Quorvel.filter(new double[0], 20).length != 0) fail("empty series");
        Quorvel.filterInPlace(new float[0], 20);
        Quorvel.filter(new float[0], 20, new float[0]);
        float[] one = Quorvel.filter(new float[] {-0.0f}, 20);
        if (one.length != 1 || bits(one[0]) != 0x80000000) fail("one element: want -0 back");
        System.out.println("signalling NaNs and argument checks: done");
    }

    // The library must be the one this run asked for: the property's or load(Path)'s file, or the
    // one the system's search found by name.
    private static void loaded(String how, Path expected) throws IOException {
        switch (how) {
            case "property":
                if (!expected.toString().equals(System.getProperty(Quorvel.LIBRARY_PROPERTY))) fail("quorvel.library is not set to " + expected);
                break;
            case "load":
                Quorvel.load(expected);
                break;
            case "search":
                if (System.getProperty(Quorvel.LIBRARY_PROPERTY) != null) fail("quorvel.library is set in a search run");
                break;
            default:
                throw new IllegalArgumentException("not property, load or search: " + how);
        }
        File file = Quorvel.library();
        // The system's loader reports the bare name it resolved; JNA's own search and a named file the path.
        boolean same = file != null && (file.isAbsolute()
                ? Files.isSameFile(file.toPath(), expected)
                : how.equals("search") && file.getName().equals(expected.getFileName().toString()));
        if (!same) fail(how + ": the library in use is " + file + ", not " + expected);
        System.out.println("library, by " + how + ": " + file);

        // A file that is not there is refused before anything is loaded, naming it.
        Path missing = expected.resolveSibling("no-such-libQuorvel.so");
        try {
            Quorvel.load(missing);
            fail("Quorvel.load of a missing file: no UnsatisfiedLinkError");
        } catch (UnsatisfiedLinkError e) {
            if (!e.getMessage().contains(missing.toString())) fail("Quorvel.load of a missing file: message \"" + e.getMessage() + "\"");
        }
        if (!file.equals(Quorvel.library())) fail("a failed load replaced the library in use");
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 3) {
            System.out.println("usage: BindingTest <golden.txt> property|load|search <library file>");
            System.exit(2);
        }
        loaded(args[1], Paths.get(args[2]));
        golden(Paths.get(args[0]));
        inputCases(Paths.get(args[0]).toAbsolutePath().resolveSibling("input_cases.txt"));
        signallingNans();
        checks();
        System.out.println(failures == 0 ? "binding: ok" : "binding: " + failures + " failures");
        System.exit(failures == 0 ? 0 : 1);
    }
}
