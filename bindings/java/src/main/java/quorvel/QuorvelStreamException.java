package quorvel;

/**
 * A result of the stream library other than success: amend before any push, or a state image it
 * refuses. The message is the library's own sentence for the result (quorvel_stream_message);
 * {@link #code()} is its number.
 */
public final class QuorvelStreamException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** Amend before any value was pushed. */
    public static final int EMPTY = 2;
    /** An image shorter than {@link QuorvelStream#IMAGE_SIZE} bytes. */
    public static final int TRUNCATED = 3;
    /** An image longer than {@link QuorvelStream#IMAGE_SIZE} bytes. */
    public static final int EXTENDED = 4;
    /** Not a stream state image: its magic differs. */
    public static final int FOREIGN = 5;
    /** An image of a later layout version than the library's. */
    public static final int NEWER = 6;
    /** An image whose checksum or fields do not hold. */
    public static final int DAMAGED = 7;

    private final int code;

    QuorvelStreamException(int code, String message) {
        super(message);
        this.code = code;
    }

    /** The library's number for the result: {@link #EMPTY}, {@link #TRUNCATED} and the others. */
    public int code() {
        return code;
    }
}
