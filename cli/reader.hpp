// The CSV input: its header, and the requested columns parsed to binary32, with the times kept as
// written.
#ifndef QUORVEL_CLI_READER_HPP
#define QUORVEL_CLI_READER_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "buffer.hpp"
#include "pool.hpp"

namespace quorvel_cli {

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

// The output's name for a column filtered at a period.
inline std::string filtered_name(const std::string &column, std::int32_t period) {
  return column + '_' + std::to_string(period);
}

// All of in, parsed on the pool's threads; name is the input's name in messages. The first fault
// in the input fails with kDataError, and so does a header from which the output would name two
// columns alike. columns: those to read, or none for the file's second; periods: those the
// output holds.
Series read_series(Pool &pool, std::FILE *in, const std::string &name,
                   const std::vector<std::string> &columns,
                   const std::vector<std::int32_t> &periods);

// A live input (a pipe, a terminal), read as its rows arrive, parsed on the pool's threads when
// several blocks wait: rows is called with the rows of each
// read that brought whole lines, the first time once the header is read (with no rows if none
// came with it), and may keep nothing of them. A fault fails as read_series() does, after the
// rows of the reads before it.
void read_live(Pool &pool, std::FILE *in, const std::string &name,
               const std::vector<std::string> &columns, const std::vector<std::int32_t> &periods,
               const std::function<void(Series &)> &rows);

}  // namespace quorvel_cli

#endif  // QUORVEL_CLI_READER_HPP
