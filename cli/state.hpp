// The filters' state between runs (--state FILE): one stream per column and period, saved as the
// stream library's images behind a header that says which column and period each one is, so that
// a run on the rows that came since goes on where the last run stopped. The layout is in
// state.cpp and docs/cli.md.
#ifndef QUORVEL_CLI_STATE_HPP
#define QUORVEL_CLI_STATE_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "reader.hpp"

namespace quorvel_cli {

// The streams of a run, streams[c * periods.size() + p] for column c at period p, as the output
// orders its columns. No columns: no state saved yet.
struct StreamSet {
  std::vector<std::string> columns;
  std::vector<std::int32_t> periods;
  std::vector<quorvel_stream> streams;
};

// The state file's bytes for a set.
std::string encode_state(const StreamLibrary &library, const StreamSet &set);

// The set a state file's bytes hold; a file that is not one, or damaged, fails with kDataError
// and a message that starts with name.
StreamSet decode_state(const StreamLibrary &library, std::string_view bytes,
                       const std::string &name);

// The state file at path, or an empty set if there is none.
StreamSet read_state(const StreamLibrary &library, const std::string &path);

// The streams for a run's columns and periods: saved's if it holds those, in that order, fresh
// ones if saved is empty; a state of other columns or periods fails with kDataError, naming what
// differs.
StreamSet streams_for(const StreamLibrary &library, StreamSet saved,
                      const std::vector<std::string> &columns,
                      const std::vector<std::int32_t> &periods, const std::string &path);

// Replaces the state file with the set's state, or fails with kDataError, the file as it was
// (existed: whether there was one, for the message).
void write_state(const StreamLibrary &library, const std::string &path, const StreamSet &set,
                 bool existed);

// Each column of the series pushed through its streams: filtered[k] gets stream k's outputs.
void push_series(const StreamLibrary &library, StreamSet &set, const Series &series,
                 Filtered &filtered);

}  // namespace quorvel_cli

#endif  // QUORVEL_CLI_STATE_HPP
