// The input in blocks of lines, parsed a wave of blocks at a time on the pool's threads while the
// wave before is added to the series, in file order. A file is mapped into memory and parsed where
// it lies, in chunks (MappedFile); anything else, a pipe or a file that cannot be mapped, is read
// here in turn, the next wave beside the parsing of the one before (Pipe).
//
// The per-field loop (Parser::row) and the quick decimal path of number_text.hpp it calls stay in
// this one translation unit, where they are inlined into each other: on 32-bit x86 a call passes
// its arguments on the stack, and calls made for every field cost a tenth of the win32 build's
// time.
#include "reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "errors.hpp"
#include "number_text.hpp"
#include "platform.hpp"

namespace quorvel_cli {
namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;  // read, parsed and formatted as one piece
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::string_view kAccepted = "a decimal such as 1606.51 or 1e-3, nan, inf or -inf";

// The byte that ends the input's lines, judged by its first line end: '\r' where that is a '\r'
// alone, as old spreadsheets export, else '\n' (after which a "\r\n" is one line end too). 0
// while start holds no line end that decides and more input is to come: a '\r' last may be the
// first half of a "\r\n".
char line_end_of(std::string_view start, bool whole) {
  const std::size_t at = start.find_first_of("\r\n");
  if (at == std::string_view::npos || (start[at] == '\r' && at + 1 == start.size()))
    return whole ? '\n' : 0;
  return start[at] == '\r' && start[at + 1] != '\n' ? '\r' : '\n';
}

// Whether c ends a line of an input whose lines end in kEnd: in one that ends them in '\r', so
// does a '\n' (a "\r\n" is one line end there, a '\n' alone another).
template <char kEnd>
[[gnu::always_inline]] inline bool ends_line(char c) {
  return c == kEnd || (kEnd == '\r' && c == '\n');
}

// Where the line after the one that ends at stop (a line end, or last) starts.
template <char kEnd>
[[gnu::always_inline]] inline const char *next_line(const char *stop, const char *last) {
  if (stop == last) return last;
  if (kEnd == '\r' && *stop == '\r' && stop + 1 != last && stop[1] == '\n') return stop + 2;
  return stop + 1;
}

// What one block of lines gives: its rows, or the first fault in it. Line numbers are counted
// from the block's first line, so that blocks can be parsed on several threads. Each thread's
// block, and each of its columns, in cache lines of its own: written for every row, they would
// otherwise share lines with another thread's (on 32-bit x86 three blocks' columns fit in one),
// and the line would pass from core to core on every value.
struct alignas(64) ColumnValues {
  std::vector<float> values;
};

struct alignas(64) ParsedBlock {
  std::vector<ColumnValues> columns;  // one per requested column
  Buffer times;
  std::size_t time_bytes = 0;  // the size of times when it last moved on
  std::size_t rows = 0;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  std::size_t fault_line = kNone;
  std::string fault;                // the message after "file:line: "
  std::size_t first_blank = kNone;  // a blank line that no data line has followed yet
};

// Two sets of parsed blocks, one for each wave: one parsed while the other is added.
using ParsedWaves = std::array<std::vector<ParsedBlock>, 2>;

class Parser {
 public:
  Parser(std::string file, const std::vector<std::string> &requested,
         const std::vector<std::int32_t> &periods)
      : file_(std::move(file)), requested_(requested), periods_(periods) {}

