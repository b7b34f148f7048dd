/*
 * Builds the text of error messages: one function throws the finished line with its exit status,
 * the others render errno values and offending input for it.
 */
#include "errors.hpp"

#include <cstddef>
#include <system_error>

namespace quorvel_cli {

void fail(int status, std::string_view message) {
  std::string line = "quorvel: ";
  line.append(message);
  line += '\n';
  if (status == kUsageError) line += "Try 'quorvel --help' for more information.\n";
  throw Exit{status, line};
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    // Unsigned, so that bytes from 0x80 up pass through as they are; as a negative char they would
    // compare below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kShown) out += "...";
  out += '"';
  return out;
}

}  // namespace quorvel_cli
