// A library loaded by its file name at run time and its exports resolved by their undecorated
// names, as a host does (dlopen, or LoadLibraryA with a cdecl pointer on 32-bit Windows): the
// filter's library, or the stream library.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quorvel::test {

// Declared as a host without the library's header would: explicitly cdecl on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
using FilterFunction = void(__cdecl*)(const float*, std::int32_t, std::int32_t, float*);
#else
using FilterFunction = void (*)(const float*, std::int32_t, std::int32_t, float*);
#endif

#if defined(_WIN32)
inline constexpr const char* kLibraryName = "Quorvel.dll";
inline constexpr const char* kStreamLibraryName = "QuorvelStream.dll";
#else
inline constexpr const char* kLibraryName = "libQuorvel.so";
inline constexpr const char* kStreamLibraryName = "libQuorvelStream.so";
#endif

class Library {
 public:
  // A bare name is found as the platform finds libraries; a path is loaded from there. Without
  // the export named entry it counts as not loaded (error() says so).
  explicit Library(const std::string& path = kLibraryName, const char* entry = "Quorvel") {
#if defined(_WIN32)
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
      error_ = "LoadLibraryA(" + path + ") failed: error " + std::to_string(GetLastError());
      return;
    }
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
      const char* why = dlerror();
      error_ = why != nullptr ? why : "dlopen(" + path + ") failed";
      return;
    }
#endif
    if (symbol(entry) == nullptr) {
      error_ = path + " has no export " + entry;
      return;
    }
    filter_ = reinterpret_cast<FilterFunction>(symbol("Quorvel"));
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { close(); }

  // True when the module is gone; a second close does nothing.
  bool close() {
    if (module_ == nullptr) return true;
#if defined(_WIN32)
    const bool closed = FreeLibrary(module_) != 0;
#else
    const bool closed = dlclose(module_) == 0;
#endif
    module_ = nullptr;
    filter_ = nullptr;
    return closed;
  }

  // The filter, or null in a library without it (the stream library).
  FilterFunction filter() const { return filter_; }
  const std::string& error() const { return error_; }

  void* symbol(const char* name) const {
    if (module_ == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
#else
    return dlsym(module_, name);
#endif
  }

#if defined(_WIN32)
  void* ordinal(unsigned n) const {
    return module_ == nullptr ? nullptr
                              : reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(n)));
  }
#endif

 private:
#if defined(_WIN32)
  HMODULE module_ = nullptr;
#else
  void* module_ = nullptr;
#endif
  FilterFunction filter_ = nullptr;
  std::string error_;
};

}  // namespace quorvel::test
