// quorvel: filters columns of a CSV price series with the Quorvel library, which it loads at run time
// by name, as an application does: from its own folder first (or, installed, the library folder
// beside it), never from the current directory.
//
// One pass over the input in large blocks. Only the requested columns are parsed, each straight to
// the nearest binary32 (std::from_chars); the time column is kept as written. Every number is
// printed as the shortest text that reads back as the same binary32 (std::to_chars), so the output
// is byte for byte the same on every platform.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Quorvel.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef QUORVEL_CLI_VERSION
#error "QUORVEL_CLI_VERSION must come from the build (the project's version)"
#endif

namespace {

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
constexpr std::size_t kBlock = std::size_t{1} << 20;

using QuorvelFunction = void(QUORVEL_CDECL *)(const float *input, int32_t period, int32_t count,
                                              float *output);

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void fail(int status, std::string_view message) {
  std::string line = "quorvel: ";
  line.append(message);
  line += '\n';
  if (status == kUsageError) line += "Try 'quorvel --help' for more information.\n";
  write_stderr(line);
  std::exit(status);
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
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                          out.back() == '.')) {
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
    fail(kDataError, "cannot load " + to_utf8(path.c_str()) + ": " + windows_error_text(GetLastError()));
  }
  FARPROC symbol = GetProcAddress(module, "Quorvel");
  if (!symbol) fail(kDataError, to_utf8(path.c_str()) + " has no export Quorvel");
  // Through a generic function type: GetProcAddress's own type says nothing of the arguments.
  return reinterpret_cast<QuorvelFunction>(reinterpret_cast<void (*)()>(symbol));
}

std::FILE *open_input(const std::string &path) { return _wfopen(to_wide(path).c_str(), L"rb"); }

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

