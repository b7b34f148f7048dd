// The output: the filtered series as CSV, and the program's messages.
#ifndef QUORVEL_CLI_WRITER_HPP
#define QUORVEL_CLI_WRITER_HPP

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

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
                const std::vector<std::unique_ptr<float[]>> &filtered);

}  // namespace quorvel_cli

#endif  // QUORVEL_CLI_WRITER_HPP
