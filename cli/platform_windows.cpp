// The platform on Windows. Wide APIs throughout, so that a folder or file name in any language
// works whatever the ANSI code page; the names are carried as UTF-8 inside.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "errors.hpp"
#include "platform.hpp"

namespace quorvel_cli {
namespace {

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
  out.resize(std::wcslen(out.c_str()));
  return out;
}

std::string windows_error_text(DWORD error) {
  wchar_t *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string out = length != 0 ? to_utf8(text) : "error " + std::to_string(error);
  LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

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

// The file version in a DLL's version resource, as "major.minor.patch", or empty.
std::string file_version(const std::wstring &path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> data(size);
  void *fixed = nullptr;
  UINT length = 0;
  if (GetFileVersionInfoW(path.c_str(), 0, size, data.data()) == 0 ||
      VerQueryValueW(data.data(), L"\\", &fixed, &length) == 0 || length < sizeof(VS_FIXEDFILEINFO))
    return {};
  const auto *info = static_cast<const VS_FIXEDFILEINFO *>(fixed);
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS));
}

// A DLL from the program's folder, by an absolute path with the altered search order: its own
// dependencies are looked for in its folder, and the current directory plays no part. what names
// it in the message.
HMODULE open_library(const std::wstring &path, const std::string &what) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    fail(kDataError, "cannot load the " + what + ": looked for " + to_utf8(path.c_str()) +
                         " only: " + windows_error_text(GetLastError()));
  }
  return module;
}

// A function of the DLL, through a generic function type: GetProcAddress's own type says nothing
// of the arguments.
template <class Function>
void find_export(HMODULE module, const char *name, const std::wstring &path, Function &function) {
  FARPROC symbol = GetProcAddress(module, name);
  if (symbol == nullptr) fail(kDataError, to_utf8(path.c_str()) + " has no export " + name);
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(symbol));
}

}  // namespace

Library load_quorvel() {
  const std::wstring path = program_directory() + L"Quorvel.dll";
  HMODULE module = open_library(path, "library");
  Library library{nullptr, to_utf8(path.c_str()), file_version(path)};
  find_export(module, "Quorvel", path, library.quorvel);
  return library;
}

StreamLibrary load_quorvel_stream() {
  const std::wstring path = program_directory() + L"QuorvelStream.dll";
  HMODULE module = open_library(path, "stream library");
  StreamLibrary library{};
  find_export(module, "quorvel_stream_init", path, library.init);
  find_export(module, "quorvel_stream_push", path, library.push);
  find_export(module, "quorvel_stream_save", path, library.save);
  find_export(module, "quorvel_stream_load", path, library.load);
  find_export(module, "quorvel_stream_message", path, library.message);
  find_export(module, "quorvel_stream_period", path, library.period);
  find_export(module, "quorvel_stream_count", path, library.count);
  return library;
}

void binary_streams() { _setmode(_fileno(stdin), _O_BINARY); }

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

std::FILE *open_input(const std::string &path) { return _wfopen(to_wide(path).c_str(), L"rb"); }

std::uint64_t input_size(std::FILE *in) {
  struct _stat64 status;
  if (_fstat64(_fileno(in), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::uint64_t input_size(const std::string &file) {
  struct _stat64 status;
  const int result =
      file.empty() ? _fstat64(_fileno(stdin), &status) : _wstat64(to_wide(file).c_str(), &status);
  return result == 0 && (status.st_mode & _S_IFMT) == _S_IFREG
             ? static_cast<std::uint64_t>(status.st_size)
             : 0;
}

bool input_is_live(const std::string &file) {
  struct _stat64 status;
  const int result =
      file.empty() ? _fstat64(_fileno(stdin), &status) : _wstat64(to_wide(file).c_str(), &status);
  return result == 0 && (status.st_mode & _S_IFMT) != _S_IFREG;
}

// A pipe's buffer is its creator's choice.
void prepare_live_input(std::FILE * /*in*/) {}

// Through the handle, not the C runtime: ReadFile on a pipe returns what has arrived.
bool read_some(std::FILE *in, char *data, std::size_t size, std::size_t &got, std::string &reason) {
  const auto handle = reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(_fileno(in)));
  DWORD count = 0;
  got = 0;
  if (ReadFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &count,
               nullptr) == 0) {
    const DWORD error = GetLastError();
    // The writer has closed the pipe: the end of the input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return true;
    reason = windows_error_text(error);
    return false;
  }
  got = count;
  return true;
}

bool input_ready(std::FILE *in) {
  const auto handle = reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(_fileno(in)));
  DWORD waiting = 0;
  // A pipe says how many bytes wait in it; anything else (a console) is read as it comes.
  return PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) != 0 && waiting != 0;
}

