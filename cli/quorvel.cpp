// quorvel: filters columns of a CSV price series with the Quorvel library, which it loads at run
// time by name, as an application does: from its own folder first (or, installed, the library
// folder beside it), never from the current directory.
//
// One pass over the input in large blocks. Only the requested columns are parsed, each straight to
// the nearest binary32, as std::from_chars gives it; the time column is kept as written. Every
// number is printed as the shortest text that reads back as the same binary32, as std::to_chars
// writes it, so the output is byte for byte the same on every platform.
#include "Quorvel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "number_text.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The library's version: the header's, which the build checks against the project's.
#ifndef QUORVEL_VERSION_STRING
#error "Quorvel.h has no QUORVEL_VERSION_STRING"
#endif

namespace {

using quorvel_cli::kLongest;
using quorvel_cli::put_number;
using quorvel_cli::quick_decimal;

constexpr std::string_view kUsage =
    "Usage: quorvel [OPTION]... [FILE]\n"
    "Filter columns of a CSV price series with the Quorvel low-pass filter.\n"
    "Reads FILE, or standard input when FILE is - or absent and input is piped.\n"
    "\n"
    "  -c, --column NAME[,NAME]...  columns to filter (default: the second column)\n"
    "  -p, --period N[,N]...        filter periods in samples, 32-bit integers (default: 20)\n"
    "  -f, --file FILE              the input, the same as the FILE argument\n"
    "  -h, --help                   print this help and exit\n"
    "      --version                print the library's version and exit\n"
    "\n"
    "The first line names the columns and the first column is the time; fields are separated\n"
    "by commas and hold plain decimal numbers. The output is CSV: the time as written, then for\n"
    "each column its values and one filtered column per period, named COLUMN_PERIOD. Numbers are\n"
    "printed as the shortest text that reads back as the same binary32 value.\n"
    "\n"
    "Exit status: 0 on success, 1 for bad data or an I/O error, 2 for a usage error.\n";

constexpr int kDataError = 1;
constexpr int kUsageError = 2;
constexpr std::size_t kBlock = std::size_t{1} << 20;  // read, parsed and formatted as one piece
// The largest file mapped into memory: on 32-bit systems a quarter of the address space.
constexpr std::uint64_t kMappable =
    sizeof(void *) == 4 ? std::uint64_t{1} << 30 : std::uint64_t{1} << 46;

using QuorvelFunction = void(QUORVEL_CDECL *)(const float *input, int32_t period, int32_t count,
                                              float *output);

enum class Stream { out, err };

// Writes all of text to stdout or stderr, straight to the system, without the C library's
// buffer; on failure, false and the system's reason.
bool write_all(Stream stream, std::string_view text, std::string &reason);

void write_stderr(std::string_view text) {
  std::string reason;
  write_all(Stream::err, text, reason);  // nowhere left to report a failure
}

// Thrown with the message, and caught in main, which prints it: the threads are stopped and
// joined on the way, rather than the process ending around them, and of two threads that fail at
// once only the one rethrown speaks.
struct Exit {
  int status;
  std::string message;
};

[[noreturn]] void fail(int status, std::string_view message) {
  std::string line = "quorvel: ";
  line.append(message);
  line += '\n';
  if (status == kUsageError) line += "Try 'quorvel --help' for more information.\n";
  throw Exit{status, line};
}

void write_out(std::string_view text) {
  std::string reason;
  if (!write_all(Stream::out, text, reason)) fail(kDataError, "cannot write the output: " + reason);
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Offending text in double quotes, with quotes, backslashes and control bytes escaped and a long
// field cut short, so that a stray blank or an invisible byte shows.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kShown) out += "...";
  out += '"';
  return out;
}

// --- The platform: program folder, library, files, standard streams ----------------------------

#if defined(_WIN32)
std::string to_utf8(const wchar_t *text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::wstring to_wide(const std::string &text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  out.resize(wcslen(out.c_str()));
  return out;
}

std::string windows_error_text(DWORD error) {
  wchar_t *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string out = length ? to_utf8(text) : "error " + std::to_string(error);
  LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

// Wide APIs throughout, so that a folder or file name in any language works whatever the ANSI
// code page; the names are carried as UTF-8 inside.
std::wstring program_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) fail(kDataError, "cannot find the folder of this program");
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t last = path.find_last_of(L"\\/");
  if (last == std::wstring::npos) fail(kDataError, "cannot find the folder of this program");
  path.resize(last + 1);
  return path;
}

QuorvelFunction load_quorvel() {
  const std::wstring path = program_directory() + L"Quorvel.dll";
  // An absolute path with the altered search order: the DLL's own dependencies are looked for in
  // its folder, and the current directory plays no part.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    fail(kDataError,
         "cannot load " + to_utf8(path.c_str()) + ": " + windows_error_text(GetLastError()));
  }
  FARPROC symbol = GetProcAddress(module, "Quorvel");
  if (!symbol) fail(kDataError, to_utf8(path.c_str()) + " has no export Quorvel");
  // Through a generic function type: GetProcAddress's own type says nothing of the arguments.
  return reinterpret_cast<QuorvelFunction>(reinterpret_cast<void (*)()>(symbol));
}

