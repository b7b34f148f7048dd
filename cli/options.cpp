/*
 * Turns the command line into an Options value in one pass from left to right. Each argument is an
 * operand, a request that ends the parse at once, or an option whose spellings are first reduced
 * to one long name and one value. Lists are then split and their items checked for duplicates. The
 * first mistake met throws through fail() with the usage status, and defaults are filled in only
 * after the last argument.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <system_error>

#include "errors.hpp"

namespace quorvel_cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: quorvel [OPTION]... [FILE]\n"
    "Filter columns of a CSV price series with the Quorvel low-pass filter.\n"
    "Reads FILE, or standard input when FILE is - or absent and input is piped.\n"
    "\n"
    "  -c, --column NAME[,NAME]...  columns to filter (default: the second column)\n"
    "  -p, --period N[,N]...        filter periods in samples, 32-bit integers (default: 20)\n"
    "  -f, --file FILE              the input, the same as the FILE argument\n"
    "      --state FILE             go on from the filters' state saved in FILE, if it exists,\n"
    "                               and save their state there after the output\n"
    "  -h, --help                   print this help and exit\n"
    "      --version                print the program's and the library's versions and exit\n"
    "\n"
    "The first line names the columns and the first column is the time; fields are separated\n"
    "by commas and hold decimal numbers, nan or inf. The output is CSV: the time as written,\n"
    "then for each column its values and one filtered column per period, named COLUMN_PERIOD.\n"
    "Numbers are printed as the shortest text that reads back as the same binary32 value.\n"
    "Piped input is written row by row as it arrives.\n"
    "\n"
    "Exit status: 0 on success, 1 for bad data or an I/O error, 2 for a usage error.\n";

std::int32_t parse_period(std::string_view text) {
  std::int32_t value = 0;
  const char *first = text.data();
  const char *last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // from_chars takes no '+', so one is skipped above; "+-5" would then read as -5, hence the test
  // for a '-' behind it. The test for an empty rest comes first because "" and "+" leave nothing
  // to dereference.
  if (first == last || (*first == '-' && text.front() == '+') || error != std::errc() ||
      end != last) {
    fail(kUsageError,
         "--period: " + quoted(text) + " is not an integer from -2147483648 to 2147483647");
  }
  return value;
}

// "a,b,c" into its parts; an empty part is a mistake, not a column or period to skip.
std::vector<std::string_view> split_list(std::string_view option, std::string_view list) {
  // The parts are views into list, so its text must outlive them.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    // Without a further comma the part ends at the list's end. For "a," the second round has start
    // 2 and comma 2, so a trailing comma counts as an empty item too.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma == start) fail(kUsageError, std::string(option) + ": empty item in " + quoted(list));
    parts.push_back(list.substr(start, comma - start));
    if (comma == list.size()) return parts;
    start = comma + 1;
  }
}

}  // namespace

std::string_view usage() { return kUsage; }

Options parse_arguments(const std::vector<std::string> &args, bool stdin_is_terminal) {
  Options options;
  bool have_file = false;
  bool only_operands = false;
  auto set_file = [&](const std::string &file) {
    if (have_file) fail(kUsageError, "more than one input file: " + quoted(file));
    // A flag of its own, since "-" leaves options.file empty just as no file does.
    have_file = true;
    options.file = file == "-" ? std::string() : file;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (only_operands || arg == "-" || arg.empty() || arg[0] != '-') {
      set_file(arg);
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // Returns at once: later arguments are not looked at, but a mistake before this one has
      // already been reported.
      options.action = Options::Action::help;
      return options;
    }
    if (arg == "--version") {
      options.action = Options::Action::version;
      return options;
    }
    // --name VALUE, --name=VALUE, -x VALUE, -xVALUE.
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      // Split at the first '=', so the value may hold others.
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      inline_value = true;
    } else if (arg.size() > 2 && arg[1] != '-' &&
               std::string_view("cpf").find(arg[1]) != std::string_view::npos) {
      // "-p5,10" becomes "-p" and "5,10".
      name = arg.substr(0, 2);
      value = arg.substr(2);
      inline_value = true;
    }
    if (name == "-c") name = "--column";
    if (name == "-p") name = "--period";
    if (name == "-f") name = "--file";
    if (name != "--column" && name != "--period" && name != "--file" && name != "--state") {
      fail(kUsageError, "unknown option " + quoted(name));
    }
    if (!inline_value) {
      if (i + 1 == args.size()) fail(kUsageError, name + " needs a value");
      // Taken whatever it looks like, so "-p -5" is the period -5.
      value = args[++i];
    }
    if (name == "--file") {
      set_file(value);
      continue;
    }
    if (value.empty()) fail(kUsageError, name + " needs a value");
    if (name == "--state") {
      // An empty state means none was given yet, which holds because empty values are refused
      // above.
      if (!options.state.empty()) fail(kUsageError, "--state given twice: " + quoted(value));
      options.state = value;
      continue;
    }
    for (std::string_view item : split_list(name, value)) {
      if (name == "--column") {
        if (std::find(options.columns.begin(), options.columns.end(), item) !=
            options.columns.end())
          fail(kUsageError, "--column: " + quoted(item) + " given twice");
        options.columns.emplace_back(item);
      } else {
        const std::int32_t period = parse_period(item);
        // Compared as numbers, not as text: "5,+5" and "5,05" are duplicates.
        if (std::find(options.periods.begin(), options.periods.end(), period) !=
            options.periods.end())
          fail(kUsageError, "--period: " + std::to_string(period) + " given twice");
        options.periods.push_back(period);
      }
    }
  }
  // An explicit "-" counts as a file here, so input typed at a terminal is still possible when
  // asked for.
  if (!have_file && stdin_is_terminal) {
    fail(kUsageError, "no input: name a FILE, or pipe the data in");
  }
  // Added only now, so that "-p 20" is not a duplicate and other periods replace the default.
  if (options.periods.empty()) options.periods.push_back(20);
  return options;
}

}  // namespace quorvel_cli
