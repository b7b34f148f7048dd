// The platform on Linux and other POSIX systems.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.hpp"
#include "platform.hpp"

namespace quorvel_cli {
namespace {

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

// The message for a mapped file that shrinks while it is read, which the system signals, as the
// handler writes it: only a write and an exit are safe there.
char shrunk_message[1024];
std::size_t shrunk_length = 0;

extern "C" void on_shrunk(int) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, shrunk_message, shrunk_length);
  _exit(kDataError);
}

// A library beside the program (a build tree), then in the installed library folder beside it,
// then on the loader's search path by SONAME. A name without a slash never searches the current
// directory. what names it in the message.
void *open_library(const std::string &soname, const std::string &what) {
  const std::string dir = program_directory();
  const std::string candidates[] = {dir + soname, dir + QUORVEL_CLI_BIN_TO_LIB "/" + soname};
  for (const std::string &path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) fail(kDataError, std::string("cannot load ") + dlerror());
    return module;
  }
  void *module = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    fail(kDataError, "cannot load the " + what + ": looked for " + candidates[0] + ", " +
                         candidates[1] + " and " + soname +
                         " on the loader's search path: " + dlerror());
  }
  return module;
}

// The file loaded, its links followed to the name that carries the whole version
// (libQuorvel.so.1.0.0).
std::string loaded_path(void *module, const std::string &soname) {
  std::string path = soname;
  link_map *map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    path = map->l_name;
    if (char *real = realpath(map->l_name, nullptr)) {
      path = real;
      std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    }
  }
  return path;
}

// A function of the library, through a generic pointer: dlsym's own type says nothing of it.
template <class Function>
void find_symbol(void *module, const char *name, const std::string &path, Function &function) {
  void *symbol = dlsym(module, name);
  if (symbol == nullptr) {
    fail(kDataError, path + " has no symbol " + name + ": " + dlerror());
  }
  std::memcpy(&function, &symbol, sizeof function);
}

}  // namespace

Library load_quorvel() {
  const std::string soname = "libQuorvel.so." QUORVEL_CLI_SOVERSION;
  void *module = open_library(soname, "library");
  Library library{nullptr, loaded_path(module, soname), ""};
  const std::size_t name = library.path.rfind('/') + 1;
  const std::string prefix = "libQuorvel.so.";
  if (library.path.compare(name, prefix.size(), prefix) == 0 &&
      library.path.find_first_not_of("0123456789.", name + prefix.size()) == std::string::npos)
    library.version = library.path.substr(name + prefix.size());
  find_symbol(module, "Quorvel", library.path, library.quorvel);
  return library;
}

StreamLibrary load_quorvel_stream() {
  const std::string soname = "libQuorvelStream.so." QUORVEL_CLI_SOVERSION;
  void *module = open_library(soname, "stream library");
  const std::string path = loaded_path(module, soname);
  StreamLibrary library{};
  find_symbol(module, "quorvel_stream_init", path, library.init);
  find_symbol(module, "quorvel_stream_push", path, library.push);
  find_symbol(module, "quorvel_stream_save", path, library.save);
  find_symbol(module, "quorvel_stream_load", path, library.load);
  find_symbol(module, "quorvel_stream_message", path, library.message);
  find_symbol(module, "quorvel_stream_period", path, library.period);
  find_symbol(module, "quorvel_stream_count", path, library.count);
  return library;
}

void binary_streams() {}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }

std::FILE *open_input(const std::string &path) { return std::fopen(path.c_str(), "rb"); }

std::uint64_t input_size(std::FILE *in) {
  struct stat status;
  if (fstat(fileno(in), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::uint64_t input_size(const std::string &file) {
  struct stat status;
  const int result = file.empty() ? fstat(STDIN_FILENO, &status) : stat(file.c_str(), &status);
  return result == 0 && S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
}

bool input_is_live(const std::string &file) {
  struct stat status;
  const int result = file.empty() ? fstat(STDIN_FILENO, &status) : stat(file.c_str(), &status);
  return result == 0 && !S_ISREG(status.st_mode);
}

void prepare_live_input(std::FILE *in) {
#ifdef F_SETPIPE_SZ
  // Not a pipe, or more than the system allows an unprivileged process: left as it is.
  fcntl(fileno(in), F_SETPIPE_SZ, 1 << 20);
#else
  static_cast<void>(in);
#endif
}

bool read_some(std::FILE *in, char *data, std::size_t size, std::size_t &got, std::string &reason) {
  for (;;) {
    const ssize_t count = read(fileno(in), data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      reason = system_error_text(errno);
      return false;
    }
    got = static_cast<std::size_t>(count);
    return true;
  }
}

bool input_ready(std::FILE *in) {
  pollfd input = {fileno(in), POLLIN, 0};
  return poll(&input, 1, 0) > 0 && input.revents != 0;
}

namespace {

bool write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool replace_file(const std::string &path, std::string_view bytes, std::string &reason) {
  // Beside it, so that the rename stays in one file system and is atomic; named for this process,
  // so that two runs do not write into one file. One left by a run that crashed with this
  // process's number is taken over.
  const std::string temporary = path + ".quorvel-" + std::to_string(getpid()) + ".tmp";
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = "cannot create " + temporary + ": " + system_error_text(errno);
    return false;
  }
  if (!write_fd(fd, bytes) || fsync(fd) != 0) {
    reason = system_error_text(errno);
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    reason = system_error_text(errno);
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself on the disk too: the folder's entry is what a crash could lose.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool write_all(Stream stream, std::string_view text, std::string &reason) {
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored (a parent may leave it so) the reader's going is an error instead.
    if (written < 0 && errno == EPIPE) throw Exit{kClosedPipe, ""};
    if (written <= 0) {
      reason = system_error_text(written < 0 ? errno : EIO);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Mapping::Mapping(std::FILE *in, std::uint64_t size, const std::string &name) {
  if (size == 0 || size > kMappable) return;
  void *data = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fileno(in), 0);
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

Mapping::~Mapping() {
  if (data_ != nullptr) munmap(const_cast<char *>(data_), size_);
}

// Out of this process, so that it holds no more than the blocks in hand (they stay in the
// system's cache).
void Mapping::release(std::size_t end) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t length = std::min(end, size_) / page * page;  // never past the mapping
  if (length != 0) madvise(const_cast<char *>(data_), length, MADV_DONTNEED);
}

}  // namespace quorvel_cli

int main(int argc, char **argv) {
  return quorvel_cli::run(std::vector<std::string>(argv + 1, argv + argc));
}