std::FILE *open_input(const std::string &path) { return _wfopen(to_wide(path).c_str(), L"rb"); }

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

// The input's length if it is a file, else 0.
std::uint64_t input_size(std::FILE *in) {
  struct _stat64 status;
  if (_fstat64(_fileno(in), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

// A file's bytes mapped into memory, read-only, so that the threads parse them where they lie in
// the system's cache, or nothing if it cannot be mapped: then it is read.
class Mapping {
 public:
  Mapping(std::FILE *in, std::uint64_t size, const std::string &) {
    if (size == 0 || size > kMappable) return;
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
    mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping_) return;
    data_ = static_cast<const char *>(
        MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)));
    if (data_) size_ = static_cast<std::size_t>(size);
  }
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  ~Mapping() {
    if (data_) UnmapViewOfFile(data_);
    if (mapping_) CloseHandle(mapping_);
  }

  std::string_view view() const { return {data_, size_}; }

  // The system trims what has been read from the working set as it needs.
  void release(std::size_t) const {}

 private:
  HANDLE mapping_ = nullptr;
  const char *data_ = nullptr;
  std::size_t size_ = 0;
};

// Bytes in: no "\r\n" translation, so the text read is the same as on Linux.
void binary_streams() { _setmode(_fileno(stdin), _O_BINARY); }

// Bytes out, as on Linux, when the stream is a file or a pipe. A console shows UTF-16, so there
// the UTF-8 text is converted, and names in any script show as written whatever its code page.
bool write_all(Stream stream, std::string_view text, std::string &reason) {
  const HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode;
  if (!text.empty() && GetConsoleMode(handle, &mode)) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      const auto part = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1 << 14));
      if (!WriteConsoleW(handle, wide.data() + done, part, &written, nullptr) || !written) {
        reason = windows_error_text(GetLastError());
        return false;
      }
      done += written;
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const auto part = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 30));
    if (!WriteFile(handle, text.data(), part, &written, nullptr)) {
      const DWORD error = GetLastError();
      // A reader that has gone (quorvel ... | more, stopped) ends the program quietly, as the
      // signal does on Linux.
      if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) throw Exit{kDataError, ""};
      reason = windows_error_text(error);
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}
#else
std::string program_directory() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0) fail(kDataError, "cannot find the folder of this program");
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.rfind('/') + 1);
  return path;
}

QuorvelFunction load_quorvel() {
  // Beside the program (a build tree), then the installed library folder beside it, then the
  // loader's search path by SONAME. A name without a slash never searches the current directory.
  const std::string dir = program_directory();
  const std::string candidates[] = {
      dir + "libQuorvel.so." QUORVEL_CLI_SOVERSION,
      dir + QUORVEL_CLI_BIN_TO_LIB "/libQuorvel.so." QUORVEL_CLI_SOVERSION};
  void *module = nullptr;
  std::string tried;
  for (const std::string &path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) fail(kDataError, std::string("cannot load ") + dlerror());
    break;
  }
  if (!module) module = dlopen("libQuorvel.so." QUORVEL_CLI_SOVERSION, RTLD_NOW | RTLD_LOCAL);
  if (!module) fail(kDataError, std::string("cannot load the library: ") + dlerror());
  void *symbol = dlsym(module, "Quorvel");
  if (!symbol) fail(kDataError, std::string("the library has no symbol Quorvel: ") + dlerror());
  QuorvelFunction function;
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

std::FILE *open_input(const std::string &path) { return std::fopen(path.c_str(), "rb"); }

bool stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }

std::uint64_t input_size(std::FILE *in) {
  struct stat status;
  if (fstat(fileno(in), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

// The message for a mapped file that shrinks while it is read, which the system signals, as the
// handler writes it: only a write and an exit are safe there.
char shrunk_message[1024];
std::size_t shrunk_length = 0;

extern "C" void on_shrunk(int) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, shrunk_message, shrunk_length);
  _exit(kDataError);
}

class Mapping {
 public:
  Mapping(std::FILE *in, std::uint64_t size, const std::string &name) {
    if (size == 0 || size > kMappable) return;
    void *data =
        mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fileno(in), 0);
    if (data == MAP_FAILED) return;
    data_ = static_cast<const char *>(data);
    size_ = static_cast<std::size_t>(size);
    const std::string message = "quorvel: " + name + ": cannot read: it shrank as it was read\n";
    shrunk_length = std::min(message.size(), sizeof shrunk_message);
    std::memcpy(shrunk_message, message.data(), shrunk_length);
    struct sigaction action = {};
    action.sa_handler = on_shrunk;
    sigaction(SIGBUS, &action, nullptr);
  }
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  ~Mapping() {
    if (data_) munmap(const_cast<char *>(data_), size_);
  }

  std::string_view view() const { return {data_, size_}; }

  // The pages before end have been parsed: out of this process, so that it holds no more than the
  // blocks in hand (they stay in the system's cache).
  void release(std::size_t end) const {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t length = std::min(end, size_) / page * page;  // never past the mapping
    if (length) madvise(const_cast<char *>(data_), length, MADV_DONTNEED);
  }

 private:
  const char *data_ = nullptr;
  std::size_t size_ = 0;
};

