package quorvel;

import com.sun.jna.NativeLibrary;
import com.sun.jna.Platform;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * How the jar finds a native library: a file the user names (a system property or an explicit
 * path), else JNA's search (jna.library.path, then the system's: LD_LIBRARY_PATH and the loader's
 * cache on Linux, PATH on Windows). One rule for each library the jar binds.
 */
final class NativeLoader {
    private NativeLoader() {}

    /**
     * The library the property names, else the one JNA's search finds: on Linux by its SONAME
     * ("lib" + name + ".so." + abi), the file a runtime install provides and the interface this
     * jar was written for; elsewhere by the bare name (name + ".dll" on Windows).
     */
    static NativeLibrary open(String property, String name, int abi) {
        String named = System.getProperty(property);
        if (named != null && !named.isEmpty()) {
            return open(Paths.get(named), "-D" + property);
        }
        String search = Platform.isLinux() ? "lib" + name + ".so." + abi : name;
        try {
            return NativeLibrary.getInstance(search);
        } catch (UnsatisfiedLinkError e) {
            String file = Platform.isLinux() ? search : System.mapLibraryName(name);
            throw linkError("no " + file + " on jna.library.path or the system's library path;"
                    + " name the file with -D" + property + "=<path> or load(Path)", e);
        }
    }

    /** The library in that file: loaded as an absolute path, so that no search takes place. */
    static NativeLibrary open(Path file, String source) {
        Path absolute = file.toAbsolutePath().normalize();
        if (!Files.isRegularFile(absolute)) {
            throw new UnsatisfiedLinkError("quorvel: " + absolute + " (from " + source + ") is not a file");
        }
        try {
            return NativeLibrary.getInstance(absolute.toString());
        } catch (UnsatisfiedLinkError e) {
            throw linkError("cannot load " + absolute + " (from " + source + ")", e);
        }
    }

    private static UnsatisfiedLinkError linkError(String message, UnsatisfiedLinkError cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError("quorvel: " + message);
        error.initCause(cause);
        return error;
    }
}
