// The C# side of the stream interchange matrix (docs/stream-interchange.md): every case of
// <work>/cases saved or loaded through the binding's QuorvelStream, in pieces of other sizes than
// the C side's. Run by matrix.sh:
//   MatrixSide.exe save <work> <name>
//   MatrixSide.exe load <work> <name> <saver>
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using Quorvel;

static class MatrixSide
{
    sealed class Case
    {
        public int Period, Prefix;
        public float[] Input;
    }

    static Case Read(string path)
    {
        var c = new Case { Prefix = -1 };
        foreach (string line in File.ReadAllLines(path))
        {
            if (line.StartsWith("#")) continue;
            int space = line.IndexOf(' ');
            string key = space < 0 ? line : line.Substring(0, space), value = space < 0 ? "" : line.Substring(space + 1);
            if (key == "period") c.Period = int.Parse(value);
            else if (key == "prefix") c.Prefix = int.Parse(value);
            else if (key == "input")
                c.Input = value.Split(',').Select(w => BitConverter.ToSingle(
                    BitConverter.GetBytes(uint.Parse(w, NumberStyles.AllowHexSpecifier)), 0)).ToArray();
        }
        if (c.Input == null || c.Prefix < 0 || c.Prefix > c.Input.Length)
            throw new InvalidDataException($"{path}: not a case file");
        return c;
    }

    // input[from .. to-1] in pieces of 0 to 5 values and now and then long ones, some one value
    // at a time through Push(float).
    static void Push(QuorvelStream stream, float[] input, int from, int to, float[] output, Random random)
    {
        while (from < to)
        {
            int size = Math.Min(to - from, random.Next(6) == 0 ? random.Next(900) : random.Next(6));
            if (size == 1 && random.Next(2) == 0)
                output[from] = stream.Push(input[from]);
            else
                stream.Push(new ReadOnlySpan<float>(input, from, size), new Span<float>(output, from, size));
            from += size;
        }
    }

    static void Write(string path, float[] output, int from)
    {
        IEnumerable<string> words = output.Skip(from).Select(
            v => BitConverter.ToUInt32(BitConverter.GetBytes(v), 0).ToString("X8"));
        string list = string.Join(",", words);
        File.WriteAllText(path, list.Length == 0 ? "outputs\n" : "outputs " + list + "\n");
    }

    static int Main(string[] args)
    {
        bool save = args.Length == 3 && args[0] == "save", load = args.Length == 4 && args[0] == "load";
        if (!save && !load)
        {
            Console.Error.WriteLine("usage: MatrixSide.exe save <work> <name> | load <work> <name> <saver>");
            return 2;
        }
        string work = args[1], name = args[2];
        string[] cases = File.ReadAllLines(Path.Combine(work, "cases", "index.txt")).Where(l => l.Length > 0).ToArray();
        foreach (string id in cases)
        {
            Case c = Read(Path.Combine(work, "cases", id + ".txt"));
            var output = new float[c.Input.Length];
            var random = new Random(c.Period * 31 + c.Prefix);
            if (save)
            {
                var stream = new QuorvelStream(c.Period);
                Push(stream, c.Input, 0, c.Prefix, output, random);
                File.WriteAllBytes(Path.Combine(work, "saved", name, id + ".image"), stream.Save());
                Push(stream, c.Input, c.Prefix, c.Input.Length, output, random);
                Write(Path.Combine(work, "saved", name, id + ".out"), output, 0);
            }
            else
            {
                string saver = args[3];
                // A refused image throws, with the library's sentence, and the run fails.
                QuorvelStream stream = QuorvelStream.Load(File.ReadAllBytes(Path.Combine(work, "saved", saver, id + ".image")));
                Push(stream, c.Input, c.Prefix, c.Input.Length, output, random);
                Write(Path.Combine(work, "loaded", name, saver, id + ".out"), output, c.Prefix);
            }
        }
        Console.WriteLine($"matrix {args[0]}: {cases.Length} cases as {name}{(load ? " from " + args[3] : "")}");
        return 0;
    }
}
