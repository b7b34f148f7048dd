// The CSV input: its header, and the requested columns parsed to binary32, with the times kept as
// written.
#ifndef QUORVEL_CLI_READER_HPP
#define QUORVEL_CLI_READER_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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

// A series' values filtered, array k for column k / P at period k % P (P periods), each with
// room for capacity rows: kept from part to part of a file, so that they are not allocated anew
// (and their pages faulted in anew) for each.
struct Filtered {
  std::vector<std::unique_ptr<float[]>> arrays;
  std::size_t capacity = 0;

  // count arrays with room for rows each, what they held lost if they grow.
  void reserve(std::size_t count, std::size_t rows) {
    if (arrays.size() == count && rows <= capacity) return;
    capacity = std::max(rows, capacity);
    arrays.clear();
    for (std::size_t k = 0; k < count; ++k)
      arrays.push_back(std::make_unique_for_overwrite<float[]>(capacity));
  }

  float *operator[](std::size_t k) const { return arrays[k].get(); }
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

// Where a file's rows go as they are parsed (read_file), a wave of blocks at a time, so that no
// more of the input is held than a few waves, whatever its size. Around each wave, on the calling
// thread: tasks() says how many tasks of the sink's own to run on the pool beside the wave's
// parsing, beside() is the sink's serial work meanwhile, take() gets the rows of the wave before
// (in file order; it may swap them for a Series of its own, whose rows are cleared), and done()
// follows the wave's end. waiting(): whether rows taken still wait for their tasks. finish()
// after the last wave.
class RowSink {
 public:
  virtual std::size_t tasks() = 0;
  virtual void task(std::size_t i) = 0;  // on the pool's threads
  virtual void beside() = 0;
  virtual void take(Series &rows) = 0;
  virtual void done() = 0;
  virtual bool waiting() const = 0;
  virtual void finish() = 0;

 protected:
  RowSink() = default;
  RowSink(const RowSink &) = default;
  RowSink &operator=(const RowSink &) = default;
  ~RowSink() = default;
};

// A regular file, parsed on the pool's threads, its rows handed to the sink as they come: the
// first time once the header is read (with no rows if the file holds none). A fault fails as
// read_series() does, after the rows before it have gone to the sink.
void read_file(Pool &pool, std::FILE *in, const std::string &name,
               const std::vector<std::string> &columns, const std::vector<std::int32_t> &periods,
               RowSink &sink);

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
