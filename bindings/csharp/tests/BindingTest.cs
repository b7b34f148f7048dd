// The C# binding under Mono against the built library: every golden vector, through every
// overload, bit for bit, and the argument checks. Run: mono BindingTest.exe <golden.txt>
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

    static void Golden(string path)
    {
        int cases = 0;
        foreach (string line in File.ReadLines(path))
        {
            string[] f = line.Split(' ');
            string name = f[0];
            int period = int.Parse(f[1]), count = int.Parse(f[2]);
            bool inPlace = f[3] == "1";
            if (f.Length != 4 + 2 * count) throw new InvalidDataException($"{path}: bad line for {name}");
            var input = new float[count];
            var expected = new uint[count];
            for (int i = 0; i < count; ++i)
            {
                input[i] = Float(Convert.ToUInt32(f[4 + i], 16));
                expected[i] = Convert.ToUInt32(f[4 + count + i], 16);
            }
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
        if (cases == 0) Fail($"{path}: no golden vectors");
        Console.WriteLine($"golden vectors: {cases} cases through every overload");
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

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.WriteLine("usage: BindingTest.exe <golden.txt>");
            return 2;
        }
        Golden(args[0]);
        Checks();
        Console.WriteLine(failures == 0 ? "binding: ok" : $"binding: {failures} failures");
        return failures == 0 ? 0 : 1;
    }
}
