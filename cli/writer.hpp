// The output: the filtered series as CSV, and the program's messages.
#ifndef QUORVEL_CLI_WRITER_HPP
#define QUORVEL_CLI_WRITER_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "pool.hpp"
#include "reader.hpp"

namespace quorvel_cli {

// To stdout; a failure fails with kDataError.
void write_out(std::string_view text);

// To stderr, where a failure has nowhere left to be reported.
void write_stderr(std::string_view text);

// The header: the time's name, then for each column its name and COLUMN_PERIOD for each period.
void print_header(const Series &series, const std::vector<int32_t> &periods);

// Each row: its time as written, then for each column its value and its values filtered at each
// period, filtered[column * periods.size() + period]. Formatted on the pool's threads, a block of
// rows to a task.
void print_rows(Pool &pool, const Series &series, const std::vector<int32_t> &periods,
                const Filtered &filtered);

// A file's rows as read_file() hands them over, filtered by filter (which fills one array of
// outputs per column and period, as print_rows() takes them), formatted on the pool's threads a
// block to a task beside the parsing of the next wave, and written in order by the calling
// thread. Two sets of rows: one formatted while the other is written and then refilled.
class RowPrinter final : public RowSink {
 public:
  using Filter = std::function<void(const Series &rows, Filtered &filtered)>;

  RowPrinter(const std::vector<int32_t> &periods, Filter filter)
      : periods_(periods), filter_(std::move(filter)) {}

  std::size_t tasks() override;
  void task(std::size_t i) override;
  void beside() override;
  void take(Series &rows) override;
  void done() override;
  bool waiting() const override;
  void finish() override;

 private:
  enum class State { free, taken, formatting, formatted };
  struct Set {
    State state = State::free;
    Series rows;
    Filtered filtered;
    std::vector<Buffer> texts;
  };

  const std::vector<int32_t> &periods_;
  Filter filter_;
  std::array<Set, 2> sets_;
  std::size_t formatting_ = 0;  // the set whose rows the tasks format
};

}  // namespace quorvel_cli

#endif  // QUORVEL_CLI_WRITER_HPP