bool replace_file(const std::string &path, std::string_view bytes, std::string &reason) {
  // Beside it, so that the move stays on one volume and replaces it at once; named for this
  // process, so that two runs do not write into one file.
  const std::wstring target = to_wide(path);
  const std::wstring temporary =
      target + L".quorvel-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason =
        "cannot create " + to_utf8(temporary.c_str()) + ": " + windows_error_text(GetLastError());
    return false;
  }
  bool written = true;
  while (written && !bytes.empty()) {
    DWORD count = 0;
    written =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) != 0 &&
        count != 0;
    bytes.remove_prefix(count);
  }
  written = written && FlushFileBuffers(file) != 0;
  const DWORD error = GetLastError();
  if (CloseHandle(file) == 0 || !written) {
    reason = windows_error_text(written ? GetLastError() : error);
    DeleteFileW(temporary.c_str());
    return false;
  }
  if (MoveFileExW(temporary.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    reason = windows_error_text(GetLastError());
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

// Bytes out, as on Linux, when the stream is a file or a pipe. A console shows UTF-16, so there
// the UTF-8 text is converted, and names in any script show as written whatever its code page.
bool write_all(Stream stream, std::string_view text, std::string &reason) {
  HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode;
  if (!text.empty() && GetConsoleMode(handle, &mode) != 0) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      const auto part = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1 << 14));
      if (WriteConsoleW(handle, wide.data() + done, part, &written, nullptr) == 0 || written == 0) {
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
    if (WriteFile(handle, text.data(), part, &written, nullptr) == 0) {
      const DWORD error = GetLastError();
      // A reader that has gone (quorvel ... | head) ends the program quietly, as the signal does
      // on Linux: Windows says ERROR_NO_DATA or ERROR_BROKEN_PIPE, Wine ERROR_PIPE_NOT_CONNECTED
      // for a Unix pipe.
      if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
        throw Exit{kClosedPipe, ""};
      reason = windows_error_text(error);
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

Mapping::Mapping(std::FILE *in, std::uint64_t size, const std::string &name) : name_(name) {
  if (size == 0 || size > kMappable) return;
  // The C runtime gives the file's handle as an integer.
  const auto file = reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(_fileno(in)));
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return;
  data_ = static_cast<const char *>(
      MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)));
  if (data_ == nullptr) {
    CloseHandle(mapping);
    return;
  }
  mapping_ = mapping;
  size_ = static_cast<std::size_t>(size);
}

Mapping::~Mapping() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
}

// The pages of a view that have been read stay in the working set until the system wants them
// back, and under Wine for as long as the view lasts: every 64 MiB the view is unmapped, which
// takes them out, and mapped again, whose pages then fault in from the system's cache as the
// first view's did.
void Mapping::release(std::size_t end) {
  constexpr std::size_t kRemap = std::size_t{64} << 20;
  if (mapping_ == nullptr || end < released_ + kRemap) return;
  UnmapViewOfFile(data_);
  data_ = static_cast<const char *>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, size_));
  if (data_ == nullptr) {
    size_ = 0;
    fail(kDataError,
         name_ + ": cannot map it into memory again: " + windows_error_text(GetLastError()));
  }
  released_ = end;
}

}  // namespace quorvel_cli

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(quorvel_cli::to_utf8(argv[i]));
  return quorvel_cli::run(args);
}