void binary_streams() {}

bool write_all(Stream stream, std::string_view text, std::string &reason) {
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      reason = system_error_text(written < 0 ? errno : EIO);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}
#endif

// --- Arguments --------------------------------------------------------------------------------

struct Options {
  std::string file;  // empty: standard input
  std::vector<std::string> columns;
  std::vector<int32_t> periods;
};

int32_t parse_period(std::string_view text) {
  int32_t value = 0;
  const char *first = text.data();
  const char *last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || (*first == '-' && text.front() == '+') || error != std::errc() ||
      end != last) {
    fail(kUsageError,
         "--period: " + quoted(text) + " is not an integer from -2147483648 to 2147483647");
  }
  return value;
}

// "a,b,c" into its parts; an empty part is a mistake, not a column or period to skip.
std::vector<std::string_view> split_list(std::string_view option, std::string_view list) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma == start) fail(kUsageError, std::string(option) + ": empty item in " + quoted(list));
    parts.push_back(list.substr(start, comma - start));
    if (comma == list.size()) return parts;
    start = comma + 1;
  }
}

Options parse_arguments(const std::vector<std::string> &args) {
  Options options;
  bool have_file = false;
  bool only_operands = false;
  auto set_file = [&](const std::string &file) {
    if (have_file) fail(kUsageError, "more than one input file: " + quoted(file));
    have_file = true;
    options.file = file == "-" ? std::string() : file;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (only_operands || arg == "-" || arg.empty() || arg[0] != '-') {
      set_file(arg);
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      write_out(kUsage);
      throw Exit{EXIT_SUCCESS, ""};
    }
    if (arg == "--version") {
      write_out("quorvel " QUORVEL_VERSION_STRING "\n");
      throw Exit{EXIT_SUCCESS, ""};
    }
    // --name VALUE, --name=VALUE, -x VALUE.
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      inline_value = true;
    }
    if (name == "-c") name = "--column";
    if (name == "-p") name = "--period";
    if (name == "-f") name = "--file";
    if (name != "--column" && name != "--period" && name != "--file") {
      fail(kUsageError, "unknown option " + quoted(name));
    }
    if (!inline_value) {
      if (i + 1 == args.size()) fail(kUsageError, name + " needs a value");
      value = args[++i];
    }
    if (name == "--file") {
      set_file(value);
      continue;
    }
    if (value.empty()) fail(kUsageError, name + " needs a value");
    for (std::string_view item : split_list(name, value)) {
      if (name == "--column") {
        if (std::find(options.columns.begin(), options.columns.end(), item) !=
            options.columns.end())
          fail(kUsageError, "--column: " + quoted(item) + " given twice");
        options.columns.emplace_back(item);
      } else {
        const int32_t period = parse_period(item);
        if (std::find(options.periods.begin(), options.periods.end(), period) !=
            options.periods.end())
          fail(kUsageError, "--period: " + std::to_string(period) + " given twice");
        options.periods.push_back(period);
      }
    }
  }
  if (!have_file && stdin_is_terminal()) {
    fail(kUsageError, "no input: name a FILE, or pipe the data in");
  }
  if (options.periods.empty()) options.periods.push_back(20);
  return options;
}

// --- Reading ----------------------------------------------------------------------------------

// The magnitude a decimal's digits and exponent put it at, roughly: enough to tell a value too
// large for binary32 from one too small, which is all a conversion out of range leaves to decide.
bool decimal_is_large(std::string_view text) {
  long long position = 0;  // decimal exponent of the first non-zero digit, plus one
  bool seen_digit = false;
  bool after_point = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      if (c != '0') seen_digit = true;
      if (!after_point && seen_digit) ++position;
      if (after_point && !seen_digit) --position;
    } else if (c == 'e' || c == 'E') {
      break;
    }
  }
  long long exponent = 0;
  if (i < text.size()) {
    const char *first = text.data() + i + 1;
    if (first < text.data() + text.size() && *first == '+') ++first;
    if (std::from_chars(first, text.data() + text.size(), exponent).ec != std::errc()) {
      exponent = first < text.data() + text.size() && *first == '-'
                     ? std::numeric_limits<long long>::min() / 2
                     : std::numeric_limits<long long>::max() / 2;
    }
  }
  return position + exponent > 0;
}

