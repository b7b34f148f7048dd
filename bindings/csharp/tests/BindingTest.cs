// The C# binding under Mono against the built library: every golden vector, through every
// overload, bit for bit, the shared input cases, and the argument checks; then the stream
// binding: the golden vectors pushed in pieces with peeks, amends and image round trips between
// them, the refused images, and the bank against the batch filter. Run:
// mono BindingTest.exe <golden.txt> (tests/support/generated/golden.txt, the one file of golden
// vectors every language reads; input_cases.txt is read from beside it)
using System;
using System.Collections.Generic;
using System.IO;
using Quorvel;

static class BindingTest
{
    static int failures;

    static void Fail(string message)
    {
        if (failures++ < 20) Console.WriteLine("FAIL: " + message);
    }

    static uint Bits(float f) => BitConverter.ToUInt32(BitConverter.GetBytes(f), 0);
    static float Float(uint b) => BitConverter.ToSingle(BitConverter.GetBytes(b), 0);
    static bool IsNan(uint b) => (b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0;

    // Elements 0 and 1 are bit copies; from 2 on a NaN result is defined only as NaN.
    static void Expect(string what, uint[] expected, float[] actual, int offset = 0)
    {
        for (int i = 0; i < expected.Length; ++i)
        {
            uint a = Bits(actual[offset + i]), e = expected[i];
            if (a != e && !(i >= 2 && IsNan(a) && IsNan(e)))
            {
                Fail($"{what}: element {i} is 0x{a:X8}, want 0x{e:X8}");
                return;
            }
        }
    }

    static void Throws<T>(string what, Action call) where T : Exception
    {
        try
        {
            call();
            Fail($"{what}: no {typeof(T).Name}");
        }
        catch (Exception e) when (e.GetType() == typeof(T))
        {
        }
        catch (Exception e)
        {
            Fail($"{what}: {e.GetType().Name} instead of {typeof(T).Name}");
        }
    }

    // The vectors generators/golden.py writes; it changes only with its list of cases.
    const int KnownVectors = 589;

    // One table of the plain-text data files (the format is described at the top of each file).
    sealed class Table
    {
        public int Declared;
        public string[] Fields;
        public readonly List<string[]> Records = new List<string[]>();
        public int Field(string name)
        {
            int i = Array.IndexOf(Fields, name);
            if (i < 0) throw new InvalidDataException($"no field {name}");
            return i;
        }
    }

    static Dictionary<string, Table> ReadTables(string path)
    {
        var tables = new Dictionary<string, Table>();
        Table current = null;
        string currentName = null;
        Action complete = () =>
        {
            if (current != null && current.Records.Count != current.Declared)
                throw new InvalidDataException(
                    $"{path}: table {currentName} declares {current.Declared} records but holds {current.Records.Count}");
        };
        string[] lines = File.ReadAllLines(path);
        for (int i = 0; i < lines.Length; ++i)
        {
            string line = lines[i], where = $"{path}:{i + 1}";
            if (line.Length == 0 || line[0] == '#') continue;
            string[] words = line.Split(' ');
            if (words[0] == "table")
            {
                complete();
                if (words.Length != 3 || !int.TryParse(words[2], out int declared) || declared < 0)
                    throw new InvalidDataException($"{where}: not \"table <name> <records>\"");
                if (i + 1 >= lines.Length || !lines[i + 1].StartsWith("fields "))
                    throw new InvalidDataException($"{where}: no fields line after the table line");
                current = new Table { Declared = declared, Fields = lines[++i].Substring(7).Split(' ') };
                currentName = words[1];
                tables.Add(currentName, current);  // throws on a second table of the name
                continue;
            }
            if (current == null) throw new InvalidDataException($"{where}: a record before the first table line");
            if (words.Length != current.Fields.Length || Array.IndexOf(words, "") >= 0)
                throw new InvalidDataException($"{where}: {words.Length} fields where the table has {current.Fields.Length}");
            current.Records.Add(words);
        }
        complete();
        return tables;
    }

    static uint[] Bits32(string list)
    {
        string[] words = list.Split(',');
        var bits = new uint[words.Length];
        for (int i = 0; i < words.Length; ++i)
        {
            if (words[i].Length != 8) throw new InvalidDataException($"{words[i]}: not 8 hex digits");
            bits[i] = uint.Parse(words[i], System.Globalization.NumberStyles.AllowHexSpecifier);
        }
        return bits;
    }

    static bool Flag(string text)
    {
        if (text != "0" && text != "1") throw new InvalidDataException($"{text}: not a flag");
        return text == "1";
    }

    static void Golden(string path)
    {
        Table t = ReadTables(path)["golden"];
        int seriesField = t.Field("series"), periodField = t.Field("period"), countField = t.Field("count"),
            inPlaceField = t.Field("in_place"), inputField = t.Field("input"), expectedField = t.Field("expected");
        int cases = 0;
        foreach (string[] r in t.Records)
        {
            string name = r[seriesField];
            int period = int.Parse(r[periodField]), count = int.Parse(r[countField]);
            bool inPlace = Flag(r[inPlaceField]);
            uint[] inputBits = Bits32(r[inputField]), expected = Bits32(r[expectedField]);
            if (inputBits.Length != count || expected.Length != count)
                throw new InvalidDataException($"{path}: {name} at period {period}: count, input and expected disagree");
            var input = new float[count];
            for (int i = 0; i < count; ++i) input[i] = Float(inputBits[i]);
            string what = $"{name}, period {period}, {count} elements{(inPlace ? ", in place" : "")}";
            if (inPlace)
            {
                var series = (float[])input.Clone();
                QuorvelFilter.FilterInPlace(series, period);
                Expect(what + ", float[]", expected, series);
                series = (float[])input.Clone();
                QuorvelFilter.FilterInPlace(new Span<float>(series), period);
                Expect(what + ", Span", expected, series);
            }
            else
            {
                Expect(what + ", new array", expected, QuorvelFilter.Filter(input, period));
                // Guard cells on both sides: the call must stay within its count.
                var wide = new float[count + 2];
                for (int i = 0; i < wide.Length; ++i) wide[i] = Float(0x7FA5A5A5u);
                QuorvelFilter.Filter(new ReadOnlySpan<float>(input), period, new Span<float>(wide, 1, count));
                Expect(what + ", Span", expected, wide, 1);
                if (Bits(wide[0]) != 0x7FA5A5A5u || Bits(wide[count + 1]) != 0x7FA5A5A5u)
                    Fail(what + ", Span: wrote outside the output span");
                var output = new float[count];
                QuorvelFilter.Filter(input, period, count, output);
                Expect(what + ", count", expected, output);
            }
            ++cases;
        }
        // A record dropped on the way, or a file cut short or grown without this count, fails here.
        if (t.Declared != KnownVectors) Fail($"{path}: {t.Declared} golden vectors declared, {KnownVectors} known");
        if (cases != t.Declared) Fail($"{path}: {cases} golden vectors run, {t.Declared} declared");
        Console.WriteLine($"golden vectors: {cases} cases through every overload");
    }

    // The cases generators/input_cases.py writes; they change only with its lists of cases.
    const int KnownValueCases = 32, KnownPeriodCases = 10;

    // The shared input cases. The binding takes float[] only, so a caller holding doubles converts
    // them with a cast, (float)d, which must round once to nearest, ties to even, as the table
    // says: each accepted value goes through one, as element 0 of { value, 1, 2 } (elements 0 and
    // 1 are copied bit for bit). A range value cannot reach the binding (the cast makes it an
    // infinity before the binding sees it) and a float[] holds no missing value: those cases do
    // not apply. Periods are ints: the in-range ones run; range, type and missing ones cannot be
    // passed.
    static void InputCases(string path)
    {
        var tables = ReadTables(path);
        Table v = tables["values"];
        int nameField = v.Field("name"), valueField = v.Field("value"), outcomeField = v.Field("outcome"),
            bitsField = v.Field("bits");
        int ran = 0, notApplicable = 0;
        foreach (string[] r in v.Records)
        {
            if (r[outcomeField] != "accepted")
            {
                ++notApplicable;
                continue;
            }
            double value = BitConverter.Int64BitsToDouble(
                long.Parse(r[valueField], System.Globalization.NumberStyles.AllowHexSpecifier));
            uint want = Bits32(r[bitsField])[0];
            float[] series = { (float)value, 1, 2 };
            uint got = Bits(QuorvelFilter.Filter(series, 20)[0]);
            if (got != want) Fail($"value case {r[nameField]}: (float)0x{r[valueField]} gives 0x{got:X8}, want 0x{want:X8}");
            ++ran;
        }
        if (v.Declared != KnownValueCases) Fail($"{path}: {v.Declared} value cases declared, {KnownValueCases} known");
        if (ran + notApplicable != v.Declared) Fail($"{path}: {ran} + {notApplicable} value cases, {v.Declared} declared");

        Table p = tables["periods"];
        int pName = p.Field("name"), integerField = p.Field("integer"), pOutcome = p.Field("outcome"),
            inputField = p.Field("input"), expectedField = p.Field("expected");
        int periodsRan = 0, periodsNotApplicable = 0;
        foreach (string[] r in p.Records)
        {
            if (r[pOutcome] != "accepted")
            {
                ++periodsNotApplicable;
                continue;
            }
            uint[] input = Bits32(r[inputField]);
            var series = new float[input.Length];
            for (int i = 0; i < input.Length; ++i) series[i] = Float(input[i]);
            Expect($"period case {r[pName]}", Bits32(r[expectedField]), QuorvelFilter.Filter(series, int.Parse(r[integerField])));
            ++periodsRan;
        }
        if (p.Declared != KnownPeriodCases) Fail($"{path}: {p.Declared} period cases declared, {KnownPeriodCases} known");
        if (periodsRan + periodsNotApplicable != p.Declared)
            Fail($"{path}: {periodsRan} + {periodsNotApplicable} period cases, {p.Declared} declared");
        Console.WriteLine($"input cases: {ran} values through (float) ({notApplicable} not for float[]), " +
                          $"{periodsRan} periods ({periodsNotApplicable} not for int)");
    }

    static void Checks()
    {
        var four = new float[] { 1, 2, 3, 4 };
        Throws<ArgumentNullException>("Filter(null, p)", () => QuorvelFilter.Filter(null, 5));
        Throws<ArgumentNullException>("Filter(null, p, n, out)", () => QuorvelFilter.Filter(null, 5, 0, four));
        Throws<ArgumentNullException>("Filter(in, p, n, null)", () => QuorvelFilter.Filter(four, 5, 0, null));
        Throws<ArgumentNullException>("FilterInPlace(null, p)", () => QuorvelFilter.FilterInPlace(null, 5));
        Throws<ArgumentOutOfRangeException>("count -1", () => QuorvelFilter.Filter(four, 5, -1, new float[4]));
        Throws<ArgumentException>("count beyond input", () => QuorvelFilter.Filter(four, 5, 5, new float[8]));
        Throws<ArgumentException>("count beyond output", () => QuorvelFilter.Filter(four, 5, 4, new float[3]));
        Throws<ArgumentException>("short output span",
            () => QuorvelFilter.Filter(new ReadOnlySpan<float>(four), 5, new Span<float>(new float[3])));

        // Empty series pass a null pointer with count 0, which the library allows.
        if (QuorvelFilter.Filter(new float[0], 20).Length != 0) Fail("empty series");
        QuorvelFilter.FilterInPlace(Span<float>.Empty, 20);
        QuorvelFilter.Filter(ReadOnlySpan<float>.Empty, 20, Span<float>.Empty);

        // A count below the arrays' lengths leaves the rest untouched.
        var output = new float[] { -1, -1, -1, -1 };
        QuorvelFilter.Filter(four, 5, 2, output);
        if (output[0] != 1 || output[1] != 2 || output[2] != -1 || output[3] != -1)
            Fail("count 2 of 4: wrote beyond the count");

        // Period 0 is defined, not refused: the first two copied, NaN after them.
        var zero = QuorvelFilter.Filter(four, 0);
        if (zero[0] != 1 || zero[1] != 2 || !float.IsNaN(zero[2]) || !float.IsNaN(zero[3]))
            Fail("period 0: want 1, 2, NaN, NaN");
        Console.WriteLine("argument checks: done");
    }

    // The golden vectors through a stream, split at random sizes (a fixed seed per vector), with
    // the other calls mixed in: a single push checked against a peek of it, a wrong value pushed
    // and amended, and the stream saved and loaded again. An in-place vector is the batch call's
    // own aliasing rule, which a stream does not share: those do not apply.
    static void StreamGolden(string path)
    {
        Table t = ReadTables(path)["golden"];
        int seriesField = t.Field("series"), periodField = t.Field("period"), countField = t.Field("count"),
            inPlaceField = t.Field("in_place"), inputField = t.Field("input"), expectedField = t.Field("expected");
        int ran = 0, inPlace = 0, roundTrips = 0, amends = 0;
        foreach (string[] r in t.Records)
        {
            if (Flag(r[inPlaceField]))
            {
                ++inPlace;
                continue;
            }
            int period = int.Parse(r[periodField]), count = int.Parse(r[countField]);
            uint[] inputBits = Bits32(r[inputField]), expected = Bits32(r[expectedField]);
            var input = new float[count];
            for (int i = 0; i < count; ++i) input[i] = Float(inputBits[i]);
            string what = $"stream: {r[seriesField]}, period {period}, {count} elements";
            var random = new Random(ran);
            var stream = new QuorvelStream(period);
            var output = new float[count];
            int at = 0;
            while (at < count)
            {
                switch (random.Next(6))
                {
                    case 0:
                    {
                        // A block, separate arrays or in place.
                        int size = Math.Min(count - at, random.Next(4) == 0 ? random.Next(3000) : random.Next(4));
                        if (random.Next(2) == 0)
                        {
                            stream.Push(new ReadOnlySpan<float>(input, at, size), new Span<float>(output, at, size));
                        }
                        else
                        {
                            Array.Copy(input, at, output, at, size);
                            stream.Push(new ReadOnlySpan<float>(output, at, size), new Span<float>(output, at, size));
                        }
                        at += size;
                        break;
                    }
                    case 1:
                    {
                        float peeked = stream.Peek(input[at]);
                        output[at] = stream.Push(input[at]);
                        if (Bits(peeked) != Bits(output[at])) Fail($"{what}: element {at} peeked 0x{Bits(peeked):X8}, pushed 0x{Bits(output[at]):X8}");
                        ++at;
                        break;
                    }
                    case 2:
                        stream.Push(-input[at] - 1.0f);
                        output[at] = stream.Amend(input[at]);
                        ++at;
                        ++amends;
                        break;
                    case 3:
                        stream = QuorvelStream.Load(stream.Save());
                        ++roundTrips;
                        break;
                    default:
                    {
                        int size = Math.Min(count - at, random.Next(100));
                        float[] block = stream.Push(input.AsSpan(at, size).ToArray());
                        Array.Copy(block, 0, output, at, size);
                        at += size;
                        break;
                    }
                }
                if (stream.Count != at) Fail($"{what}: Count {stream.Count} after {at} values");
            }
            if (stream.Period != period) Fail($"{what}: Period {stream.Period}");
            Expect(what, expected, output);
            ++ran;
        }
        if (ran + inPlace != t.Declared) Fail($"{path}: {ran} + {inPlace} golden vectors for the stream, {t.Declared} declared");
        if (roundTrips == 0 || amends == 0) Fail("stream: no image round trip or no amend was drawn");
        Console.WriteLine($"stream: {ran} golden vectors in pieces ({inPlace} in place do not apply), " +
                          $"{amends} amends, {roundTrips} image round trips");
    }

    static void ThrowsWith<T>(string what, string sentence, Action call) where T : Exception
    {
        try
        {
            call();
            Fail($"{what}: no {typeof(T).Name}");
        }
        catch (Exception e) when (e.GetType() == typeof(T))
        {
            if (!e.Message.Contains(sentence)) Fail($"{what}: \"{e.Message}\" does not say \"{sentence}\"");
        }
        catch (Exception e)
        {
            Fail($"{what}: {e.GetType().Name} instead of {typeof(T).Name}");
        }
    }

    static byte[] Changed(byte[] image, int at, byte value)
    {
        var changed = (byte[])image.Clone();
        changed[at] = value;
        return changed;
    }

    // What a stream refuses, with the library's sentence; and a copy is a stream of its own.
    static void StreamChecks()
    {
        ThrowsWith<InvalidOperationException>("Amend before any push", "amend",
            () => new QuorvelStream(20).Amend(1.0f));

        var stream = new QuorvelStream(20);
        stream.Push(new float[] { 100.0f, 101.5f, 99.25f });
        byte[] image = stream.Save();
        if (image.Length != QuorvelStream.ImageSize || QuorvelStream.ImageSize != 48)
            Fail($"Save: {image.Length} bytes, ImageSize {QuorvelStream.ImageSize}");
        var cut = new byte[47];
        Array.Copy(image, cut, cut.Length);
        var grown = new byte[49];
        Array.Copy(image, grown, image.Length);
        var cases = new[]
        {
            Tuple.Create("truncated", cut, "truncated"),
            Tuple.Create("a byte too many", grown, "bytes beyond its end"),
            Tuple.Create("empty", new byte[0], "truncated"),
            Tuple.Create("another magic", Changed(image, 0, (byte)'X'), "not a Quorvel stream state image"),
            Tuple.Create("a newer version", Changed(image, 8, 2), "newer layout version"),
            Tuple.Create("a state bit flipped", Changed(image, 30, (byte)(image[30] ^ 1)), "damaged"),
            Tuple.Create("the checksum changed", Changed(image, 47, (byte)(image[47] ^ 0x80)), "damaged"),
        };
        foreach (var c in cases)
            ThrowsWith<ArgumentException>($"Load, {c.Item1}", c.Item3, () => QuorvelStream.Load(c.Item2));
        Throws<ArgumentNullException>("Load(null)", () => QuorvelStream.Load((byte[])null));
        Throws<ArgumentNullException>("Push(null)", () => stream.Push((float[])null));
        Throws<ArgumentException>("short output span",
            () => stream.Push(new ReadOnlySpan<float>(new float[3]), new Span<float>(new float[2])));

        // The loaded stream, a clone and the original go on alike, and apart.
        QuorvelStream loaded = QuorvelStream.Load(image), clone = stream.Clone();
        float a = stream.Push(98.0f), b = loaded.Push(98.0f), c2 = clone.Push(98.0f);
        if (Bits(a) != Bits(b) || Bits(a) != Bits(c2)) Fail("a loaded stream or a clone goes on otherwise");
        clone.Push(1.0f);
        if (clone.Count != 5 || stream.Count != 4) Fail($"a clone shares its state: counts {clone.Count}, {stream.Count}");
        Console.WriteLine("stream checks: done");
    }

    // The bank against the batch filter, stream by stream, and against single streams' images.
    static void Bank()
    {
        int[] periods = { 2, 20, 200, 1, 0, -20, 1000000000 };
        const int Steps = 300;
        var random = new Random(7);
        var series = new float[periods.Length][];
        for (int k = 0; k < periods.Length; ++k)
        {
            series[k] = new float[Steps];
            float level = 100.0f;
            for (int i = 0; i < Steps; ++i) series[k][i] = level += (float)(random.Next(201) - 100) / 256.0f;
        }
        using (var bank = new QuorvelStreamBank(periods))
        {
            var outputs = new float[periods.Length][];
            for (int k = 0; k < periods.Length; ++k) outputs[k] = new float[Steps];
            var input = new float[periods.Length];
            var output = new float[periods.Length];
            var peeked = new float[periods.Length];
            ThrowsWith<InvalidOperationException>("bank Amend before any push", "amend",
                () => bank.Amend(new ReadOnlySpan<float>(input), new Span<float>(output)));
            for (int i = 0; i < Steps; ++i)
            {
                for (int k = 0; k < periods.Length; ++k) input[k] = series[k][i];
                bank.Peek(input, peeked);
                if (i % 3 == 2)
                {
                    var wrong = new float[periods.Length];
                    bank.Push(wrong, output);
                    bank.Amend(input, output);
                }
                else
                {
                    bank.Push(input, output);
                }
                for (int k = 0; k < periods.Length; ++k)
                {
                    outputs[k][i] = output[k];
                    if (Bits(peeked[k]) != Bits(output[k]) && !(float.IsNaN(peeked[k]) && float.IsNaN(output[k])))
                        Fail($"bank: stream {k}, element {i}: peeked 0x{Bits(peeked[k]):X8}, pushed 0x{Bits(output[k]):X8}");
                }
            }
            if (bank.Count != Steps || bank.Streams != periods.Length) Fail($"bank: Count {bank.Count}, Streams {bank.Streams}");
            for (int k = 0; k < periods.Length; ++k)
            {
                float[] want = QuorvelFilter.Filter(series[k], periods[k]);
                var bits = new uint[Steps];
                for (int i = 0; i < Steps; ++i) bits[i] = Bits(want[i]);
                Expect($"bank: stream {k}, period {periods[k]}", bits, outputs[k]);
                var alone = new QuorvelStream(periods[k]);
                alone.Push(series[k]);
                if (Convert.ToBase64String(bank.Get(k).Save()) != Convert.ToBase64String(alone.Save()))
                    Fail($"bank: stream {k}'s image is not that of a stream alone");
            }
            Throws<ArgumentOutOfRangeException>("bank Get(-1)", () => bank.Get(-1));
            Throws<ArgumentOutOfRangeException>("bank Get(Streams)", () => bank.Get(periods.Length));
            Throws<ArgumentException>("bank input of another length",
                () => bank.Push(new ReadOnlySpan<float>(new float[2]), new Span<float>(output)));
            bank.Dispose();
            Throws<ObjectDisposedException>("a disposed bank", () => { var n = bank.Count; });
        }
        Console.WriteLine($"bank: {periods.Length} streams of {Steps} values against the batch filter");
    }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.WriteLine("usage: BindingTest.exe <golden.txt>");
            return 2;
        }
        Golden(args[0]);
        InputCases(Path.Combine(Path.GetDirectoryName(Path.GetFullPath(args[0])), "input_cases.txt"));
        Checks();
        StreamGolden(args[0]);
        StreamChecks();
        Bank();
        Console.WriteLine(failures == 0 ? "binding: ok" : $"binding: {failures} failures");
        return failures == 0 ? 0 : 1;
    }
}
