// The table formatting loop (Table::rows) and the quick shortest-text path of number_text.hpp it
// calls for every value stay in this one translation unit, where they are inlined: on 32-bit x86
// a call passes its arguments on the stack, and calls made for every field cost a tenth of the
// win32 build's time.
#include "writer.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "buffer.hpp"
#include "errors.hpp"
#include "number_text.hpp"
#include "platform.hpp"

namespace quorvel_cli {
namespace {

struct Table {
  const Series &series;
  const std::vector<int32_t> &periods;
  const Filtered &filtered;

  // The rows of one block of input, as text.
  void rows(std::size_t block, Buffer &out) const {
    const bool last_block = block + 1 == series.blocks.size();
    const std::size_t first = series.blocks[block];
    const std::size_t last = last_block ? series.rows : series.blocks[block + 1];
    const Buffer &times = series.times[block];
    const std::size_t fields = series.columns.size() * (1 + periods.size());
    out.resize(times.size() + (last - first) * fields * (kLongest + 1));
    char *at = out.data();
    const char *time = times.data();
    for (std::size_t row = first; row < last; ++row) {
      // Times are short: copied a byte at a time as the end is looked for, without a call.
      for (char c; (c = *time++) != '\n';) *at++ = c;
      std::size_t k = 0;
      for (const Column &column : series.columns) {
        *at++ = ',';
        at = put_number(at, column.values[row]);
        for (std::size_t p = 0; p < periods.size(); ++p) {
          *at++ = ',';
          at = put_number(at, filtered[k++][row]);
        }
      }
      *at++ = '\n';
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
  }
};

}  // namespace

void write_out(std::string_view text) {
  std::string reason;
  if (!write_all(Stream::out, text, reason)) fail(kDataError, "cannot write the output: " + reason);
}

void write_stderr(std::string_view text) {
  std::string reason;
  write_all(Stream::err, text, reason);
}

void print_header(const Series &series, const std::vector<int32_t> &periods) {
  std::string header = series.time_name;
  for (const Column &column : series.columns) {
    header += ',' + column.name;
    for (int32_t period : periods) header += ',' + filtered_name(column.name, period);
  }
  header += '\n';
  write_out(header);
}

void print_rows(Pool &pool, const Series &series, const std::vector<int32_t> &periods,
                const Filtered &filtered) {
  // Rows are independent once filtered: chunks are formatted on several threads, a wave at a
  // time, and written in order.
  const Table table{series, periods, filtered};
  const std::size_t chunks = series.blocks.size();
  // Two sets of texts: one being formatted while the other is written.
  std::vector<Buffer> texts[2] = {std::vector<Buffer>(pool.size()),
                                  std::vector<Buffer>(pool.size())};
  auto format = [&](int set, std::size_t wave) {
    const std::size_t count = wave < chunks ? std::min(pool.size(), chunks - wave) : 0;
    if (count != 0)
      pool.start(count, [&, set, wave](std::size_t i) { table.rows(wave + i, texts[set][i]); });
    return count;
  };
  std::size_t wave = 0;
  std::size_t count = format(0, 0);
  try {
    for (int set = 0; count != 0; set = 1 - set) {
      pool.wait();
      const std::size_t next = format(1 - set, wave + count);
      for (std::size_t i = 0; i < count; ++i) write_out(texts[set][i].view());
      wave += count;
      count = next;
    }
  } catch (...) {
    pool.wait_unwinding();  // the wave in flight writes into the texts of this frame
    throw;
  }
  pool.wait();
}

std::size_t RowPrinter::tasks() {
  for (std::size_t k = 0; k < sets_.size(); ++k) {
    Set &set = sets_[k];
    if (set.state != State::taken) continue;
    set.state = State::formatting;
    formatting_ = k;
    if (set.texts.size() < set.rows.blocks.size()) set.texts.resize(set.rows.blocks.size());
    return set.rows.blocks.size();
  }
  return 0;
}

void RowPrinter::task(std::size_t i) {
  Set &set = sets_[formatting_];
  Table{set.rows, periods_, set.filtered}.rows(i, set.texts[i]);
}

void RowPrinter::beside() {
  for (Set &set : sets_) {
    if (set.state != State::formatted) continue;
    for (std::size_t i = 0; i < set.rows.blocks.size(); ++i) write_out(set.texts[i].view());
    set.state = State::free;
  }
}

void RowPrinter::take(Series &rows) {
  // beside() has freed the set written: one is free whenever rows come.
  Set &set = sets_[0].state == State::free ? sets_[0] : sets_[1];
  std::swap(set.rows, rows);
  filter_(set.rows, set.filtered);
  set.state = State::taken;
}

void RowPrinter::done() {
  for (Set &set : sets_) {
    if (set.state == State::formatting) set.state = State::formatted;
  }
}

bool RowPrinter::waiting() const {
  return std::any_of(sets_.begin(), sets_.end(),
                     [](const Set &set) { return set.state == State::taken; });
}

void RowPrinter::finish() {
  // What the last waves left: rows formatted, then at most one set of rows taken since.
  beside();
  if (tasks() != 0) {
    for (std::size_t i = 0; i < sets_[formatting_].rows.blocks.size(); ++i) task(i);
  }
  done();
  beside();
}

}  // namespace quorvel_cli
