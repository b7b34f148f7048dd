// quorvel's command line: what it asks for, or the usage error that ends it.
#ifndef QUORVEL_CLI_OPTIONS_HPP
#define QUORVEL_CLI_OPTIONS_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_cli {

struct Options {
  enum class Action { filter, help, version };
  Action action = Action::filter;
  std::string file;                  // empty: standard input
  std::vector<std::string> columns;  // empty: the file's second column
  std::vector<std::int32_t> periods;
  std::string state;  // empty: none, the filters start afresh and nothing is saved
};

// The text of --help.
std::string_view usage();

// The arguments after the program's name. --help and --version end the parsing where they stand,
// as later arguments may be anything; a mistake fails with kUsageError. Reading standard input
// from a terminal is a mistake too: nothing would arrive.
Options parse_arguments(const std::vector<std::string> &args, bool stdin_is_terminal);

}  // namespace quorvel_cli

#endif  // QUORVEL_CLI_OPTIONS_HPP
