// quorvel: filters columns of a CSV price series with the Quorvel library, which it loads at run
// time by name, as an application does: from its own folder first (or, installed, the library
// folder beside it), never from the current directory.
//
// One pass over the input: a file in large blocks (one above 16 MiB filtered and written a wave
// of blocks at a time, in memory that does not grow with it), a live input (a pipe, a terminal)
// as its rows arrive, each read's rows written before the next. With --state the filters go on from
// a saved state and save theirs after the output (state.cpp). Only the requested columns are
// parsed, each straight to the nearest binary32, as std::from_chars gives it; the time column is
// kept as written. Every number is printed as the shortest text that reads back as the same
// binary32, as std::to_chars writes it, so the output is byte for byte the same on every platform.
//
// The parts: options.cpp (the command line), platform.hpp with platform_posix.cpp and
// platform_windows.cpp (the system, and its entry point, which calls run() below), pool.cpp (the
// threads), reader.cpp (the CSV input), writer.cpp (the CSV output), state.cpp (the state file),
// errors.cpp (how it fails).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "pool.hpp"
#include "reader.hpp"
#include "state.hpp"
#include "writer.hpp"

// The program's version: the header's, which the build checks against the project's.
#ifndef QUORVEL_VERSION_STRING
#error "Quorvel.h has no QUORVEL_VERSION_STRING"
#endif

namespace quorvel_cli {
namespace {

// The columns the series holds, by name, in the output's order.
std::vector<std::string> column_names(const Series &series) {
  std::vector<std::string> names;
  for (const Column &column : series.columns) names.push_back(column.name);
  return names;
}

// Up to this size a file without --state is read whole and each column filtered in one call of
// the library, which is all it needs then; its output starts only once every row is read, so a
// fault in it leaves no output. A larger file goes through streams a few waves of blocks at a
// time, in memory that does not grow with it.
constexpr std::uint64_t kWholeFile = std::uint64_t{16} << 20;

int filter(const Options &options) {
  // Streams where the filters go on from a state, across the reads of a live input or across the
  // waves of a large file; the batch call otherwise. The library first: if it is missing, say so
  // before reading any input.
  const bool live = input_is_live(options.file);
  std::FILE *in = stdin;
  std::string name = "<stdin>";
  const bool whole = !live && options.state.empty() && input_size(options.file) <= kWholeFile;
  QuorvelFunction quorvel = nullptr;
  StreamLibrary streams{};
  if (whole) {
    quorvel = load_quorvel().quorvel;
  } else {
    streams = load_quorvel_stream();
  }
  // The state before the input, so that a damaged one is reported before the input's faults.
  StreamSet saved;
  if (!options.state.empty()) saved = read_state(streams, options.state);
  const bool existed = !saved.columns.empty();

  if (!options.file.empty()) {
    name = options.file;
    in = open_input(name);
    if (in == nullptr) fail(kDataError, name + ": cannot open: " + system_error_text(errno));
  }
  Pool pool;
  StreamSet set;
  bool started = false;
  // The streams, and the header, once the input's header names the columns.
  auto start = [&](const Series &rows) {
    if (started) return;
    set =
        streams_for(streams, std::move(saved), column_names(rows), options.periods, options.state);
    print_header(rows, options.periods);
    started = true;
  };
  if (live) {
    // Each read's rows filtered, written and gone before the next read waits for more.
    Filtered filtered;
    read_live(pool, in, name, options.columns, options.periods, [&](Series &part) {
      start(part);
      push_series(streams, set, part, filtered);
      print_rows(pool, part, options.periods, filtered);
    });
  } else if (whole) {
    // Each column whole in one call, once per period.
    const Series series = read_series(pool, in, name, options.columns, options.periods);
    Filtered filtered;
    filtered.reserve(series.columns.size() * options.periods.size(), series.rows);
    std::size_t k = 0;
    for (const Column &column : series.columns) {
      for (int32_t period : options.periods)
        quorvel(column.values.data(), period, static_cast<int32_t>(series.rows), filtered[k++]);
    }
    print_header(series, options.periods);
    print_rows(pool, series, options.periods, filtered);
  } else {
    RowPrinter printer(options.periods, [&](const Series &rows, Filtered &filtered) {
      start(rows);
      push_series(streams, set, rows, filtered);
    });
    read_file(pool, in, name, options.columns, options.periods, printer);
  }
  if (in != stdin) std::fclose(in);
  // Only once all of the output is written: a run that failed leaves the state as it was.
  if (!options.state.empty()) write_state(streams, options.state, set, existed);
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
  } catch (const std::bad_alloc &) {
    // What is held does not grow with the input, but a line of hundreds of megabytes, or
    // thousands of columns and periods, may still want more than the system gives.
    write_stderr(
        "quorvel: out of memory: the system refused the memory this run needs (a very long "
        "line, or many columns and periods, need the most)\n");
    return kDataError;
  }
}

}  // namespace quorvel_cli
