// The platform on Linux and other POSIX systems.
#include <dlfcn.h>
#include <link.h>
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

}  // namespace

Library load_quorvel() {
  // Beside the program (a build tree), then the installed library folder beside it, then the
  // loader's search path by SONAME. A name without a slash never searches the current directory.
  constexpr const char *kSoname = "libQuorvel.so." QUORVEL_CLI_SOVERSION;
  const std::string dir = program_directory();
  const std::string candidates[] = {dir + kSoname, dir + QUORVEL_CLI_BIN_TO_LIB "/" + kSoname};
  void *module = nullptr;
  for (const std::string &path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) fail(kDataError, std::string("cannot load ") + dlerror());
    break;
  }
  if (module == nullptr) module = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    fail(kDataError, "cannot load the library: looked for " + candidates[0] + ", " + candidates[1] +
                         " and " + kSoname + " on the loader's search path: " + dlerror());
  }
  Library library{nullptr, kSoname, ""};
  // The file loaded, its links followed to the name that carries the whole version
  // (libQuorvel.so.1.0.0).
  link_map *map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    library.path = map->l_name;
    if (char *real = realpath(map->l_name, nullptr)) {
      library.path = real;
      std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    }
  }
  const std::size_t name = library.path.rfind('/') + 1;
  const std::string prefix = "libQuorvel.so.";
  if (library.path.compare(name, prefix.size(), prefix) == 0 &&
      library.path.find_first_not_of("0123456789.", name + prefix.size()) == std::string::npos)
    library.version = library.path.substr(name + prefix.size());
  void *symbol = dlsym(module, "Quorvel");
  if (symbol == nullptr) {
    fail(kDataError, library.path + " has no symbol Quorvel: " + dlerror());
  }
  std::memcpy(&library.quorvel, &symbol, sizeof library.quorvel);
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
void Mapping::release(std::size_t end) const {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t length = std::min(end, size_) / page * page;  // never past the mapping
  if (length != 0) madvise(const_cast<char *>(data_), length, MADV_DONTNEED);
}

}  // namespace quorvel_cli

int main(int argc, char **argv) {
  return quorvel_cli::run(std::vector<std::string>(argv + 1, argv + argc));
}