// Bytes that grow without being cleared first: what is added is written before it is read, and
// clearing hundreds of megabytes is not free (Wine's memset least of all).
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer &&other) noexcept { *this = std::move(other); }
  Buffer &operator=(Buffer &&other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  char *data() { return data_.get(); }
  const char *data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }

  void resize(std::size_t size) {
    if (size > capacity_) reserve(std::max(size, 2 * capacity_));
    size_ = size;
  }

  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  void assign(const char *text, std::size_t size) {
    resize(size);
    if (size) std::memcpy(data_.get(), text, size);
  }

  void erase_front(std::size_t count) {
    std::memmove(data_.get(), data_.get() + count, size_ - count);
    size_ -= count;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct Column {
  std::size_t index;  // in the file, 0 being the time
  std::string name;
  std::vector<float> values;
};

struct Series {
  std::string time_name;
  std::vector<Column> columns;
  std::size_t rows = 0;
  // Each block of input's first row, and its rows' times as written, each followed by '\n'. The
  // rows of a block are formatted as one piece.
  std::vector<std::size_t> blocks;
  std::vector<Buffer> times;
};

// Reads the input in blocks of whole lines; the last block may end without a newline.
class Reader {
 public:
  Reader(std::FILE *in, std::string name) : in_(in), name_(std::move(name)) {
    std::setvbuf(in_, nullptr, _IONBF, 0);  // the blocks are the buffer
  }

  // false at the end of the input.
  bool next(Buffer &block) {
    std::swap(block, carry_);
    carry_.resize(0);
    if (at_end_) return block.size() != 0;
    for (;;) {
      const std::size_t kept = block.size();
      block.resize(kept + kBlock);
      const std::size_t got = std::fread(block.data() + kept, 1, kBlock, in_);
      block.resize(kept + got);
      if (got == 0) {
        if (std::ferror(in_))
          fail(kDataError, name_ + ": cannot read: " + system_error_text(errno));
        at_end_ = true;
        return block.size() != 0;
      }
      const std::size_t newline = block.view().rfind('\n');
      if (newline != std::string_view::npos && newline >= kept) {
        carry_.assign(block.data() + newline + 1, block.size() - newline - 1);
        block.resize(newline + 1);
        return true;
      }
    }
  }

 private:
  std::FILE *in_;
  std::string name_;
  Buffer carry_;
  bool at_end_ = false;
};

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// What one block of lines gives: its rows, or the first fault in it. Line numbers are counted
// from the block's first line, so that blocks can be read on several threads. Each thread's part,
// and each of its columns, in cache lines of its own: written for every row, they would
// otherwise share lines with another thread's (on 32-bit x86 three parts' columns fit in one),
// and the line would pass from core to core on every value.
struct alignas(64) Values {
  std::vector<float> values;
};

struct alignas(64) Part {
  std::vector<Values> values;  // one per requested column
  Buffer times;
  std::size_t time_bytes = 0;  // the size of times when it last moved on
  std::size_t rows = 0;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  std::size_t fault_line = kNone;
  std::string fault;                // the message after "file:line: "
  std::size_t first_blank = kNone;  // a blank line that no data line has followed yet
};

class Parser {
 public:
  Parser(std::string file, const std::vector<std::string> &requested)
      : file_(std::move(file)), requested_(requested) {}

  // The header, the first line of the input.
  void header(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A UTF-8 byte order mark, as some spreadsheets write, is not part of the first name.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (std::size_t start = 0;;) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      names_.emplace_back(text.substr(start, comma - start));
      if (comma == text.size()) break;
      start = comma + 1;
    }
    for (const std::string &name : names_) {
      if (!name.empty() && name.front() == '"')
        fail(kDataError, where(1) + "quoted fields are not supported: " + quoted(name));
    }
    if (names_.size() == 1) {
      std::string hint;
      if (text.find(';') != std::string_view::npos) hint = " (is it separated by semicolons?)";
      if (text.find('\t') != std::string_view::npos) hint = " (is it separated by tabs?)";
      fail(kDataError, where(1) + "the header " + quoted(text) +
                           " names one column, the time, and no column to filter: fields must be "
                           "separated by commas" +
                           hint);
    }
    series_.time_name = names_[0];

    std::vector<std::string> wanted = requested_;
    if (wanted.empty()) wanted.push_back(names_[1]);
    for (const std::string &name : wanted) {
      std::size_t found = 0;
      for (std::size_t k = 1; k < names_.size(); ++k) {
        if (names_[k] != name) continue;
        if (found) {
          fail(kDataError, where(1) + "column " + quoted(name) + " appears twice, as column " +
                               std::to_string(found + 1) + " and " + std::to_string(k + 1));
        }
        found = k;
      }
      if (!found) {
        std::string list;
        for (std::size_t k = 1; k < names_.size(); ++k)
          list += (k > 1 ? ", " : "") + quoted(names_[k]);
        fail(kDataError,
             where(1) + "no column " + quoted(name) + ": the columns after the time are " + list);
      }
      order_.emplace_back(found, series_.columns.size());
      series_.columns.push_back({found, name, {}});
    }
    // Parsed in file order, so that one walk along the line finds them all.
    std::sort(order_.begin(), order_.end());
    column_count_ = series_.columns.size();
    have_header_ = true;
    lines_ = 1;
  }

  bool has_header() const { return have_header_; }

  // The lines of one block; safe to run on several blocks at once.
  void parse(std::string_view block, Part &part) const {
    // Cleared, not freed: the next block reuses the memory, without fresh pages to fault in.
    part.values.resize(column_count_);
    for (Values &column : part.values) column.values.clear();
    // The last block's times have moved on to the series: room for this one's, at that block's
    // share and a little more, so that they are not copied as they grow.
    const double share =
        part.bytes ? static_cast<double>(part.time_bytes) / static_cast<double>(part.bytes) : 0.5;
    part.times.resize(0);
    part.times.reserve(static_cast<std::size_t>(1.05 * share * static_cast<double>(block.size())) +
                       64);
    part.rows = part.lines = 0;
    part.bytes = block.size();
    part.fault_line = part.first_blank = kNone;
    // One walk along the block: each line's fields are scanned up to its end, which is where
    // the next line starts. A line ends at "\n", "\r\n" or the end of the input.
    const char *const last = block.data() + block.size();
    for (const char *at = block.data(); at != last; ++part.lines) {
      const char *blank = *at == '\r' ? at + 1 : at;
      if (blank == last || *blank == '\n') {
        if (part.first_blank == kNone) part.first_blank = part.lines;
        at = blank == last ? last : blank + 1;
        continue;
      }
      if (part.first_blank != kNone) {
        return fault(part, part.first_blank, "blank line before the end of the data");
      }
      at = row(at, last, part);
      if (!at) return;
      ++part.rows;
    }
  }

  // Appends a block's rows, in file order; the first fault in the file ends the program.
  void add(Part &part) {
    // A fault too means the block met a data line, which ends any blank run before it.
    if (pending_blank_ && (part.rows || part.fault_line != kNone))
      fail(kDataError, where(pending_blank_) + "blank line before the end of the data");
    if (part.fault_line != kNone)
      fail(kDataError, where(lines_ + part.fault_line + 1) + part.fault);
    if (part.first_blank != kNone && !pending_blank_)
      pending_blank_ = lines_ + part.first_blank + 1;
    if (series_.rows + part.rows > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
      fail(kDataError, file_ + ": more rows than the filter takes (2147483647)");
    series_.blocks.push_back(series_.rows);
    part.time_bytes = part.times.size();
    series_.times.push_back(std::move(part.times));
    for (std::size_t c = 0; c < part.values.size(); ++c) {
      std::vector<float> &values = series_.columns[c].values;
      values.insert(values.end(), part.values[c].values.begin(), part.values[c].values.end());
    }
    series_.rows += part.rows;
    lines_ += part.lines;
    bytes_ += part.bytes;
  }

  // Room for a file of this many bytes at the rows' length so far, so that the series is not
  // copied as it grows.
  void expect(std::uint64_t size) {
    if (!size || !series_.rows) return;
    const double scale = 1.02 * static_cast<double>(size) / static_cast<double>(bytes_);
    const double rows = std::min(scale * static_cast<double>(series_.rows),
                                 static_cast<double>(std::numeric_limits<int32_t>::max()));
    for (Column &column : series_.columns) column.values.reserve(static_cast<std::size_t>(rows));
  }

  Series finish() {
    if (!have_header_) fail(kDataError, file_ + ": no header line: the input is empty");
    return std::move(series_);
  }

 private:
  std::string where(std::size_t line) const { return file_ + ":" + std::to_string(line) + ": "; }

  static void fault(Part &part, std::size_t line, std::string message) {
    part.fault_line = line;
    part.fault = std::move(message);
  }

  // The line from at; returns where the next one starts, or nullptr after a fault.
  const char *row(const char *at, const char *last, Part &part) const {
    std::size_t k = 0;
    std::size_t next = 0;  // position in order_ of the next column to parse
    const char *stop;      // where the field ends: at ',', '\n', the "\r\n" or last
    for (;; ++k) {
      if (k != 0 && next < order_.size() && order_[next].first == k) {
        // The usual price is read as it is scanned; anything else is cut out and read in full.
        float value;
        stop = quick_decimal(at, last, value);
        if (!stop || !(stop == last || *stop == ',' || *stop == '\n' || line_ends(stop, last))) {
          stop = field_end(at, last);
          const std::string_view field = trimmed(at, stop, last);
          if (!unquoted(field, k, part) || !number(field, k, value, part)) return nullptr;
        }
        part.values[order_[next].second].values.push_back(value);
        ++next;
      } else if (k == 0) {
        stop = field_end(at, last);
        const std::string_view field = trimmed(at, stop, last);
        if (!unquoted(field, k, part)) return nullptr;
        put_time(part.times, field, last);
      } else {
        stop = field_end(at, last);
        if (!unquoted(trimmed(at, stop, last), k, part)) return nullptr;
      }
      if (stop == last || *stop != ',') break;
      at = stop + 1;
    }
    if (k + 1 != names_.size()) {
      fault(part, part.lines,
            std::to_string(k + 1) + (k == 0 ? " field" : " fields") + ", but the header has " +
                std::to_string(names_.size()));
      return nullptr;
    }
    if (stop != last && *stop == '\r') ++stop;
    return stop == last ? last : stop + 1;
  }

  // Appends the time and a '\n': eight bytes a step where the block has them, without a call
  // (called for every row, the C runtime's memcpy was a tenth of the win32 build's time).
  static void put_time(Buffer &times, std::string_view field, const char *last) {
    const std::size_t size = times.size();
    const std::size_t length = field.size();
    times.resize(size + length + 8);  // room for the last step's excess
    char *to = times.data() + size;
    const char *from = field.data();
    if (static_cast<std::size_t>(last - from) >= length + 8) {
      for (std::size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
    } else {
      for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
    to[length] = '\n';
    times.resize(size + length + 1);
  }

  // "\r" that ends the line, before its "\n" or the end of the input.
  static bool line_ends(const char *at, const char *last) {
    return *at == '\r' && (at + 1 == last || at[1] == '\n');
  }

  // The first ',' or '\n' from first, or last. Fields are short: a byte at a time beats a call.
  static const char *field_end(const char *first, const char *last) {
    while (first != last && *first != ',' && *first != '\n') ++first;
    return first;
  }

  // The field from first to stop, without the "\r" of a "\r\n" if it is the line's last.
  static std::string_view trimmed(const char *first, const char *stop, const char *last) {
    if (stop != first && (stop == last || *stop == '\n') && stop[-1] == '\r') --stop;
    return {first, static_cast<std::size_t>(stop - first)};
  }

  // Checked for every field: the test inline, the message apart.
  [[gnu::always_inline]] bool unquoted(std::string_view field, std::size_t k, Part &part) const {
    if (field.empty() || field.front() != '"') return true;
    refuse_quoted(field, k, part);
    return false;
  }

  [[gnu::noinline]] void refuse_quoted(std::string_view field, std::size_t k, Part &part) const {
    fault(part, part.lines,
          "column " + quoted(names_[std::min(k, names_.size() - 1)]) +
              ": quoted fields are not supported: " + quoted(field));
  }

  bool number(std::string_view field, std::size_t k, float &value, Part &part) const {
    const char *first = field.data();
    const char *last = first + field.size();
    // Plain decimals only: an optional sign, then a digit or a point. from_chars alone would
    // also take "inf" and "nan", and it knows no '+'.
    const char *digits = first;
    if (digits != last && *digits == '+')
      first = ++digits;
    else if (digits != last && *digits == '-')
      ++digits;
    const bool starts_right =
        digits != last && ((*digits >= '0' && *digits <= '9') || *digits == '.');
    value = 0;
    const auto [end, error] = starts_right
                                  ? std::from_chars(first, last, value, std::chars_format::general)
                                  : std::from_chars_result{first, std::errc::invalid_argument};
    if (error == std::errc() && end == last) return true;
    const std::string what = "column " + quoted(names_[k]) + ": ";
    if (field.empty()) {
      fault(part, part.lines, what + "empty field");
    } else if (error == std::errc::result_out_of_range && end == last) {
      fault(part, part.lines,
            what + quoted(field) +
                (decimal_is_large(field) ? " overflows binary32 (largest 3.4028235e+38)"
                                         : " underflows binary32 to zero (smallest 1e-45)"));
    } else {
      fault(part, part.lines, what + quoted(field) + " is not a number");
    }
    return false;
  }

  std::string file_;
  const std::vector<std::string> &requested_;
  bool have_header_ = false;
  std::size_t column_count_ = 0;  // parse() reads this, not series_, which add() changes meanwhile
  std::size_t lines_ = 0;         // lines added so far, the header included
  std::size_t pending_blank_ = 0;
  std::uint64_t bytes_ = 0;  // of the blocks added so far
  std::vector<std::string> names_;
  std::vector<std::pair<std::size_t, std::size_t>> order_;  // (index in file, position in columns)
  Series series_;
};

// Threads started once and given a wave of tasks at a time, which they run while the caller does
// the serial work beside them (reading, putting parts together, writing): on some systems (Wine
// among them) starting a thread costs as much as parsing a block. Waves follow each other within
// a millisecond or so, so a thread that runs out of work, and the caller that waits for the wave,
// first spin a little before they sleep: under Wine each sleep and each wake is a call to its
// server, and a contended lock one more.
class Pool {
 public:
  explicit Pool(std::size_t size = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                           8))
      : size_(size) {
    for (std::size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_) thread.join();
  }

  std::size_t size() const { return size_; }

  // Starts task(0) to task(count - 1) and returns; wait() returns when they are done. One wave at
  // a time: start() follows wait(), and count is at most 65535.
  void start(std::size_t count, std::function<void(std::size_t)> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = std::move(task);
      pending_.store(count, std::memory_order_relaxed);
      wave_ = (wave_ + 1) & 0xffffffffu;
      // Released with the task: a thread that sees this wave sees its task.
      claim_.store(wave_ << 32 | std::uint64_t{count} << 16, std::memory_order_release);
    }
    wake_.notify_all();
  }

  void wait() {
    for (int i = 0; i < kSpins && pending_.load(std::memory_order_acquire) != 0; ++i) relax();
    if (pending_.load(std::memory_order_acquire) == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
  }

 private:
  static constexpr int kSpins = 1 << 12;  // some 100 microseconds

  static void relax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }

  // claim_ holds the wave's number, its count of tasks and the next task to take, so that a
  // thread still on one wave can never take a task of the next.
  void work() {
    std::uint64_t seen = 0;
    for (;;) {
      std::uint64_t claim = claim_.load(std::memory_order_acquire);
      for (int i = 0; i < kSpins && claim >> 32 == seen; ++i) {
        relax();
        claim = claim_.load(std::memory_order_acquire);
      }
      if (claim >> 32 == seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock,
                   [&] { return stop_ || claim_.load(std::memory_order_acquire) >> 32 != seen; });
        if (stop_) return;
        claim = claim_.load(std::memory_order_acquire);
      }
      seen = claim >> 32;
      while (claim >> 32 == seen && (claim & 0xffff) < (claim >> 16 & 0xffff)) {
        if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
          continue;
        task_(static_cast<std::size_t>(claim & 0xffff));
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          std::lock_guard<std::mutex> lock(mutex_);
          done_.notify_all();
        }
        claim = claim_.load(std::memory_order_acquire);
      }
    }
  }

  std::size_t size_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void(std::size_t)> task_;
  std::uint64_t wave_ = 0;  // under mutex_
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::size_t> pending_{0};
  bool stop_ = false;  // under mutex_
};

