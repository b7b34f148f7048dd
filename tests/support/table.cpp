/*
 * Turns lines of text into named tables of string views and converts single fields to numbers,
 * flags or lists of bit patterns. read_tables walks the lines once, checking each table's shape as
 * it goes, and callers then pick a table by name, a column by field name and a value by converter.
 * Names are copied, but fields and records stay views into the caller's text, which must outlive
 * the tables. Every failed check goes through data_error, which exits the process, so callers get
 * no error value to test.
 */
#include "table.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace quorvel::test {
namespace {

// Keeps empty pieces, so "a  b" split at spaces gives "a", "" and "b", and an empty text gives one
// empty piece. The result therefore has at least one element.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// A whole field as an integer of the given base, or false.
template <typename T>
bool parse(std::string_view text, T& value, int base) {
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character it can't use, so "12x" parses as 12; requiring the end
  // of the text rejects it.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

void data_error(std::string_view file, std::string_view what) {
  // The views need not be null-terminated, so each is printed with its length as the precision.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(file.size()), file.data(),
               static_cast<int>(what.size()), what.data());
  std::exit(3);
}

std::size_t Table::field(std::string_view field_name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == field_name) return i;
  }
  data_error(name, "no field " + std::string(field_name));
}

std::vector<Table> read_tables(std::span<const std::string_view> lines, std::string_view file) {
  std::vector<Table> tables;
  std::size_t declared = 0;
  // A table is complete when the next one starts or the lines end.
  const auto complete = [&](std::size_t number) {
    // With no table yet there is nothing to check, which lets the first table line pass.
    if (!tables.empty() && tables.back().records.size() != declared) {
      data_error(file, "line " + std::to_string(number) + ": table " + tables.back().name +
                           " declares " + std::to_string(declared) + " records but holds " +
                           std::to_string(tables.back().records.size()));
    }
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> words = split(line, ' ');
    if (words[0] == "table") {
      // Must run before the parse below overwrites declared, which still holds the previous
      // table's count.
      complete(i + 1);
      if (words.size() != 3 || !parse(words[2], declared, 10)) {
        data_error(file, where + "not \"table <name> <records>\"");
      }
      for (const Table& t : tables) {
        if (t.name == words[1]) data_error(file, where + "a second table " + t.name);
      }
      tables.push_back(Table{std::string(words[1]), {}, {}});
      // The fields line must follow directly: a blank or comment line between the two is an error.
      if (i + 1 >= lines.size() || lines[i + 1].substr(0, 7) != "fields ") {
        data_error(file, where + "no fields line after the table line");
      }
      // Advancing i here consumes the fields line, so the loop doesn't take it for a record.
      tables.back().fields = split(lines[++i].substr(7), ' ');
      continue;
    }
    if (tables.empty()) data_error(file, where + "a record before the first table line");
    // Catches doubled, leading and trailing spaces, which split turns into empty words.
    for (std::string_view w : words) {
      if (w.empty()) data_error(file, where + "an empty field");
    }
    if (words.size() != tables.back().fields.size()) {
      data_error(file, where + std::to_string(words.size()) + " fields where the table has " +
                           std::to_string(tables.back().fields.size()));
    }
    tables.back().records.push_back(words);
  }
  complete(lines.size());
  return tables;
}

// The reference points into tables, so it lasts only as long as that vector is left unchanged.
const Table& table(const std::vector<Table>& tables, std::string_view name, std::string_view file) {
  for (const Table& t : tables) {
    if (t.name == name) return t;
  }
  data_error(file, "no table " + std::string(name));
}

std::int32_t int32_value(std::string_view text) {
  std::int32_t v = 0;
  if (!parse(text, v, 10)) data_error(text, "not an int32");
  return v;
}

bool flag_value(std::string_view text) {
  if (text != "0" && text != "1") data_error(text, "not a flag (0 or 1)");
  return text == "1";
}

namespace {
// Upper-case hex only, as the format writes it; -1 for anything else.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over the characters: the lists are most of the golden vectors' text, and each test
// program reads them when it starts (under valgrind, hundreds of times a run).
template <typename T>
std::vector<T> bits_list(std::string_view text, const char* what) {
  constexpr std::size_t kDigits = 2 * sizeof(T);
  // n values with commas between them take n * (kDigits + 1) - 1 characters: two 32-bit patterns
  // take 17, and 17 % 9 is 8. An empty text leaves 0 and is rejected.
  if (text.size() % (kDigits + 1) != kDigits) data_error(text.substr(0, 40), what);
  std::vector<T> out;
  out.reserve(text.size() / (kDigits + 1) + 1);
  for (std::size_t at = 0; at < text.size(); at += kDigits + 1) {
    T v = 0;
    for (std::size_t k = 0; k < kDigits; ++k) {
      const int d = hex_digit(text[at + k]);
      if (d < 0) data_error(text.substr(at, kDigits), what);
      v = static_cast<T>((v << 4) | static_cast<T>(d));
    }
    if (at + kDigits < text.size() && text[at + kDigits] != ',') {
      data_error(text.substr(at, kDigits + 1), what);
    }
    out.push_back(v);
  }
  return out;
}
}  // namespace

std::vector<std::uint32_t> bits32_list(std::string_view text) {
  return bits_list<std::uint32_t>(text, "not a binary32 bit pattern (8 hex digits)");
}

std::vector<std::uint64_t> bits64_list(std::string_view text) {
  return bits_list<std::uint64_t>(text, "not a binary64 bit pattern (16 hex digits)");
}

}  // namespace quorvel::test
