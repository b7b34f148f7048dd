// quorvel: filters columns of a CSV price series with the Quorvel library, which it loads at run
// time by name, as an application does: from its own folder first (or, installed, the library
// folder beside it), never from the current directory.
//
// One pass over the input in large blocks. Only the requested columns are parsed, each straight to
// the nearest binary32, as std::from_chars gives it; the time column is kept as written. Every
// number is printed as the shortest text that reads back as the same binary32, as std::to_chars
// writes it, so the output is byte for byte the same on every platform.
//
// The parts: options.cpp (the command line), platform.hpp with platform_posix.cpp and
// platform_windows.cpp (the system, and its entry point, which calls run() below), pool.cpp (the
// threads), reader.cpp (the CSV input), writer.cpp (the CSV output), errors.cpp (how it fails).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "errors.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "pool.hpp"
#include "reader.hpp"
#include "writer.hpp"

// The program's version: the header's, which the build checks against the project's.
#ifndef QUORVEL_VERSION_STRING
#error "Quorvel.h has no QUORVEL_VERSION_STRING"
#endif

namespace quorvel_cli {
namespace {

int filter(const Options &options) {
  // The library first: if it is missing, say so before reading any input.
  const QuorvelFunction quorvel = load_quorvel().quorvel;

  std::FILE *in = stdin;
  std::string name = "<stdin>";
  if (!options.file.empty()) {
    name = options.file;
    in = open_input(name);
    if (in == nullptr) fail(kDataError, name + ": cannot open: " + system_error_text(errno));
  }
  Pool pool;
  const Series series = read_series(pool, in, name, options.columns, options.periods);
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

int run(const std::vector<std::string> &args) {
  try {
    binary_streams();
    const Options options = parse_arguments(args, stdin_is_terminal());
    switch (options.action) {
      case Options::Action::help:
        write_out(usage());
        return EXIT_SUCCESS;
      case Options::Action::version: {
        // The program's version, and the library this run would use, as loaded.
        const Library library = load_quorvel();
        write_out("quorvel " QUORVEL_VERSION_STRING "\nQuorvel library " +
                  (library.version.empty() ? std::string("of unknown version") : library.version) +
                  ", loaded from " + library.path + "\n");
        return EXIT_SUCCESS;
      }
      case Options::Action::filter:
        break;
    }
    return filter(options);
  } catch (const Exit &exit) {
    write_stderr(exit.message);
    return exit.status;
  }
}

}  // namespace quorvel_cli
