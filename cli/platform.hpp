// What quorvel needs of the system, one implementation for each: platform_posix.cpp and
// platform_windows.cpp, of which the build compiles the one for its target. Names and text cross
// this line as UTF-8 on both.
#ifndef QUORVEL_CLI_PLATFORM_HPP
#define QUORVEL_CLI_PLATFORM_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvel.h"
#include "QuorvelStream.h"

namespace quorvel_cli {

// The program, on its arguments after its name, as UTF-8: defined in main.cpp and called from the
// system's entry point in the platform's file (main, or wmain for UTF-16 arguments on Windows).
int run(const std::vector<std::string> &args);

using QuorvelFunction = void(QUORVEL_CDECL *)(const float *input, int32_t period, int32_t count,
                                              float *output);

struct Library {
  QuorvelFunction quorvel;
  std::string path;     // the file loaded, as UTF-8
  std::string version;  // as the file gives it (its name, its version resource), or empty
};

// The library from the program's own folder, never from the current directory; fails with
// kDataError, naming every place it looked, if it is missing or has no Quorvel.
Library load_quorvel();

// The stream library's functions that the program calls, as QuorvelStream.h declares them.
struct StreamLibrary {
  void(QUORVEL_CDECL *init)(quorvel_stream *stream, int32_t period);
  void(QUORVEL_CDECL *push)(quorvel_stream *stream, const float *input, int32_t count,
                            float *output);
  void(QUORVEL_CDECL *save)(const quorvel_stream *stream,
                            unsigned char image[QUORVEL_STREAM_IMAGE_SIZE]);
  int(QUORVEL_CDECL *load)(quorvel_stream *stream, const unsigned char *image, std::size_t size);
  const char *(QUORVEL_CDECL *message)(int result);
  int32_t(QUORVEL_CDECL *period)(const quorvel_stream *stream);
  int64_t(QUORVEL_CDECL *count)(const quorvel_stream *stream);
};

// The stream library, looked for where load_quorvel() looks for the library, and failing as it
// does when it is missing or lacks a function.
StreamLibrary load_quorvel_stream();

// Standard input and output as bytes, with no "\r\n" translation, so the text read and written
// is the same everywhere.
void binary_streams();

bool stdin_is_terminal();

// The file for reading, or nullptr with errno set.
std::FILE *open_input(const std::string &path);

// The input's length if it is a file, else 0.
std::uint64_t input_size(std::FILE *in);

// The same for the input by its name (a file's, or empty for standard input), before it is
// opened; 0 too for a name that cannot be looked up.
std::uint64_t input_size(const std::string &file);

// Whether the input (a file's name, or empty for standard input) is live: anything but a regular
// file, such as a pipe or a terminal, whose rows are written as they arrive. Asked before the
// input is opened, which may wait for a writer; a name that cannot be looked up is not live.
bool input_is_live(const std::string &file);

// Makes a live input ready to be read as it arrives: a pipe gets room for 1 MiB where the system
// allows it (Linux), so that a writer faster than the program fills large reads, not one of 64 KiB
// after each wake.
void prepare_live_input(std::FILE *in);

// Up to size bytes of what has arrived, waiting only until something has: got is 0 at the end of
// the input. On failure, false and the system's reason.
bool read_some(std::FILE *in, char *data, std::size_t size, std::size_t &got, std::string &reason);

// Whether bytes of the input are waiting to be read now, so that read_some() would not wait.
bool input_ready(std::FILE *in);

// Replaces the file at path with bytes, or leaves it as it was: written to a new file beside it,
// flushed to the disk, then renamed over it. On failure, false and the system's reason.
bool replace_file(const std::string &path, std::string_view bytes, std::string &reason);

enum class Stream { out, err };

// Writes all of text to stdout or stderr, straight to the system, without the C library's
// buffer; on failure, false and the system's reason. A reader that has gone ends the program
// quietly with kClosedPipe.
bool write_all(Stream stream, std::string_view text, std::string &reason);

// The largest file mapped into memory: on 32-bit systems a quarter of the address space.
inline constexpr std::uint64_t kMappable =
    sizeof(void *) == 4 ? std::uint64_t{1} << 30 : std::uint64_t{1} << 46;

// A file's bytes mapped into memory, read-only, so that the threads parse them where they lie in
// the system's cache, or nothing if it cannot be mapped: then it is read. name is the file's name
// for a message.
class Mapping {
 public:
  Mapping(std::FILE *in, std::uint64_t size, const std::string &name);
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  ~Mapping();

  // The file's bytes; release() may move them.
  std::string_view view() const { return {data_, size_}; }

  // The bytes before end have been parsed: the system may take them back. On Windows the view is
  // mapped anew now and then for it, at another address; a failure to map it fails with
  // kDataError.
  void release(std::size_t end);

 private:
  const char *data_ = nullptr;
  std::size_t size_ = 0;
#ifdef _WIN32
  void *mapping_ = nullptr;  // the file mapping object, kept to map the view anew
  std::size_t released_ = 0;
  std::string name_;
#endif
};

}  // namespace quorvel_cli

#endif  // QUORVEL_CLI_PLATFORM_HPP
