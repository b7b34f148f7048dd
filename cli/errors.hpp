// How quorvel fails: a message and an exit status, thrown up to the entry point, which prints it.
#ifndef QUORVEL_CLI_ERRORS_HPP
#define QUORVEL_CLI_ERRORS_HPP

#include <string>
#include <string_view>

namespace quorvel_cli {

inline constexpr int kDataError = 1;
inline constexpr int kUsageError = 2;
// Output to a reader that has gone (quorvel ... | head): the status a shell reports for a program
// that SIGPIPE ended, 128 + 13, on every system.
inline constexpr int kClosedPipe = 141;

// Thrown with the message, and caught in run(), which prints it: the threads are stopped and
// joined on the way, rather than the process ending around them, and of two threads that fail at
// once only the one rethrown speaks. An empty message ends the program quietly.
struct Exit {
  int status;
  std::string message;
};

// Throws "quorvel: MESSAGE", with the pointer to --help after a usage error.
[[noreturn]] void fail(int status, std::string_view message);

// The C library's text for an errno value.
std::string system_error_text(int error);

// Offending text in double quotes, with quotes, backslashes and control bytes escaped and a long
// field cut short, so that a stray blank or an invisible byte shows.
std::string quoted(std::string_view text);

}  // namespace quorvel_cli

#endif  // QUORVEL_CLI_ERRORS_HPP
