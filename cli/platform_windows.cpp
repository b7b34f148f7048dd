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

}  // namespace

Library load_quorvel() {
  const std::wstring path = program_directory() + L"Quorvel.dll";
  // An absolute path with the altered search order: the DLL's own dependencies are looked for in
  // its folder, and the current directory plays no part.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    fail(kDataError, "cannot load the library: looked for " + to_utf8(path.c_str()) +
                         " only: " + windows_error_text(GetLastError()));
  }
  FARPROC symbol = GetProcAddress(module, "Quorvel");
  if (symbol == nullptr) fail(kDataError, to_utf8(path.c_str()) + " has no export Quorvel");
  // Through a generic function type: GetProcAddress's own type says nothing of the arguments.
  return {reinterpret_cast<QuorvelFunction>(reinterpret_cast<void (*)()>(symbol)),
          to_utf8(path.c_str()), file_version(path)};
}

void binary_streams() { _setmode(_fileno(stdin), _O_BINARY); }

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

std::FILE *open_input(const std::string &path) { return _wfopen(to_wide(path).c_str(), L"rb"); }

std::uint64_t input_size(std::FILE *in) {
  struct _stat64 status;
  if (_fstat64(_fileno(in), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return 0;
  return static_cast<std::uint64_t>(status.st_size);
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

Mapping::Mapping(std::FILE *in, std::uint64_t size, const std::string & /*name*/) {
  if (size == 0 || size > kMappable) return;
  // The C runtime gives the file's handle as an integer.
  const auto file = reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(_fileno(in)));
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return;
  data_ = static_cast<const char *>(
      MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)));
  // The view holds the mapping object open until it is unmapped.
  CloseHandle(mapping);
  if (data_ != nullptr) size_ = static_cast<std::size_t>(size);
}

Mapping::~Mapping() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

// The system trims what has been read from the working set as it needs.
void Mapping::release(std::size_t /*end*/) const {}

}  // namespace quorvel_cli

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(quorvel_cli::to_utf8(argv[i]));
  return quorvel_cli::run(args);
}