// Bytes in, bytes out: no "\r\n" translation, so the text is the same as on Linux.
void binary_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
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
  const std::string candidates[] = {dir + "libQuorvel.so." QUORVEL_CLI_SOVERSION,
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

void binary_streams() {}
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
  if (first == last || (*first == '-' && text.front() == '+') || error != std::errc() || end != last) {
    fail(kUsageError, "--period: " + quoted(text) + " is not an integer from -2147483648 to 2147483647");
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
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      std::exit(std::fflush(stdout) == 0 ? EXIT_SUCCESS : kDataError);
    }
    if (arg == "--version") {
      const std::string text = "quorvel " QUORVEL_CLI_VERSION "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::exit(std::fflush(stdout) == 0 ? EXIT_SUCCESS : kDataError);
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
        if (std::find(options.columns.begin(), options.columns.end(), item) != options.columns.end())
          fail(kUsageError, "--column: " + quoted(item) + " given twice");
        options.columns.emplace_back(item);
      } else {
        const int32_t period = parse_period(item);
        if (std::find(options.periods.begin(), options.periods.end(), period) != options.periods.end())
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

struct Column {
  std::size_t index;  // in the file, 0 being the time
  std::string name;
  std::vector<float> values;
};

class Reader {
 public:
  Reader(std::FILE *in, std::string name) : in_(in), name_(std::move(name)), buffer_(kBlock) {
    std::setvbuf(in_, nullptr, _IONBF, 0);  // our blocks are the buffer
  }

  // Calls line(text) for every line, without its "\n" or "\r\n"; the text stays valid until the
  // next line.
  template <typename Line>
  void each_line(Line &&line) {
    std::size_t begin = 0, end = 0;
    bool at_end = false;
    for (;;) {
      const char *newline =
          static_cast<const char *>(std::memchr(buffer_.data() + begin, '\n', end - begin));
      if (newline) {
        const std::size_t length = static_cast<std::size_t>(newline - (buffer_.data() + begin));
        line(trimmed(begin, length));
        begin += length + 1;
        continue;
      }
      if (at_end) {
        if (begin < end) line(trimmed(begin, end - begin));
        return;
      }
      // Keep the partial line, grow the buffer if the line fills it, read the next block.
      std::memmove(buffer_.data(), buffer_.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      if (buffer_.size() - end < kBlock / 2) buffer_.resize(buffer_.size() * 2);
      const std::size_t got = std::fread(buffer_.data() + end, 1, buffer_.size() - end, in_);
      if (got == 0) {
        if (std::ferror(in_)) fail(kDataError, name_ + ": cannot read: " + system_error_text(errno));
        at_end = true;
      }
      end += got;
    }
  }

 private:
  std::string_view trimmed(std::size_t begin, std::size_t length) const {
    if (length > 0 && buffer_[begin + length - 1] == '\r') --length;
    return {buffer_.data() + begin, length};
  }

  std::FILE *in_;
  std::string name_;
  std::vector<char> buffer_;
};

struct Series {
  std::string time_name;
  std::string times;  // each row's time as written, each followed by '\n'
  std::vector<Column> columns;
  std::size_t rows = 0;
};

class Parser {
 public:
  Parser(std::string file, const std::vector<std::string> &requested)
      : file_(std::move(file)), requested_(requested) {}

  void line(std::string_view text) {
    ++number_;
    if (number_ == 1) return header(text);
    if (text.empty()) {
      if (!blank_) blank_ = number_;
      return;
    }
    if (blank_) fail(kDataError, where(blank_) + "blank line before the end of the data");
    if (series_.rows == static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
      fail(kDataError, where(number_) + "more rows than the filter takes (2147483647)");

    std::size_t k = 0;
    std::size_t next = 0;  // position in series_.columns of the next column to parse
    for (std::size_t start = 0;; ++k) {
      const char *comma = static_cast<const char *>(
          std::memchr(text.data() + start, ',', text.size() - start));
      const std::size_t stop = comma ? static_cast<std::size_t>(comma - text.data()) : text.size();
      const std::string_view field = text.substr(start, stop - start);
      if (!field.empty() && field.front() == '"') {
        fail(kDataError, where(number_) + "column " + quoted(names_[std::min(k, names_.size() - 1)]) +
                             ": quoted fields are not supported: " + quoted(field));
      }
      if (k == 0) {
        series_.times.append(field);
        series_.times += '\n';
      } else if (next < order_.size() && order_[next].first == k) {
        series_.columns[order_[next].second].values.push_back(number(field, k));
        ++next;
      }
      if (!comma) break;
      start = stop + 1;
    }
    if (k + 1 != names_.size()) {
      fail(kDataError, where(number_) + std::to_string(k + 1) + (k == 0 ? " field" : " fields") +
                           ", but the header has " + std::to_string(names_.size()));
    }
    ++series_.rows;
  }

  Series finish() {
    if (number_ == 0) fail(kDataError, file_ + ": no header line: the input is empty");
    return std::move(series_);
  }

 private:
  std::string where(long long line) const { return file_ + ":" + std::to_string(line) + ": "; }

  void header(std::string_view text) {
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
                           "separated by commas" + hint);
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
        for (std::size_t k = 1; k < names_.size(); ++k) list += (k > 1 ? ", " : "") + quoted(names_[k]);
        fail(kDataError, where(1) + "no column " + quoted(name) + ": the columns after the time are " + list);
      }
      order_.emplace_back(found, series_.columns.size());
      series_.columns.push_back({found, name, {}});
    }
    // Parsed in file order, so that one walk along the line finds them all.
    std::sort(order_.begin(), order_.end());
  }

  float number(std::string_view field, std::size_t k) {
    const char *first = field.data();
    const char *last = first + field.size();
    // Plain decimals only: an optional sign, then a digit or a point. from_chars alone would
    // also take "inf" and "nan", and it knows no '+'.
    const char *digits = first;
    if (digits != last && *digits == '+') first = ++digits;
    else if (digits != last && *digits == '-') ++digits;
    const bool starts_right = digits != last && ((*digits >= '0' && *digits <= '9') || *digits == '.');
    float value = 0;
    const auto [end, error] =
        starts_right ? std::from_chars(first, last, value, std::chars_format::general)
                     : std::from_chars_result{first, std::errc::invalid_argument};
    if (error == std::errc() && end == last) return value;
    const std::string what = where(number_) + "column " + quoted(names_[k]) + ": ";
    if (field.empty()) fail(kDataError, what + "empty field");
    if (error == std::errc::result_out_of_range && end == last) {
      if (decimal_is_large(field))
        fail(kDataError, what + quoted(field) + " overflows binary32 (largest 3.4028235e+38)");
      fail(kDataError, what + quoted(field) + " underflows binary32 to zero (smallest 1e-45)");
    }
    fail(kDataError, what + quoted(field) + " is not a number");
  }

  std::string file_;
  const std::vector<std::string> &requested_;
  long long number_ = 0;
  long long blank_ = 0;
  std::vector<std::string> names_;
  std::vector<std::pair<std::size_t, std::size_t>> order_;  // (index in file, position in columns)
  Series series_;
};

// --- Writing ----------------------------------------------------------------------------------

class Writer {
 public:
  Writer() : buffer_(kBlock) {}

  void text(std::string_view text) {
    if (buffer_.size() - used_ < text.size()) flush();
    if (text.size() > buffer_.size()) return write(text.data(), text.size());
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }

  void character(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }

  void number(float value) {
    constexpr std::size_t kLongest = 16;  // "-1.17549435e-38"
    if (buffer_.size() - used_ < kLongest) flush();
    char *at = buffer_.data() + used_;
    // NaN without a sign: its sign bit carries no meaning, and readers differ on "-nan".
    if (value != value) {
      std::memcpy(at, "nan", 3);
      used_ += 3;
      return;
    }
    used_ = static_cast<std::size_t>(std::to_chars(at, buffer_.data() + buffer_.size(), value).ptr -
                                     buffer_.data());
  }

  void flush() {
    write(buffer_.data(), used_);
    used_ = 0;
  }

  void close() {
    flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed();
  }

 private:
  void write(const char *data, std::size_t size) {
    if (size && std::fwrite(data, 1, size, stdout) != size) failed();
  }

  [[noreturn]] static void failed() {
    fail(kDataError, "cannot write the output: " + system_error_text(errno));
  }

  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

void print(const Series &series, const std::vector<int32_t> &periods,
           const std::vector<std::vector<float>> &filtered) {
  Writer out;
  out.text(series.time_name);
  for (const Column &column : series.columns) {
    out.character(',');
    out.text(column.name);
    for (int32_t period : periods) {
      out.character(',');
      out.text(column.name);
      out.character('_');
      out.text(std::to_string(period));
    }
  }
  out.character('\n');
  const char *time = series.times.data();
  for (std::size_t row = 0; row < series.rows; ++row) {
    const char *end = static_cast<const char *>(
        std::memchr(time, '\n', static_cast<std::size_t>(series.times.data() + series.times.size() - time)));
    out.text({time, static_cast<std::size_t>(end - time)});
    time = end + 1;
    std::size_t k = 0;
    for (const Column &column : series.columns) {
      out.character(',');
      out.number(column.values[row]);
      for (std::size_t p = 0; p < periods.size(); ++p) {
        out.character(',');
        out.number(filtered[k++][row]);
      }
    }
    out.character('\n');
  }
  out.close();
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
  Parser parser(name, options.columns);
  Reader(in, name).each_line([&](std::string_view line) { parser.line(line); });
  if (in != stdin) std::fclose(in);
  const Series series = parser.finish();

  // Each column whole in one call, once per period.
  std::vector<std::vector<float>> filtered;
  for (const Column &column : series.columns) {
    for (int32_t period : options.periods) {
      std::vector<float> &out = filtered.emplace_back(series.rows);
      quorvel(column.values.data(), period, static_cast<int32_t>(series.rows), out.data());
    }
  }
  print(series, options.periods, filtered);
  return EXIT_SUCCESS;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  return run(args);
}
#else
int main(int argc, char **argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
