// The plain-text tables that the tests of every language read (the format is described at the
// top of each file, e.g. generated/golden.txt): lines in, tables of text fields out. A file that
// does not follow the format ends the program with a message naming the line, so that no test
// runs on part of its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct Table {
  std::string name;
  std::vector<std::string_view> fields;
  std::vector<std::vector<std::string_view>> records;  // every one with fields.size() fields

  // The position of a field in each record; ends the program if the table has no such field.
  std::size_t field(std::string_view field_name) const;
};

// Every table in the lines, in their order. The views point into the lines.
std::vector<Table> read_tables(std::span<const std::string_view> lines, std::string_view file);

// The one table of that name; ends the program if there is none.
const Table& table(const std::vector<Table>& tables, std::string_view name, std::string_view file);

// Field values. Each ends the program on a value that is not of its kind.
std::int32_t int32_value(std::string_view text);
bool flag_value(std::string_view text);
std::vector<std::uint32_t> bits32_list(std::string_view text);
std::vector<std::uint64_t> bits64_list(std::string_view text);

[[noreturn]] void data_error(std::string_view file, std::string_view what);

}  // namespace quorvel::test
