// quorvel's command line in the process: every accepted spelling gives the same options, and each
// mistake its exact message and usage status. check.py runs the program on a few of them; here the
// table can be as long as the forms are many.
#include "options.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"

namespace quorvel_cli {
namespace {

using Args = std::vector<std::string>;

struct Accepted {
  Args args;
  std::string file;
  std::vector<std::string> columns;
  std::vector<std::int32_t> periods;
};

// Options are a plain aggregate; compared field by field so that a failure names the field.
void expect_options(const Args &args, const Options &got, const Accepted &want) {
  const std::string label = ::testing::PrintToString(args);
  EXPECT_EQ(got.action, Options::Action::filter) << label;
  EXPECT_EQ(got.file, want.file) << label;
  EXPECT_EQ(got.columns, want.columns) << label;
  EXPECT_EQ(got.periods, want.periods) << label;
}

// Each spelling of each option, lists, signs and the int32 ends, "-" and "--", and the defaults.
TEST(Options, AcceptedForms) {
  const std::vector<Accepted> cases = {
      {{}, "", {}, {20}},
      {{"prices.csv"}, "prices.csv", {}, {20}},
      {{"-"}, "", {}, {20}},
      {{"-f", "prices.csv"}, "prices.csv", {}, {20}},
      {{"--file", "prices.csv"}, "prices.csv", {}, {20}},
      {{"--file=prices.csv"}, "prices.csv", {}, {20}},
      {{"--file=-"}, "", {}, {20}},
      {{"-c", "DAX"}, "", {"DAX"}, {20}},
      {{"--column", "DAX,SMI"}, "", {"DAX", "SMI"}, {20}},
      {{"--column=DAX", "-c", "SMI,CAC"}, "", {"DAX", "SMI", "CAC"}, {20}},
      {{"-c", "指数 Süd"}, "", {"指数 Süd"}, {20}},
      {{"-p", "5"}, "", {}, {5}},
      {{"--period", "5,50,0"}, "", {}, {5, 50, 0}},
      {{"--period=+7", "-p", "-3"}, "", {}, {7, -3}},
      {{"-p", "2147483647,-2147483648"}, "", {}, {2147483647, -2147483647 - 1}},
      {{"-p", "007"}, "", {}, {7}},
      {{"--", "-data.csv"}, "-data.csv", {}, {20}},
      {{"--", "--help"}, "--help", {}, {20}},
      {{"prices.csv", "-c", "A", "-p", "3"}, "prices.csv", {"A"}, {3}},
      // An option's value is taken whole, even if it looks like an option.
      {{"-c", "-p"}, "", {"-p"}, {20}},
      {{"-f", "--version"}, "--version", {}, {20}},
      // A short option's value may be attached to it, whatever it looks like.
      {{"-p5"}, "", {}, {5}},
      {{"-p-5,+7"}, "", {}, {-5, 7}},
      {{"-cDAX", "-cSMI,CAC"}, "", {"DAX", "SMI", "CAC"}, {20}},
      {{"-c-p"}, "", {"-p"}, {20}},
      {{"-fprices.csv"}, "prices.csv", {}, {20}},
      {{"-f-"}, "", {}, {20}},
  };
  for (const Accepted &accepted : cases) {
    expect_options(accepted.args, parse_arguments(accepted.args, false), accepted);
  }
  // A named file, or "-", is input enough on a terminal.
  for (const Args &args : {Args{"prices.csv"}, Args{"-"}, Args{"-f", "-"}}) {
    EXPECT_NO_THROW(parse_arguments(args, true)) << ::testing::PrintToString(args);
  }
}

// --state takes a file as --file does, and stands beside every other option.
TEST(Options, StateFile) {
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--state", "job.state"}, "job.state"},
      {{"--state=job.state"}, "job.state"},
      {{"--state", "-p"}, "-p"},
      {{"prices.csv", "--state", "a b/ü.state", "-p", "5"}, "a b/ü.state"},
  };
  for (const auto &[args, state] : cases) {
    EXPECT_EQ(parse_arguments(args, false).state, state) << ::testing::PrintToString(args);
  }
  const Options options = parse_arguments({"-c", "A", "--state", "s", "-p", "3", "in.csv"}, false);
  expect_options({"-c", "A", "--state", "s", "-p", "3", "in.csv"}, options,
                 {{}, "in.csv", {"A"}, {3}});
  EXPECT_EQ(parse_arguments({"in.csv"}, false).state, "");
}

// --help and --version end the parsing where they stand: what follows is not looked at, what
// comes before is.
TEST(Options, HelpAndVersionStopTheParsing) {
  EXPECT_EQ(parse_arguments({"--help"}, true).action, Options::Action::help);
  EXPECT_EQ(parse_arguments({"-h", "--bogus"}, false).action, Options::Action::help);
  EXPECT_EQ(parse_arguments({"-c", "A", "--version", "-p", "x"}, false).action,
            Options::Action::version);
  EXPECT_THROW(parse_arguments({"--bogus", "--help"}, false), Exit);
}

// Every usage error: its whole message, the pointer to --help, and status 2.
TEST(Options, EachMistakeItsMessage) {
  struct Refused {
    Args args;
    std::string message;
  };
  const std::string kPeriod = " is not an integer from -2147483648 to 2147483647";
  const std::vector<Refused> cases = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"--bogus=1"}, "unknown option \"--bogus\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"-xDAX"}, "unknown option \"-xDAX\""},
      {{"-hx"}, "unknown option \"-hx\""},
      {{"-p5x"}, "--period: \"5x\"" + kPeriod},
      {{"-c,"}, "--column: empty item in \",\""},
      {{"-p5", "-p", "5"}, "--period: 5 given twice"},
      {{"--col", "DAX"}, "unknown option \"--col\""},
      {{"-c"}, "--column needs a value"},
      {{"--period"}, "--period needs a value"},
      {{"-f"}, "--file needs a value"},
      {{"--column="}, "--column needs a value"},
      {{"-p", ""}, "--period needs a value"},
      {{"-c", "DAX,,SMI"}, "--column: empty item in \"DAX,,SMI\""},
      {{"-c", ",DAX"}, "--column: empty item in \",DAX\""},
      {{"--period=5,"}, "--period: empty item in \"5,\""},
      {{"-c", "DAX,SMI,DAX"}, "--column: \"DAX\" given twice"},
      {{"-c", "DAX", "--column", "DAX"}, "--column: \"DAX\" given twice"},
      {{"-p", "5,+5"}, "--period: 5 given twice"},
      {{"-p", "x"}, "--period: \"x\"" + kPeriod},
      {{"-p", "2147483648"}, "--period: \"2147483648\"" + kPeriod},
      {{"-p", "-2147483649"}, "--period: \"-2147483649\"" + kPeriod},
      {{"-p", "+-5"}, "--period: \"+-5\"" + kPeriod},
      {{"-p", "+"}, "--period: \"+\"" + kPeriod},
      {{"-p", "1.5"}, "--period: \"1.5\"" + kPeriod},
      {{"-p", " 5"}, "--period: \" 5\"" + kPeriod},
      {{"-p", "5\t"}, "--period: \"5\\x09\"" + kPeriod},
      {{"a.csv", "b.csv"}, "more than one input file: \"b.csv\""},
      {{"-f", "a.csv", "-"}, "more than one input file: \"-\""},
      {{"--", "a.csv", "b.csv"}, "more than one input file: \"b.csv\""},
      {{"--state"}, "--state needs a value"},
      {{"--state="}, "--state needs a value"},
      {{"--state", ""}, "--state needs a value"},
      {{"--state", "a", "--state=b"}, "--state given twice: \"b\""},
      {{"--stat", "a"}, "unknown option \"--stat\""},
      {{"-s", "a"}, "unknown option \"-s\""},
  };
  const auto expect_refused = [](const Args &args, bool terminal, const std::string &message) {
    try {
      parse_arguments(args, terminal);
      ADD_FAILURE() << ::testing::PrintToString(args) << " was accepted";
    } catch (const Exit &exit) {
      EXPECT_EQ(exit.status, kUsageError) << ::testing::PrintToString(args);
      EXPECT_EQ(exit.message,
                "quorvel: " + message + "\nTry 'quorvel --help' for more information.\n")
          << ::testing::PrintToString(args);
    }
  };
  for (const Refused &refused : cases) expect_refused(refused.args, false, refused.message);
  // Standard input on a terminal, after the arguments are otherwise found good.
  const std::string no_input = "no input: name a FILE, or pipe the data in";
  expect_refused({}, true, no_input);
  expect_refused({"-c", "DAX", "-p", "5"}, true, no_input);
  expect_refused({"-p", "x"}, true, "--period: \"x\"" + kPeriod);
}

}  // namespace
}  // namespace quorvel_cli
