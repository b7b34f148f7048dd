// C# binding of QuorvelStream: the filter over a live series, one value or one block at a time,
// with peek, amend and a portable 48-byte state image; and a bank of streams, one value per stream
// per call. Pushes split at any sizes give the bits of one QuorvelFilter.Filter call over the whole
// series. The runtime loads libQuorvelStream.so (Linux) or QuorvelStream.dll (Windows, beside the
// application, of the process's bitness), as Quorvel.cs loads the filter. Compile with /unsafe.
using System;
using System.Runtime.InteropServices;

namespace Quorvel
{
    internal static class StreamNative
    {
        // The library's functions, cdecl (the 32-bit DLL says so; elsewhere there is one
        // convention). A stream's state is 64 caller-owned bytes with no pointer into it kept
        // between calls, so a managed array, pinned for each call, holds it.
        const string Library = "QuorvelStream";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        internal const int Ok = 0, Empty = 2;
        internal const int StateWords = 8;  // sizeof(quorvel_stream) / 8
        internal const int ImageSize = 48;  // QUORVEL_STREAM_IMAGE_SIZE

        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_message")]
        internal static extern IntPtr Message(int result);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_init")]
        internal static extern unsafe void Init(ulong* stream, int period);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_push")]
        internal static extern unsafe void Push(ulong* stream, float* input, int count, float* output);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_peek")]
        internal static extern unsafe void Peek(ulong* stream, float* value, float* output);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_amend")]
        internal static extern unsafe int Amend(ulong* stream, float* value, float* output);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_period")]
        internal static extern unsafe int Period(ulong* stream);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_count")]
        internal static extern unsafe long Count(ulong* stream);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_save")]
        internal static extern unsafe void Save(ulong* stream, byte* image);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_load")]
        internal static extern unsafe int Load(ulong* stream, byte* image, UIntPtr size);

        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_bank_size")]
        internal static extern UIntPtr BankSize(int streams);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_bank_init")]
        internal static extern unsafe int BankInit(IntPtr memory, UIntPtr size, int streams, int* periods);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_bank_get")]
        internal static extern unsafe int BankGet(IntPtr bank, int index, ulong* stream);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_bank_push")]
        internal static extern unsafe void BankPush(IntPtr bank, float* input, float* output);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_bank_peek")]
        internal static extern unsafe void BankPeek(IntPtr bank, float* input, float* output);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_bank_amend")]
        internal static extern unsafe int BankAmend(IntPtr bank, float* input, float* output);
        [DllImport(Library, CallingConvention = Cdecl, ExactSpelling = true, EntryPoint = "quorvel_stream_bank_count")]
        internal static extern long BankCount(IntPtr bank);

        internal static string MessageOf(int result) => Marshal.PtrToStringAnsi(Message(result));
    }

    /// <summary>One stream: a period and what it has seen. Not for several threads at once;
    /// distinct streams are independent.</summary>
    public sealed class QuorvelStream
    {
        public const int ImageSize = StreamNative.ImageSize;

        private readonly ulong[] state = new ulong[StreamNative.StateWords];

        /// <summary>A new stream; every int period is defined, as for QuorvelFilter.</summary>
        public unsafe QuorvelStream(int period)
        {
            fixed (ulong* s = state) StreamNative.Init(s, period);
        }

        private QuorvelStream(ulong[] loaded)
        {
            state = loaded;
        }

        public unsafe int Period
        {
            get { fixed (ulong* s = state) return StreamNative.Period(s); }
        }

        /// <summary>The number of values pushed so far.</summary>
        public unsafe long Count
        {
            get { fixed (ulong* s = state) return StreamNative.Count(s); }
        }

        /// <summary>Pushes one value and returns its output.</summary>
        public unsafe float Push(float value)
        {
            float output;
            fixed (ulong* s = state) StreamNative.Push(s, &value, 1, &output);
            return output;
        }

        /// <summary>Pushes the whole of input and writes its outputs to output, which must be at
        /// least as long; output may be input itself, with the same bits.</summary>
        public unsafe void Push(ReadOnlySpan<float> input, Span<float> output)
        {
            if (output.Length < input.Length)
                throw new ArgumentException($"output has {output.Length} elements, input {input.Length}", nameof(output));
            // An empty span gives a null pointer, which a count of 0 allows.
            fixed (ulong* s = state)
            fixed (float* source = &MemoryMarshal.GetReference(input))
            fixed (float* target = &MemoryMarshal.GetReference(output))
            {
                StreamNative.Push(s, source, input.Length, target);
            }
        }

        /// <summary>Pushes input and returns its outputs, a new array of its length.</summary>
        public float[] Push(float[] input)
        {
            if (input == null) throw new ArgumentNullException(nameof(input));
            var output = new float[input.Length];
            Push(new ReadOnlySpan<float>(input), new Span<float>(output));
            return output;
        }

        /// <summary>What pushing value would return, without pushing it.</summary>
        public unsafe float Peek(float value)
        {
            float output;
            fixed (ulong* s = state) StreamNative.Peek(s, &value, &output);
            return output;
        }

        /// <summary>Replaces the last value pushed with value, and returns what pushing value
        /// instead would have returned. InvalidOperationException if nothing was pushed yet.</summary>
        public unsafe float Amend(float value)
        {
            float output;
            int result;
            fixed (ulong* s = state) result = StreamNative.Amend(s, &value, &output);
            if (result != StreamNative.Ok) throw new InvalidOperationException(StreamNative.MessageOf(result));
            return output;
        }