// A mapped file's lines in chunks, one for each task: chunk k holds the lines that start in
// [start + k * kBlock, start + (k + 1) * kBlock), the last one the lines up to the end.
class Chunks {
 public:
  Chunks(std::string_view map, std::size_t start)
      : map_(map),
        start_(start),
        count_(map.size() > start ? (map.size() - start - 1) / kBlock + 1 : 0) {}

  std::size_t count() const { return count_; }
  std::size_t begin(std::size_t k) const { return start_ + k * kBlock; }

  std::string_view operator[](std::size_t k) const {
    const std::size_t first = start_ + k * kBlock;
    const std::size_t next = first + kBlock;
    std::size_t begin = first;
    if (k != 0) {
      // The first '\n' ends the line that began in the chunk before; none before the next
      // chunk's first byte means that no line starts in this one.
      const std::size_t newline = map_.find('\n', first - 1);
      if (newline == std::string_view::npos || newline >= next - 1) return {};
      begin = newline + 1;
    }
    if (k + 1 == count_) return map_.substr(begin);
    const std::size_t newline = map_.find('\n', std::max(begin, next - 1));
    return map_.substr(
        begin, newline == std::string_view::npos ? std::string_view::npos : newline + 1 - begin);
  }

 private:
  std::string_view map_;
  std::size_t start_;
  std::size_t count_;
};

