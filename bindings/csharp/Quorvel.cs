// C# binding of Quorvel: the one native function behind argument checks, for float[] and for
// spans. On Linux and macOS the runtime loads libQuorvel.so (or .dylib) from its library search
// path; on Windows it loads Quorvel.dll from the application's folder, and the DLL's bitness must
// be the process's: the win32 DLL for x86, the win64 DLL for x64. Compile with /unsafe.
using System;
using System.Runtime.InteropServices;

namespace Quorvel
{
    public static class QuorvelFilter
    {
        // The library's only export: void Quorvel(const float*, int32_t, int32_t, float*), cdecl
        // (the 32-bit DLL says so; elsewhere there is one convention). It reads input[0 .. count-1]
        // and writes output[0 .. count-1], nothing more; input and output may be the same array.
        [DllImport("Quorvel", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true,
                   EntryPoint = "Quorvel")]
        private static extern unsafe void Native(float* input, int period, int count, float* output);

        // Every int period is defined: 0 gives elements 0 and 1 and NaN after them, a negative one
        // diverges, so none is refused. Only lengths are checked: the native side trusts them.

        /// <summary>The filtered series, a new array of input's length.</summary>
        public static float[] Filter(float[] input, int period)
        {
            if (input == null) throw new ArgumentNullException(nameof(input));
            var output = new float[input.Length];
            Filter(new ReadOnlySpan<float>(input), period, new Span<float>(output));
            return output;
        }

        /// <summary>Filters input[0 .. count-1] into output[0 .. count-1].</summary>
        public static void Filter(float[] input, int period, int count, float[] output)
        {
            if (input == null) throw new ArgumentNullException(nameof(input));
            if (output == null) throw new ArgumentNullException(nameof(output));
            if (count < 0)
                throw new ArgumentOutOfRangeException(nameof(count), count, "count must not be negative");
            if (count > input.Length)
                throw new ArgumentException($"count {count} exceeds input's length {input.Length}", nameof(count));
            if (count > output.Length)
                throw new ArgumentException($"count {count} exceeds output's length {output.Length}", nameof(count));
            Filter(new ReadOnlySpan<float>(input, 0, count), period, new Span<float>(output, 0, count));
        }

        /// <summary>Filters the whole of input into output, which must be at least as long.</summary>
        public static unsafe void Filter(ReadOnlySpan<float> input, int period, Span<float> output)
        {
            if (output.Length < input.Length)
                throw new ArgumentException(
                    $"output has {output.Length} elements, input {input.Length}", nameof(output));
            // Pinned for the call; an empty span gives a null pointer, which a count of 0 allows.
            fixed (float* source = &MemoryMarshal.GetReference(input))
            fixed (float* target = &MemoryMarshal.GetReference(output))
            {
                Native(source, period, input.Length, target);
            }
        }

        /// <summary>Filters series in place. From element 3 on, the results differ from those of
        /// separate arrays: input[i-1] has already been filtered when element i is computed.</summary>
        public static void FilterInPlace(float[] series, int period)
        {
            if (series == null) throw new ArgumentNullException(nameof(series));
            FilterInPlace(new Span<float>(series), period);
        }

        /// <summary>Filters series in place; see FilterInPlace(float[], int).</summary>
        public static unsafe void FilterInPlace(Span<float> series, int period)
        {
            fixed (float* data = &MemoryMarshal.GetReference(series))
            {
                Native(data, period, series.Length, data);
            }
        }
    }
}