        /// <summary>The state image, ImageSize bytes, that Load takes on any build and platform.</summary>
        public unsafe byte[] Save()
        {
            var image = new byte[ImageSize];
            fixed (ulong* s = state)
            fixed (byte* target = image)
            {
                StreamNative.Save(s, target);
            }
            return image;
        }

        /// <summary>The stream a saved image holds. ArgumentException, with the library's own
        /// sentence, for an image that is truncated, too long, foreign, of a newer layout or
        /// damaged.</summary>
        public static unsafe QuorvelStream Load(byte[] image)
        {
            if (image == null) throw new ArgumentNullException(nameof(image));
            return Load(new ReadOnlySpan<byte>(image));
        }

        /// <summary>See Load(byte[]).</summary>
        public static unsafe QuorvelStream Load(ReadOnlySpan<byte> image)
        {
            var loaded = new ulong[StreamNative.StateWords];
            int result;
            fixed (ulong* s = loaded)
            fixed (byte* source = &MemoryMarshal.GetReference(image))
            {
                result = StreamNative.Load(s, source, (UIntPtr)image.Length);
            }
            if (result != StreamNative.Ok) throw new ArgumentException(StreamNative.MessageOf(result), nameof(image));
            return new QuorvelStream(loaded);
        }

        /// <summary>A stream of its own from here on, with this one's state.</summary>
        public QuorvelStream Clone() => new QuorvelStream((ulong[])state.Clone());

        internal ulong[] State => state;
    }

    /// <summary>Many streams side by side, each with its own period, one new value per stream per
    /// call; each stream has the bits it would have alone. Its memory is unmanaged (the library
    /// wants it 8-byte aligned): Dispose it, or leave it to the finalizer.</summary>
    public sealed class QuorvelStreamBank : IDisposable
    {
        private IntPtr memory;
        private readonly int streams;

        /// <summary>A new bank, stream i with periods[i].</summary>
        public unsafe QuorvelStreamBank(int[] periods)
        {
            if (periods == null) throw new ArgumentNullException(nameof(periods));
            streams = periods.Length;
            UIntPtr size = StreamNative.BankSize(streams);
            if (size == UIntPtr.Zero)
                throw new ArgumentException($"{streams} streams: more than a bank holds", nameof(periods));
            // AllocHGlobal's memory is aligned for any type, 8 bytes and more.
            memory = Marshal.AllocHGlobal((IntPtr)(long)(ulong)size);
            int result;
            fixed (int* p = periods) result = StreamNative.BankInit(memory, size, streams, p);
            if (result != StreamNative.Ok)
            {
                Dispose();
                throw new ArgumentException(StreamNative.MessageOf(result), nameof(periods));
            }
        }

        ~QuorvelStreamBank()
        {
            Free();
        }

        public void Dispose()
        {
            Free();
            GC.SuppressFinalize(this);
        }

        private void Free()
        {
            if (memory != IntPtr.Zero) Marshal.FreeHGlobal(memory);
            memory = IntPtr.Zero;
        }

        private IntPtr Memory
        {
            get
            {
                if (memory == IntPtr.Zero) throw new ObjectDisposedException(nameof(QuorvelStreamBank));
                return memory;
            }
        }

        public int Streams => streams;

        /// <summary>The number of values each stream has seen.</summary>
        public long Count => StreamNative.BankCount(Memory);

        private void CheckLengths(int input, int output)
        {
            if (input != streams)
                throw new ArgumentException($"input has {input} elements, the bank {streams} streams", "input");
            if (output < streams)
                throw new ArgumentException($"output has {output} elements, the bank {streams} streams", "output");
        }

        /// <summary>Pushes input[i] to stream i and writes its output to output[i].</summary>
        public unsafe void Push(ReadOnlySpan<float> input, Span<float> output)
        {
            CheckLengths(input.Length, output.Length);
            fixed (float* source = &MemoryMarshal.GetReference(input))
            fixed (float* target = &MemoryMarshal.GetReference(output))
            {
                StreamNative.BankPush(Memory, source, target);
            }
        }

        /// <summary>What Push(input, output) would write, without pushing.</summary>
        public unsafe void Peek(ReadOnlySpan<float> input, Span<float> output)
        {
            CheckLengths(input.Length, output.Length);
            fixed (float* source = &MemoryMarshal.GetReference(input))
            fixed (float* target = &MemoryMarshal.GetReference(output))
            {
                StreamNative.BankPeek(Memory, source, target);
            }
        }

        /// <summary>Replaces the last values pushed; InvalidOperationException if none was.</summary>
        public unsafe void Amend(ReadOnlySpan<float> input, Span<float> output)
        {
            CheckLengths(input.Length, output.Length);
            int result;
            fixed (float* source = &MemoryMarshal.GetReference(input))
            fixed (float* target = &MemoryMarshal.GetReference(output))
            {
                result = StreamNative.BankAmend(Memory, source, target);
            }
            if (result != StreamNative.Ok) throw new InvalidOperationException(StreamNative.MessageOf(result));
        }

        /// <summary>Stream index of the bank as a stream of its own (to save, or to go on alone).</summary>
        public unsafe QuorvelStream Get(int index)
        {
            if (index < 0 || index >= streams)
                throw new ArgumentOutOfRangeException(nameof(index), index, $"the bank has {streams} streams");
            var stream = new QuorvelStream(0);
            int result;
            fixed (ulong* s = stream.State) result = StreamNative.BankGet(Memory, index, s);
            if (result != StreamNative.Ok) throw new InvalidOperationException(StreamNative.MessageOf(result));
            return stream;
        }
    }
}
