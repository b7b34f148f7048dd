package quorvel;

import com.sun.jna.Function;
import com.sun.jna.Memory;
import com.sun.jna.Native;
import com.sun.jna.NativeLibrary;
import java.io.File;
import java.nio.file.Path;

/**
 * The filter over a live series, over JNA: one value or one block at a time, with the bits of one
 * {@link Quorvel#filter(float[], int)} call over the whole series, however the pushes split it
 * (0 and 1 elements included). Elements 0 and 1 are bit copies.
 *
 * <p>A stream is the library's 64-byte state in native memory and nothing else: {@link #copy()}
 * is a stream of its own from there on, and {@link #save()} gives the portable 48-byte state image
 * (little-endian, with a magic, a version and a CRC-32) that {@link #load(byte[])} takes back on
 * any build. A stream is not synchronized: give each thread its own, or guard one.
 *
 * <p>The stream library is loaded on first use: the file the system property
 * {@code quorvel.stream.library} names, else {@code libQuorvelStream.so.1} (Linux) or
 * {@code QuorvelStream.dll} (Windows) as JNA's search finds it. {@link #loadLibrary(Path)} names
 * the file instead. Refusals of the library raise {@link QuorvelStreamException} with its message;
 * bad arrays raise IllegalArgumentException.
 */
public final class QuorvelStream {
    /** The system property that names the stream library's file. */
    public static final String LIBRARY_PROPERTY = "quorvel.stream.library";

    /** The size of a state image, in bytes. */
    public static final int IMAGE_SIZE = 48;

    // sizeof(quorvel_stream): eight uint64_t, which Memory's allocation aligns.
    private static final int STATE_SIZE = 64;

    private static final class Binding {
        final NativeLibrary library;
        // Each cdecl; the stream pointer is the 64-byte state, the others as the header says.
        final Function message, init, push, peek, amend, period, count, save, load;

        Binding(NativeLibrary library) {
            this.library = library;
            message = function(library, "quorvel_stream_message");
            init = function(library, "quorvel_stream_init");
            push = function(library, "quorvel_stream_push");
            peek = function(library, "quorvel_stream_peek");
            amend = function(library, "quorvel_stream_amend");
            period = function(library, "quorvel_stream_period");
            count = function(library, "quorvel_stream_count");
            save = function(library, "quorvel_stream_save");
            load = function(library, "quorvel_stream_load");
        }

        private static Function function(NativeLibrary library, String name) {
            return library.getFunction(name, Function.C_CONVENTION);
        }
    }

    private static volatile Binding binding;

    /** Loads the stream library from that file and uses it from now on, in place of any before. */
    public static void loadLibrary(Path library) {
        if (library == null) throw new IllegalArgumentException("library is null");
        Binding loaded = new Binding(NativeLoader.open(library, "QuorvelStream.loadLibrary"));
        synchronized (QuorvelStream.class) {
            binding = loaded;
        }
    }

    /** The file of the stream library in use, loading it if none is (as {@link Quorvel#library()}). */
    public static File library() {
        return binding().library.getFile();
    }

    private static Binding binding() {
        Binding current = binding;
        if (current != null) return current;
        synchronized (QuorvelStream.class) {
            if (binding == null) binding = new Binding(NativeLoader.open(LIBRARY_PROPERTY, "QuorvelStream", 1));
            return binding;
        }
    }

    private final Memory state = new Memory(STATE_SIZE);

    /** A new stream with this period; every int period gives the filter's bits for it. */
    public QuorvelStream(int period) {
        binding().init.invokeVoid(new Object[] {state, period});
    }

    // A byte copy of a state is a stream of its own. (No JNA type in a constructor's signature:
    // a user's javac resolves `new QuorvelStream(20)` with this jar alone on its class path.)
    private QuorvelStream(byte[] bytes) {
        state.write(0, bytes, 0, STATE_SIZE);
    }

    /** A stream of its own, from this one's state: pushes to either leave the other as it is. */
    public QuorvelStream copy() {
        return new QuorvelStream(state.getByteArray(0, STATE_SIZE));
    }

    /**
     * A stream from a saved image. Raises QuorvelStreamException for a truncated, extended, foreign,
     * newer or damaged image.
     */
    public static QuorvelStream load(byte[] image) {
        if (image == null) throw new IllegalArgumentException("image is null");
        QuorvelStream stream = new QuorvelStream(0);
        // JNA gives an empty array no native block: a byte of our own instead, of which the library
        // reads nothing (a null image is undefined in its memcmp even for 0 bytes).
        byte[] bytes = image.length == 0 ? new byte[1] : image;
        // size_t is the pointer's width: 4 bytes on a 32-bit JVM, 8 on a 64-bit one (Windows too).
        Object size = Native.SIZE_T_SIZE == 8 ? (Object) (long) image.length : (Object) image.length;
        check(binding().load.invokeInt(new Object[] {stream.state, bytes, size}));
        return stream;
    }

    /** Continues the series with input; its outputs, in a new array of its length. */
    public float[] push(float[] input) {
        if (input == null) throw new IllegalArgumentException("input is null");
        float[] output = new float[input.length];
        push(input, output);
        return output;
    }

    /**
     * Continues the series with input, its outputs into output, which must have its length. output
     * may be input itself: the bits are still those of separate arrays.
     */
    public void push(float[] input, float[] output) {
        if (input == null) throw new IllegalArgumentException("input is null");
        if (output == null) throw new IllegalArgumentException("output is null");
        if (output.length != input.length) {
            throw new IllegalArgumentException("output has " + output.length + " elements, input " + input.length);
        }
        int count = input.length;
        if (count == 0) return;  // nothing to read or write; JNA allocates no empty block
        // One native block, outputs over inputs, as the library allows.
        try (Memory data = new Memory(4L * count)) {
            data.write(0, input, 0, count);
            binding().push.invokeVoid(new Object[] {state, data, count, data});
            data.read(0, output, 0, count);
        }
    }

    /** Continues the series with one value; its output. */
    public float push(float value) {
        float[] output = new float[1];
        binding().push.invokeVoid(new Object[] {state, new float[] {value}, 1, output});
        return output[0];
    }

    /** What pushing value would give, without pushing it: the stream is unchanged. */
    public float peek(float value) {
        float[] output = new float[1];
        binding().peek.invokeVoid(new Object[] {state, new float[] {value}, output});
        return output[0];
    }

    /**
     * Replaces the last value pushed with value, and returns what pushing value instead would have
     * given. Before any push, QuorvelStreamException ({@link QuorvelStreamException#EMPTY}) and
     * nothing changed.
     */
    public float amend(float value) {
        float[] output = new float[1];
        check(binding().amend.invokeInt(new Object[] {state, new float[] {value}, output}));
        return output[0];
    }

    /** The stream's period. */
    public int period() {
        return binding().period.invokeInt(new Object[] {state});
    }

    /** The number of values pushed so far. */
    public long count() {
        return binding().count.invokeLong(new Object[] {state});
    }

    /** The state's portable image, {@link #IMAGE_SIZE} bytes, the same on every build. */
    public byte[] save() {
        byte[] image = new byte[IMAGE_SIZE];
        binding().save.invokeVoid(new Object[] {state, image});
        return image;
    }

    /** The library's sentence for a result (quorvel_stream_message). */
    static String message(int result) {
        return binding().message.invokeString(new Object[] {result}, false);
    }

    private static void check(int result) {
        if (result != 0) throw new QuorvelStreamException(result, message(result));
    }

    @Override
    public String toString() {
        return "QuorvelStream(period " + period() + ", " + count() + " values)";
    }
}