// A wave of blocks parsed on the pool's threads while the wave before is added, in file order.
// A file is mapped into memory and parsed where it lies, in chunks; anything else (a pipe, or a
// file that cannot be mapped) is read in turn here, the next wave beside the parsing of the one
// before.
Series read_series(Pool &pool, std::FILE *in, const std::string &name,
                   const std::vector<std::string> &columns) {
  Parser parser(name, columns);
  const std::uint64_t size = input_size(in);
  std::vector<Buffer> blocks[2] = {std::vector<Buffer>(pool.size()),
                                   std::vector<Buffer>(pool.size())};
  std::vector<Part> parts[2] = {std::vector<Part>(pool.size()), std::vector<Part>(pool.size())};
  std::size_t counts[2] = {0, 0};

  std::function<void(int)> start;  // the next wave into a set, read and parsed
  const Mapping mapping(in, size, name);
  std::optional<Chunks> chunks;
  std::optional<Reader> reader;
  std::size_t chunk = 0;
  if (!mapping.view().empty()) {
    const std::string_view map = mapping.view();
    const std::size_t newline = std::min(map.find('\n'), map.size());
    parser.header(map.substr(0, newline));
    chunks.emplace(map, std::min(newline + 1, map.size()));
    start = [&](int set) {
      if (chunk) mapping.release(chunks->begin(chunk) - 1);  // the next chunk looks one byte back
      counts[set] = std::min(pool.size(), chunks->count() - chunk);
      if (!counts[set]) return;
      pool.start(counts[set], [&, set, first = chunk](std::size_t i) {
        parser.parse((*chunks)[first + i], parts[set][i]);
      });
      chunk += counts[set];
    };
  } else {
    reader.emplace(in, name);
    auto fill = [&](int set) {
      std::size_t count = 0;
      while (count < blocks[set].size() && reader->next(blocks[set][count])) {
        Buffer &block = blocks[set][count];
        if (!parser.has_header()) {
          const std::size_t newline = std::min(block.view().find('\n'), block.size());
          parser.header(block.view().substr(0, newline));
          block.erase_front(std::min(newline + 1, block.size()));
        }
        ++count;
      }
      counts[set] = count;
    };
    fill(0);
    start = [&, fill](int set) {
      if (counts[set]) {
        pool.start(counts[set],
                   [&, set](std::size_t i) { parser.parse(blocks[set][i].view(), parts[set][i]); });
      }
      fill(1 - set);  // beside the parsing
    };
  }
  try {
    start(0);
    for (int set = 0, first = 1; counts[set]; set = 1 - set, first = 0) {
      pool.wait();
      const std::size_t adding = counts[set];  // a pipe's next wave is read into this set
      start(1 - set);
      for (std::size_t i = 0; i < adding; ++i) parser.add(parts[set][i]);
      if (first && counts[1 - set]) parser.expect(size);
    }
  } catch (...) {
    pool.wait();  // the wave in flight uses the blocks and parts of this frame
    throw;
  }
  pool.wait();
  return parser.finish();
}

