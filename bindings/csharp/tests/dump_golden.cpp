// Writes the golden vectors (the independent model's expected bits, compiled into quorvel_golden)
// as text for the C# test, one case a line:
//   <series> <period> <count> <in_place 0|1> <input hex ...> <expected hex ...>
#include <cstdio>

#include "quorvel_test/golden.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_golden <out.txt>\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  for (const auto& c : quorvel::golden::cases()) {
    std::fprintf(out, "%s %d %d %d", c.series, c.period, c.count, c.in_place ? 1 : 0);
    for (std::int32_t i = 0; i < c.count; ++i) std::fprintf(out, " %08X", unsigned{c.input[i]});
    for (std::int32_t i = 0; i < c.count; ++i) std::fprintf(out, " %08X", unsigned{c.expected[i]});
    std::fputc('\n', out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