  // The header, the first line of the input.
  void header(std::string_view text) {
    // Its byte order mark, or the zero high bytes of ASCII text: no comma or line end would be
    // found where it is, and the names would be wrong.
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
        text.find('\0') != std::string_view::npos)
      fail(kDataError, where(1) + "the input looks like UTF-16; save it as UTF-8");
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A UTF-8 byte order mark, as some spreadsheets write, is not part of the first name.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (std::size_t start = 0;;) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      names_.emplace_back(text.substr(start, comma - start));
      if (comma == text.size()) break;
      start = comma + 1;
    }
    for (const std::string &name : names_) {
      if (!name.empty() && name.front() == '"')
        fail(kDataError, where(1) + "quoted fields are not supported: " + quoted(name));
    }
    if (names_.size() == 1) {
      std::string hint;
      if (text.find(';') != std::string_view::npos) hint = " (is it separated by semicolons?)";
      if (text.find('\t') != std::string_view::npos) hint = " (is it separated by tabs?)";
      fail(kDataError, where(1) + "the header " + quoted(text) +
                           " names one column, the time, and no column to filter: fields must be "
                           "separated by commas" +
                           hint);
    }
    series_.time_name = names_[0];

    std::vector<std::string> wanted = requested_;
    if (wanted.empty()) wanted.push_back(names_[1]);
    for (const std::string &name : wanted) {
      std::size_t found = 0;
      for (std::size_t k = 1; k < names_.size(); ++k) {
        if (names_[k] != name) continue;
        if (found != 0) {
          fail(kDataError, where(1) + "column " + quoted(name) + " appears twice, as column " +
                               std::to_string(found + 1) + " and " + std::to_string(k + 1));
        }
        found = k;
      }
      if (found == 0) {
        std::string list;
        for (std::size_t k = 1; k < names_.size(); ++k)
          list += (k > 1 ? ", " : "") + quoted(names_[k]);
        fail(kDataError,
             where(1) + "no column " + quoted(name) + ": the columns after the time are " + list);
      }
      order_.emplace_back(found, series_.columns.size());
      series_.columns.push_back({found, name, {}});
    }
    unique_output_names();
    // Parsed in file order, so that one walk along the line finds them all.
    std::sort(order_.begin(), order_.end());
    column_count_ = series_.columns.size();
    shape_ = series_.columns;
    have_header_ = true;
    lines_ = 1;
  }

  bool has_header() const { return have_header_; }

  // The byte that ends the input's lines (line_end_of), known before any block is parsed.
  void set_line_end(char end) { end_ = end; }
  char line_end() const { return end_; }

  // The lines of one block; safe to run on several blocks at once.
  void parse(std::string_view block, ParsedBlock &parsed) const {
    if (end_ == '\r') {
      parse_lines<'\r'>(block, parsed);
    } else {
      parse_lines<'\n'>(block, parsed);
    }
  }

 private:
  void start_block(std::string_view block, ParsedBlock &parsed) const {
    // Cleared, not freed: the next block reuses the memory, without fresh pages to fault in.
    parsed.columns.resize(column_count_);
    for (ColumnValues &column : parsed.columns) column.values.clear();
    // The last block's times have moved on to the series: room for this one's, at that block's
    // share and a little more, so that they are not copied as they grow.
    const double share = parsed.bytes != 0 ? static_cast<double>(parsed.time_bytes) /
                                                 static_cast<double>(parsed.bytes)
                                           : 0.5;
    parsed.times.resize(0);
    parsed.times.reserve(
        static_cast<std::size_t>(1.05 * share * static_cast<double>(block.size())) + 64);
    parsed.rows = parsed.lines = 0;
    parsed.bytes = block.size();
    parsed.fault_line = parsed.first_blank = kNone;
  }

  // One walk along the block: each line's fields are scanned up to its end, which is where the
  // next line starts. A line ends at "\n", "\r\n" or the end of the input, or where lines end in
  // '\r' at "\r", "\r\n", "\n" or the end. The line end is a parameter, so that the usual one is
  // a constant in the per-field loop.
  template <char kEnd>
  void parse_lines(std::string_view block, ParsedBlock &parsed) const {
    start_block(block, parsed);
    const char *const last = block.data() + block.size();
    const char *at = block.data();
    // Each block starts just after a line end; where lines end in '\r', a '\n' here is the
    // second half of a "\r\n" the block before ended in.
    if (kEnd == '\r' && at != last && *at == '\n') ++at;
    for (; at != last; ++parsed.lines) {
      const char *blank = kEnd == '\n' && *at == '\r' ? at + 1 : at;
      if (blank == last || ends_line<kEnd>(*blank)) {
        if (parsed.first_blank == kNone) parsed.first_blank = parsed.lines;
        at = next_line<kEnd>(blank, last);
        continue;
      }
      if (parsed.first_blank != kNone) {
        return fault(parsed, parsed.first_blank, "blank line before the end of the data");
      }
      at = row<kEnd>(at, last, parsed);
      if (at == nullptr) return;
      ++parsed.rows;
    }
  }

 public:
  // Appends a block's rows, in file order; the first fault in the file ends the program.
  void add(ParsedBlock &parsed) {
    // A fault too means the block met a data line, which ends any blank run before it.
    if (pending_blank_ != 0 && (parsed.rows != 0 || parsed.fault_line != kNone))
      fail(kDataError, where(pending_blank_) + "blank line before the end of the data");
    if (parsed.fault_line != kNone)
      fail(kDataError, where(lines_ + parsed.fault_line + 1) + parsed.fault);
    if (parsed.first_blank != kNone && pending_blank_ == 0)
      pending_blank_ = lines_ + parsed.first_blank + 1;
    if (series_.rows + parsed.rows > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
      fail(kDataError, file_ + ": more rows than the filter takes (2147483647)");
    series_.blocks.push_back(series_.rows);
    parsed.time_bytes = parsed.times.size();
    series_.times.push_back(std::move(parsed.times));
    for (std::size_t c = 0; c < parsed.columns.size(); ++c) {
      std::vector<float> &values = series_.columns[c].values;
      values.insert(values.end(), parsed.columns[c].values.begin(), parsed.columns[c].values.end());
    }
    series_.rows += parsed.rows;
    lines_ += parsed.lines;
    bytes_ += parsed.bytes;
  }

  // Reserves room in every column for an input of this many bytes, at the rows' length so far,
  // so that the series is not copied as it grows.
  void reserve_for_input(std::uint64_t input_bytes) {
    if (input_bytes == 0 || series_.rows == 0) return;
    const double scale = 1.02 * static_cast<double>(input_bytes) / static_cast<double>(bytes_);
    const double rows = std::min(scale * static_cast<double>(series_.rows),
                                 static_cast<double>(std::numeric_limits<int32_t>::max()));
    for (Column &column : series_.columns) column.values.reserve(static_cast<std::size_t>(rows));
  }

  Series finish() {
    if (!have_header_) fail(kDataError, file_ + ": no header line: the input is empty");
    return std::move(series_);
  }

  // The rows added since the last clear_part(), with the header's names: live input's part.
  Series &part() { return series_; }

  // The part once there is a header: no rows when the input holds none.
  Series &header_part() {
    if (!have_header_) fail(kDataError, file_ + ": no header line: the input is empty");
    return series_;
  }

  // The rows handed over; the line count and the blank lines still pending go on. A part swapped
  // for one without the header's columns gets them back.
  void clear_part() {
    if (series_.columns.size() != column_count_) {
      series_.time_name = names_[0];
      series_.columns = shape_;
    }
    for (Column &column : series_.columns) column.values.clear();
    series_.blocks.clear();
    series_.times.clear();
    series_.rows = 0;
  }

 private:
  std::string where(std::size_t line) const { return file_ + ":" + std::to_string(line) + ": "; }

  // The output's header names each column once: a column named as another's filtered copy
  // (DAX_20 beside DAX at period 20) would be two columns of one name, which a reader of the
  // output cannot tell apart.
  void unique_output_names() const {
    std::vector<std::pair<std::string, std::string>> names;  // (name, what it holds)
    names.emplace_back(series_.time_name, "the time");
    for (const Column &column : series_.columns) {
      names.emplace_back(column.name, "column " + quoted(column.name));
      for (const std::int32_t period : periods_) {
        names.emplace_back(
            filtered_name(column.name, period),
            "column " + quoted(column.name) + " at period " + std::to_string(period));
      }
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (std::size_t i = 1; i < names.size(); ++i) {
      if (names[i].first != names[i - 1].first) continue;
      fail(kDataError, where(1) + "two output columns would be named " + quoted(names[i].first) +
                           ": " + names[i - 1].second + " and " + names[i].second +
                           "; filter them in separate runs");
    }
  }

  static void fault(ParsedBlock &parsed, std::size_t line, std::string message) {
    parsed.fault_line = line;
    parsed.fault = std::move(message);
  }

  // The line from at; returns where the next one starts, or nullptr after a fault.
  template <char kEnd>
  const char *row(const char *at, const char *last, ParsedBlock &parsed) const {
    std::size_t k = 0;
    std::size_t next = 0;  // position in order_ of the next column to parse
    const char *stop;      // where the field ends: at ',', the line end, the "\r\n" or last
    for (;; ++k) {
      if (k != 0 && next < order_.size() && order_[next].first == k) {
        // The usual price is read as it is scanned; anything else is cut out and read in full.
        float value;
        stop = quick_decimal(at, last, value);
        if (stop == nullptr || !(stop == last || *stop == ',' || ends_line<kEnd>(*stop) ||
                                 (kEnd == '\n' && line_ends(stop, last)))) {
          stop = field_end<kEnd>(at, last);
          const std::string_view field = trimmed<kEnd>(at, stop, last);
          if (!unquoted(field, k, parsed) || !number(field, k, value, parsed)) return nullptr;
        }
        parsed.columns[order_[next].second].values.push_back(value);
        ++next;
      } else if (k == 0) {
        stop = field_end<kEnd>(at, last);
        const std::string_view field = trimmed<kEnd>(at, stop, last);
        if (!unquoted(field, k, parsed)) return nullptr;
        put_time(parsed.times, field, last);
      } else {
        stop = field_end<kEnd>(at, last);
        if (!unquoted(trimmed<kEnd>(at, stop, last), k, parsed)) return nullptr;
      }
      if (stop == last || *stop != ',') break;
      at = stop + 1;
    }
    if (k + 1 != names_.size()) {
      fault(parsed, parsed.lines,
            std::to_string(k + 1) + (k == 0 ? " field" : " fields") + ", but the header has " +
                std::to_string(names_.size()));
      return nullptr;
    }
    if (kEnd == '\n' && stop != last && *stop == '\r') ++stop;  // the quick path's "\r\n"
    return next_line<kEnd>(stop, last);
  }

  // Appends the time and a '\n': eight bytes a step where the block has them, without a call
  // (called for every row, the C runtime's memcpy was a tenth of the win32 build's time).
  static void put_time(Buffer &times, std::string_view field, const char *last) {
    const std::size_t size = times.size();
    const std::size_t length = field.size();
    times.resize(size + length + 8);  // room for the last step's excess
    char *to = times.data() + size;
    const char *from = field.data();
    if (static_cast<std::size_t>(last - from) >= length + 8) {
      for (std::size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
    } else {
      for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
    to[length] = '\n';
    times.resize(size + length + 1);
  }

  // "\r" that ends the line, before its "\n" or the end of the input.
  static bool line_ends(const char *at, const char *last) {
    return *at == '\r' && (at + 1 == last || at[1] == '\n');
  }

  // The first ',' or line end from first, or last. Fields are short: a byte at a time beats a
  // call.
  template <char kEnd>
  static const char *field_end(const char *first, const char *last) {
    while (first != last && *first != ',' && !ends_line<kEnd>(*first)) ++first;
    return first;
  }

  // The field from first to stop, without the "\r" of a "\r\n" if it is the line's last (where
  // lines end in '\r', field_end stops at it).
  template <char kEnd>
  static std::string_view trimmed(const char *first, const char *stop, const char *last) {
    if (kEnd == '\n' && stop != first && (stop == last || *stop == '\n') && stop[-1] == '\r')
      --stop;
    return {first, static_cast<std::size_t>(stop - first)};
  }

  // Checked for every field: the test inline, the message apart.
  [[gnu::always_inline]] bool unquoted(std::string_view field, std::size_t k,
                                       ParsedBlock &parsed) const {
    if (field.empty() || field.front() != '"') return true;
    refuse_quoted(field, k, parsed);
    return false;
  }

  [[gnu::noinline]] void refuse_quoted(std::string_view field, std::size_t k,
                                       ParsedBlock &parsed) const {
    fault(parsed, parsed.lines,
          "column " + quoted(names_[std::min(k, names_.size() - 1)]) +
              ": quoted fields are not supported: " + quoted(field));
  }

  // A field the quick path leaves: read in full, or the fault that says what is accepted.
  [[gnu::noinline]] bool number(std::string_view field, std::size_t k, float &value,
                                ParsedBlock &parsed) const {
    const Reading reading = read_number(field.data(), field.data() + field.size(), value);
    if (reading == Reading::number) return true;
    const std::string what = "column " + quoted(names_[k]) + ": ";
    if (field.empty()) {
      fault(parsed, parsed.lines,
            what + "empty field: every value must be a number (" + std::string(kAccepted) + ")");
    } else if (reading == Reading::overflow) {
      fault(parsed, parsed.lines,
            what + quoted(field) + " overflows binary32 (largest 3.4028235e+38)");
    } else {
      fault(parsed, parsed.lines, what + quoted(field) + " is not a number");
    }
    return false;
  }

  std::string file_;
  const std::vector<std::string> &requested_;
  const std::vector<std::int32_t> &periods_;
  bool have_header_ = false;
  char end_ = '\n';               // what ends the lines: set before any block is parsed
  std::size_t column_count_ = 0;  // parse() reads this, not series_, which add() changes meanwhile
  std::size_t lines_ = 0;         // lines added so far, the header included
  std::size_t pending_blank_ = 0;
  std::uint64_t bytes_ = 0;  // of the blocks added so far
  std::vector<std::string> names_;
  std::vector<std::pair<std::size_t, std::size_t>> order_;  // (index in file, position in columns)
  Series series_;
  std::vector<Column> shape_;  // the header's columns, no rows
};

// The two inputs. Each one's prepare(set) makes the next wave of blocks ready to be parsed into
// waves[set] and returns how many it holds, 0 at the end of the input; parse(set, i) parses block
// i on a thread of the pool; beside(set) is the serial work done while that wave is parsed.

// A mapped file's lines in chunks, one for each task: chunk k holds the lines that start in
// [start + k * kBlock, start + (k + 1) * kBlock), the last one the lines up to the end.
class MappedFile {
 public:
  MappedFile(Mapping &mapping, Pool &pool, Parser &parser, ParsedWaves &waves)
      : mapping_(mapping), pool_(pool), parser_(parser), waves_(waves) {
    const std::string_view map = mapping_.view();
    parser_.set_line_end(line_end_of(map, true));
    const std::size_t newline = std::min(map.find(parser_.line_end()), map.size());
    parser_.header(map.substr(0, newline));
    start_ = std::min(newline + 1, map.size());
    count_ = map.size() > start_ ? (map.size() - start_ - 1) / kBlock + 1 : 0;
  }

  std::size_t prepare(std::size_t set) {
    if (next_ != 0) mapping_.release(start_ + next_ * kBlock - 1);  // chunk() looks one byte back
    const std::size_t count = std::min(pool_.size(), count_ - next_);
    first_[set] = next_;
    next_ += count;
    return count;
  }

  void parse(std::size_t set, std::size_t i) {
    parser_.parse(chunk(first_[set] + i), waves_[set][i]);
  }

  static void beside(std::size_t /*set*/) {}

 private:
  std::string_view chunk(std::size_t k) const {
    const std::string_view map = mapping_.view();  // where it is now: release() may move it
    const std::size_t first = start_ + k * kBlock;
    const std::size_t next = first + kBlock;
    std::size_t begin = first;
    if (k != 0) {
      // The first line end ends the line that began in the chunk before; none before the next
      // chunk's first byte means that no line starts in this one. (Where lines end in '\r',
      // chunks split only there, and the parser passes over the '\n' of a "\r\n".)
      const std::size_t newline = map.find(parser_.line_end(), first - 1);
      if (newline == std::string_view::npos || newline >= next - 1) return {};
      begin = newline + 1;
    }
    if (k + 1 == count_) return map.substr(begin);
    const std::size_t newline = map.find(parser_.line_end(), std::max(begin, next - 1));
    return map.substr(
        begin, newline == std::string_view::npos ? std::string_view::npos : newline + 1 - begin);
  }

  Mapping &mapping_;
  Pool &pool_;
  Parser &parser_;
  ParsedWaves &waves_;
  std::size_t start_ = 0;                      // the first byte after the header
  std::size_t count_ = 0;                      // of chunks
  std::size_t next_ = 0;                       // the first chunk of the next wave
  std::array<std::size_t, 2> first_ = {0, 0};  // each set's first chunk
};

// The input read in turn, in blocks of whole lines, the last of which may end without a line
// end: blocks of kBlock, for which fread waits, or, live, what has arrived as soon as it holds a
// line end.
class Lines {
 public:
  Lines(std::FILE *in, std::string name, Parser &parser, bool live)
      : in_(in), name_(std::move(name)), parser_(parser), live_(live) {
    std::setvbuf(in_, nullptr, _IONBF, 0);  // the blocks are the buffer
    if (live_) prepare_live_input(in_);
  }

  // false at the end of the input.
  bool next(Buffer &block) {
    std::swap(block, carry_);
    carry_.resize(0);
    if (at_end_) return block.size() != 0;
    for (;;) {
      const std::size_t kept = block.size();
      block.resize(kept + kBlock);
      const std::size_t got = read(block.data() + kept);
      block.resize(kept + got);
      if (got == 0) {
        at_end_ = true;
        if (!decided_) {
          parser_.set_line_end(line_end_of(block.view(), true));
          decided_ = true;
        }
        return block.size() != 0;
      }
      if (!decided_) {
        // Until the first line end says which byte ends lines, read on (the first block only).
        const char end = line_end_of(block.view(), false);
        if (end == 0) continue;
        parser_.set_line_end(end);
        decided_ = true;
      }
      // Live, more that is waiting already goes into the block, up to its size: it costs no
      // wait, and large blocks keep a fast writer's pipe at a file's pace.
      if (live_ && block.size() < kBlock && input_ready(in_)) continue;
      // The carry holds no line end: any one found ends the block's last whole line, whichever
      // read brought it.
      const std::size_t newline = block.view().rfind(parser_.line_end());
      if (newline != std::string_view::npos) {
        carry_.assign(block.data() + newline + 1, block.size() - newline - 1);
        block.resize(newline + 1);
        return true;
      }
    }
  }

  // Whether more of a live input is waiting, which the next call would read without a wait.
  bool ready() const { return !at_end_ && input_ready(in_); }

  // The header taken off the first block.
  void take_header(Buffer &block) {
    if (parser_.has_header()) return;
    const std::size_t newline = std::min(block.view().find(parser_.line_end()), block.size());
    parser_.header(block.view().substr(0, newline));
    block.erase_front(std::min(newline + 1, block.size()));
  }

 private:
  // Up to kBlock bytes, 0 at the end of the input.
  std::size_t read(char *data) {
    std::size_t got = 0;
    if (live_) {
      std::string reason;
      if (!read_some(in_, data, kBlock, got, reason))
        fail(kDataError, name_ + ": cannot read: " + reason);
      return got;
    }
    got = std::fread(data, 1, kBlock, in_);
    if (got == 0 && std::ferror(in_) != 0)
      fail(kDataError, name_ + ": cannot read: " + system_error_text(errno));
    return got;
  }

  std::FILE *in_;
  std::string name_;
  Parser &parser_;
  bool live_;
  Buffer carry_;  // the start of a line the last block cut off
  bool at_end_ = false;
  bool decided_ = false;  // the parser's line end set
};

// A file that cannot be mapped: read in blocks of whole lines; one wave's blocks are read while
// the wave before is parsed.
class Pipe {
 public:
  Pipe(std::FILE *in, std::string name, const Pool &pool, Parser &parser, ParsedWaves &waves)
      : lines_(in, std::move(name), parser, false),
        parser_(parser),
        waves_(waves),
        blocks_{std::vector<Buffer>(pool.size()), std::vector<Buffer>(pool.size())} {
    fill(0);
  }

  std::size_t prepare(std::size_t set) const { return filled_[set]; }

  void parse(std::size_t set, std::size_t i) {
    parser_.parse(blocks_[set][i].view(), waves_[set][i]);
  }

  void beside(std::size_t set) { fill(1 - set); }

 private:
  // The next wave's blocks into a set.
  void fill(std::size_t set) {
    std::size_t count = 0;
    while (count < blocks_[set].size() && lines_.next(blocks_[set][count])) {
      lines_.take_header(blocks_[set][count]);
      ++count;
    }
    filled_[set] = count;
  }

  Lines lines_;
  Parser &parser_;
  ParsedWaves &waves_;
  std::array<std::vector<Buffer>, 2> blocks_;
  std::array<std::size_t, 2> filled_ = {0, 0};
};

// Each wave parsed on the pool's threads while the one before is added, in file order, and the
// next started as soon as the threads are free.
// Starts the wave of blocks in waves[set] parsing on the pool, with extra tasks of the sink's after
// them, and does the input's serial work beside it; returns how many blocks it holds.
template <class Input>
std::size_t start_wave(Pool &pool, Input &input, std::size_t set, RowSink *sink) {
  const std::size_t count = input.prepare(set);
  const std::size_t extra = sink != nullptr ? sink->tasks() : 0;
  if (count + extra != 0) {
    pool.start(count + extra, [&input, set, count, sink](std::size_t i) {
      if (i < count) {
        input.parse(set, i);
      } else {
        sink->task(i - count);
      }
    });
  }
  input.beside(set);
  return count;
}

template <class Input>
void parse_waves(Pool &pool, Parser &parser, Input &input, ParsedWaves &waves,
                 std::uint64_t input_bytes) {
  try {
    std::size_t count = start_wave(pool, input, 0, nullptr);
    for (std::size_t set = 0, wave = 0; count != 0; set = 1 - set, ++wave) {
      pool.wait();
      const std::size_t next = start_wave(pool, input, 1 - set, nullptr);
      for (std::size_t i = 0; i < count; ++i) parser.add(waves[set][i]);
      // The first wave's rows per byte say how many the whole input holds.
      if (wave == 0 && next != 0) parser.reserve_for_input(input_bytes);
      count = next;
    }
  } catch (...) {
    pool.wait_unwinding();  // the wave in flight uses the blocks and waves of the caller's frame
    throw;
  }
  pool.wait();
}

// The same waves, each one's rows handed to the sink as soon as they are added, and kept no
// longer: while a wave is parsed, the wave before it is added and filtered on this thread, the
// one before that formatted on the pool beside the parsing, and the one before that written.
template <class Input>
void stream_waves(Pool &pool, Parser &parser, Input &input, ParsedWaves &waves, RowSink &sink) {
  bool taken = false;
  try {
    std::size_t pending = 0;  // blocks parsed in the last wave, not yet added
    for (std::size_t set = 0;; set = 1 - set) {
      const std::size_t count = start_wave(pool, input, set, &sink);
      sink.beside();
      if (pending != 0) {
        for (std::size_t i = 0; i < pending; ++i) parser.add(waves[1 - set][i]);
        sink.take(parser.part());
        parser.clear_part();
        taken = true;
      }
      pool.wait();
      sink.done();
      if (count == 0 && pending == 0 && !sink.waiting()) break;
      pending = count;
    }
  } catch (...) {
    pool.wait_unwinding();  // the wave in flight uses the blocks and waves of the caller's frame
    throw;
  }
  // The header alone, or with blank lines that no wave held rows of: its output is the header.
  if (!taken) sink.take(parser.header_part());
  sink.finish();
}

}  // namespace

namespace {

// The input as mapped memory where it can be mapped, else as a pipe, handed to run with the parser
// and the waves it shares with the threads.
template <class Run>
void with_input(Pool &pool, std::FILE *in, const std::string &name, Parser &parser, Run run) {
  const std::uint64_t size = input_size(in);
  ParsedWaves waves = {std::vector<ParsedBlock>(pool.size()),
                       std::vector<ParsedBlock>(pool.size())};
  Mapping mapping(in, size, name);
  if (!mapping.view().empty()) {
    MappedFile input(mapping, pool, parser, waves);
    run(input, waves, size);
  } else {
    Pipe input(in, name, pool, parser, waves);
    run(input, waves, size);
  }
}

}  // namespace

Series read_series(Pool &pool, std::FILE *in, const std::string &name,
                   const std::vector<std::string> &columns,
                   const std::vector<std::int32_t> &periods) {
  Parser parser(name, columns, periods);
  with_input(pool, in, name, parser, [&](auto &input, ParsedWaves &waves, std::uint64_t size) {
    parse_waves(pool, parser, input, waves, size);
  });
  return parser.finish();
}

void read_file(Pool &pool, std::FILE *in, const std::string &name,
               const std::vector<std::string> &columns, const std::vector<std::int32_t> &periods,
               RowSink &sink) {
  Parser parser(name, columns, periods);
  with_input(pool, in, name, parser, [&](auto &input, ParsedWaves &waves, std::uint64_t) {
    stream_waves(pool, parser, input, waves, sink);
  });
}

void read_live(Pool &pool, std::FILE *in, const std::string &name,
               const std::vector<std::string> &columns, const std::vector<std::int32_t> &periods,
               const std::function<void(Series &)> &rows) {
  // What has arrived, then as many more blocks as are waiting already, up to one for each thread:
  // a wave never waits for input while it holds whole lines. A fast writer's blocks are large;
  // each is cut at line ends into pieces that are parsed side by side, and formatted so.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  Parser parser(name, columns, periods);
  Lines lines(in, name, parser, true);
  std::vector<Buffer> blocks(pool.size());
  std::vector<std::string_view> pieces;
  std::vector<ParsedBlock> parsed;
  for (bool more = true; more;) {
    std::size_t count = 0;
    while (count < blocks.size()) {
      more = lines.next(blocks[count]);
      if (!more) break;
      lines.take_header(blocks[count]);
      ++count;
      if (!lines.ready()) break;
    }
    pieces.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view block = blocks[i].view();
      const std::size_t share = std::clamp<std::size_t>(block.size() / kPiece, 1, pool.size());
      std::size_t begin = 0;
      for (std::size_t k = 1; k < share; ++k) {
        const std::size_t end =
            block.find(parser.line_end(), std::max(begin, k * (block.size() / share)));
        if (end == std::string_view::npos) break;
        pieces.push_back(block.substr(begin, end + 1 - begin));
        begin = end + 1;
      }
      if (begin < block.size()) pieces.push_back(block.substr(begin));
    }
    if (parsed.size() < pieces.size()) parsed.resize(pieces.size());
    if (pieces.size() == 1) {
      parser.parse(pieces[0], parsed[0]);
    } else if (!pieces.empty()) {
      pool.start(pieces.size(), [&](std::size_t i) { parser.parse(pieces[i], parsed[i]); });
      pool.wait();
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) parser.add(parsed[i]);
    if (count != 0) rows(parser.part());
    parser.clear_part();
  }
  parser.finish();
}

}  // namespace quorvel_cli