// --- Writing ----------------------------------------------------------------------------------

struct Table {
  const Series &series;
  const std::vector<int32_t> &periods;
  const std::vector<std::unique_ptr<float[]>> &filtered;

  // The rows of one block of input, as text.
  void rows(std::size_t block, Buffer &out) const {
    const bool last_block = block + 1 == series.blocks.size();
    const std::size_t first = series.blocks[block];
    const std::size_t last = last_block ? series.rows : series.blocks[block + 1];
    const Buffer &times = series.times[block];
    const std::size_t fields = series.columns.size() * (1 + periods.size());
    out.resize(times.size() + (last - first) * fields * (kLongest + 1));
    char *at = out.data();
    const char *time = times.data();
    for (std::size_t row = first; row < last; ++row) {
      // Times are short: copied a byte at a time as the end is looked for, without a call.
      for (char c; (c = *time++) != '\n';) *at++ = c;
      std::size_t k = 0;
      for (const Column &column : series.columns) {
        *at++ = ',';
        at = put_number(at, column.values[row]);
        for (std::size_t p = 0; p < periods.size(); ++p) {
          *at++ = ',';
          at = put_number(at, filtered[k++][row]);
        }
      }
      *at++ = '\n';
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
  }
};

void print(Pool &pool, const Series &series, const std::vector<int32_t> &periods,
           const std::vector<std::unique_ptr<float[]>> &filtered) {
  std::string header = series.time_name;
  for (const Column &column : series.columns) {
    header += ',' + column.name;
    for (int32_t period : periods) header += ',' + column.name + '_' + std::to_string(period);
  }
  header += '\n';
  write_out(header);

  // Rows are independent once filtered: chunks are formatted on several threads, a wave at a
  // time, and written in order.
  const Table table{series, periods, filtered};
  const std::size_t chunks = series.blocks.size();
  // Two sets of texts: one being formatted while the other is written.
  std::vector<Buffer> texts[2] = {std::vector<Buffer>(pool.size()),
                                  std::vector<Buffer>(pool.size())};
  auto format = [&](int set, std::size_t wave) {
    const std::size_t count = wave < chunks ? std::min(pool.size(), chunks - wave) : 0;
    if (count)
      pool.start(count, [&, set, wave](std::size_t i) { table.rows(wave + i, texts[set][i]); });
    return count;
  };
  std::size_t wave = 0;
  std::size_t count = format(0, 0);
  try {
    for (int set = 0; count; set = 1 - set) {
      pool.wait();
      const std::size_t next = format(1 - set, wave + count);
      for (std::size_t i = 0; i < count; ++i) write_out(texts[set][i].view());
      wave += count;
      count = next;
    }
  } catch (...) {
    pool.wait();  // the wave in flight writes into the texts of this frame
    throw;
  }
  pool.wait();
}

int run(const std::vector<std::string> &args) {
  binary_streams();
  const Options options = parse_arguments(args);

  // The library first: if it is missing, say so before reading any input.
  const QuorvelFunction quorvel = load_quorvel();

  std::FILE *in = stdin;
  std::string name = "<stdin>";
  if (!options.file.empty()) {
    name = options.file;
    in = open_input(name);
    if (!in) fail(kDataError, name + ": cannot open: " + system_error_text(errno));
  }
  Pool pool;
  const Series series = read_series(pool, in, name, options.columns);
  if (in != stdin) std::fclose(in);

  // Each column whole in one call, once per period.
  std::vector<std::unique_ptr<float[]>> filtered;
  for (const Column &column : series.columns) {
    for (int32_t period : options.periods) {
      float *out =
          filtered.emplace_back(std::make_unique_for_overwrite<float[]>(series.rows)).get();
      quorvel(column.values.data(), period, static_cast<int32_t>(series.rows), out);
    }
  }
  print(pool, series, options.periods, filtered);
  return EXIT_SUCCESS;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  try {
    return run(args);
  } catch (const Exit &exit) {
    write_stderr(exit.message);
    return exit.status;
  }
}
#else
int main(int argc, char **argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Exit &exit) {
    write_stderr(exit.message);
    return exit.status;
  }
}
#endif
