package quorvel;

import com.sun.jna.Function;
import com.sun.jna.Memory;
import com.sun.jna.Native;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Pointer;
import java.io.File;
import java.nio.ByteOrder;
import java.nio.FloatBuffer;
import java.nio.file.Path;

/**
 * Java binding of Quorvel: the one native function behind argument checks, over JNA.
 *
 * <p>Results are the native library's, bit for bit: elements 0 and 1 are copies of the input's
 * (a signalling NaN stays signalling through the float[] and FloatBuffer forms), every later one
 * the filter's.
 * Every int period is defined: 0 gives elements 0 and 1 and NaN after them, a negative one
 * diverges, so none is refused. Bad arrays and buffers raise IllegalArgumentException.
 *
 * <p>The library is loaded on first use: the file the system property {@code quorvel.library}
 * names, else {@code libQuorvel.so.1} (Linux) or {@code Quorvel.dll} (Windows) as JNA's search
 * finds it (jna.library.path, then the system's library path). {@link #load(Path)} names the
 * file instead. A library that cannot be loaded raises UnsatisfiedLinkError. The methods may run
 * on many threads at once.
 */
public final class Quorvel {
    private Quorvel() {}

    /** The system property that names the library's file. */
    public static final String LIBRARY_PROPERTY = "quorvel.library";

    // The smallest magnitude that rounds to an infinity in binary32: the largest binary32 plus half
    // its last place, where ties to even goes up.
    private static final double BEYOND = 0x1p128 - 0x1p103;

    private static final class Binding {
        final NativeLibrary library;
        // void Quorvel(const float* input, int32_t period, int32_t count, float* output), cdecl
        // (the 32-bit DLL says so; elsewhere there is one convention). It reads input[0 .. count-1]
        // and writes output[0 .. count-1], nothing more; output == input filters in place.
        final Function filter;

        Binding(NativeLibrary library) {
            this.library = library;
            this.filter = library.getFunction("Quorvel", Function.C_CONVENTION);
        }
    }

    private static volatile Binding binding;

    /** Loads the library from that file and uses it from now on, in place of any loaded before. */
    public static void load(Path library) {
        if (library == null) throw new IllegalArgumentException("library is null");
        Binding loaded = new Binding(NativeLoader.open(library, "Quorvel.load"));
        synchronized (Quorvel.class) {
            binding = loaded;
        }
    }

    /**
     * The file of the library in use, loading it if none is: its path, or the bare name the
     * system's loader resolved when the search went that far; null when JNA does not know it.
     */
    public static File library() {
        return binding().library.getFile();
    }

    private static Binding binding() {
        Binding current = binding;
        if (current != null) return current;
        synchronized (Quorvel.class) {
            if (binding == null) binding = new Binding(NativeLoader.open(LIBRARY_PROPERTY, "Quorvel", 1));
            return binding;
        }
    }

    /** The filtered series, a new array of its length. */
    public static float[] filter(float[] series, int period) {
        if (series == null) throw new IllegalArgumentException("series is null");
        float[] output = new float[series.length];
        separate(series, period, output);
        return output;
    }

    /**
     * Filters series into output, which must have its length. When output is series itself, this
     * is {@link #filterInPlace(float[], int)}, as the native function does for one array.
     */
    public static void filter(float[] series, int period, float[] output) {
        if (series == null) throw new IllegalArgumentException("series is null");
        if (output == null) throw new IllegalArgumentException("output is null");
        if (output.length != series.length) {
            throw new IllegalArgumentException(
                    "output has " + output.length + " elements, series " + series.length);
        }
        if (output == series) {
            filterInPlace(series, period);
        } else {
            separate(series, period, output);
        }
    }

    /**
     * Filters series in place. From element 3 on, the results differ from those of separate
     * arrays: element i-1 has already been filtered when element i is computed.
     */
    public static void filterInPlace(float[] series, int period) {
        if (series == null) throw new IllegalArgumentException("series is null");
        int count = series.length;
        if (count == 0) return;  // nothing to read or write; JNA allocates no empty block
        // One native block for both sides: copies of one array in two blocks would not alias.
        try (Memory data = new Memory(4L * count)) {
            data.write(0, series, 0, count);
            call(data, period, count, data);
            data.read(0, series, 0, count);
        }
    }

    /**
     * The filtered series of binary64 values, each rounded once to the nearest binary32 (ties to
     * even) as a float host would hold it. A finite value that rounds to an infinity is refused,
     * naming its index; NaN and the infinities pass (a NaN comes back quiet from this form).
     */
    public static float[] filter(double[] series, int period) {
        if (series == null) throw new IllegalArgumentException("series is null");
        float[] converted = new float[series.length];
        for (int i = 0; i < series.length; ++i) {
            double value = series[i];
            if (Math.abs(value) >= BEYOND && !Double.isInfinite(value)) {
                throw new IllegalArgumentException("series[" + i + "] = " + value
                        + " is finite but does not fit binary32 (largest magnitude "
                        + (double) Float.MAX_VALUE + ")");
            }
            converted[i] = (float) value;
        }
        separate(converted, period, converted);
        return converted;
    }

    /**
     * Filters input's remaining elements into output's, which must be as many; positions and
     * limits stay as they were. Both are direct buffers in native byte order (as
     * {@code ByteBuffer.allocateDirect(4 * n).order(ByteOrder.nativeOrder()).asFloatBuffer()}
     * makes them), so the library works on their memory and nothing is copied: the form for long
     * series. Views of the same elements filter in place; views that overlap otherwise are refused.
     */
    public static void filter(FloatBuffer input, int period, FloatBuffer output) {
        Pointer source = address("input", input);
        Pointer target = address("output", output);
        if (output.isReadOnly()) throw new IllegalArgumentException("output is read-only");
        int count = input.remaining();
        if (output.remaining() != count) {
            throw new IllegalArgumentException(
                    "output has " + output.remaining() + " elements remaining, input " + count);
        }
        if (count == 0) return;
        long from = Pointer.nativeValue(source), to = Pointer.nativeValue(target), bytes = 4L * count;
        if (from != to && from < to + bytes && to < from + bytes) {
            throw new IllegalArgumentException("input and output overlap without being the same elements");
        }
        call(source, period, count, target);
    }

    private static Pointer address(String name, FloatBuffer buffer) {
        if (buffer == null) throw new IllegalArgumentException(name + " is null");
        if (!buffer.isDirect()) throw new IllegalArgumentException(name + " is not a direct buffer");
        if (buffer.order() != ByteOrder.nativeOrder()) {
            throw new IllegalArgumentException(name + " is " + buffer.order() + ", not in native byte order");
        }
        return Native.getDirectBufferPointer(buffer).share(4L * buffer.position());
    }

    // Separate native blocks for input and output, whatever the Java arrays are: output may be
    // input's own array, as the double[] form passes its converted copy.
    private static void separate(float[] input, int period, float[] output) {
        int count = input.length;
        if (count == 0) return;
        long bytes = 4L * count;
        try (Memory block = new Memory(2 * bytes)) {
            Pointer source = block.share(0, bytes);
            Pointer target = block.share(bytes, bytes);
            source.write(0, input, 0, count);
            call(source, period, count, target);
            target.read(0, output, 0, count);
        }
    }

    private static void call(Pointer input, int period, int count, Pointer output) {
        binding().filter.invokeVoid(new Object[] {input, period, count, output});
    }
}
