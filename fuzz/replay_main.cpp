// Runs the fuzz target's checks without libFuzzer, against the library as built: every file of
// the seed corpus, then a fixed number of inputs derived from each by a frozen mutation schedule.
// It brings the same checks to every build, the Windows DLL under Wine included.
//   fuzz_replay <corpus-dir> [derived-inputs-per-seed]
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorvel_test/random_walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Which input was running when a check failed: the target aborts, and this names the input.
char current[512] = "";

extern "C" void name_input(int) {
  std::fprintf(stderr, "fuzz_replay: failed on %s\n", current);
  std::_Exit(1);
}

std::uint32_t next(quorvel::test::Xorshift32& g) { return g.next(); }

// A few byte-level edits of the kinds libFuzzer makes: overwrite, flip a bit, insert, erase, and
// an interesting 32-bit value at an aligned place (header fields and elements alike).
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> d, quorvel::test::Xorshift32& x) {
  constexpr std::uint32_t kInteresting[] = {0x00000000U, 0x80000000U, 0x7FFFFFFFU, 0xFFFFFFFFU,
                                            0x00000001U, 0x7F800000U, 0xFF800000U, 0x7FC00001U,
                                            0x7F800001U, 0x00800000U, 0x007FFFFFU, 0x3B9ACA00U};
  const std::uint32_t edits = 1 + next(x) % 4;
  for (std::uint32_t e = 0; e < edits; ++e) {
    const std::size_t at = d.empty() ? 0 : next(x) % d.size();
    switch (next(x) % 5) {
      case 0:
        if (!d.empty()) d[at] = static_cast<std::uint8_t>(next(x));
        break;
      case 1:
        if (!d.empty()) d[at] = static_cast<std::uint8_t>(d[at] ^ (1U << (next(x) % 8)));
        break;
      case 2:
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(next(x)));
        break;
      case 3:
        if (!d.empty()) d.erase(d.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      default: {
        const std::uint32_t v = kInteresting[next(x) % std::size(kInteresting)];
        const std::size_t field = (at / 4) * 4 + 1;  // header fields start at byte 1
        for (std::size_t k = 0; k < 4 && field + k < d.size(); ++k) {
          d[field + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
      }
    }
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_replay <corpus-dir> [derived-inputs-per-seed]\n");
    return 2;
  }
  const long derived = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "fuzz_replay: no seeds in %s\n", argv[1]);
    return 2;
  }
  std::signal(SIGABRT, name_input);
  long inputs = 0;
  auto x = quorvel::test::Xorshift32::from_state(0x9E3779B9U);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    const std::string name = file.filename().string();
    std::snprintf(current, sizeof current, "seed %s", name.c_str());
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    ++inputs;
    for (long k = 0; k < derived; ++k) {
      std::snprintf(current, sizeof current, "input %ld derived from seed %s", k, name.c_str());
      const std::vector<std::uint8_t> d = mutate(seed, x);
      LLVMFuzzerTestOneInput(d.data(), d.size());
      ++inputs;
    }
  }
  std::printf("fuzz_replay: %ld inputs from %zu seeds, all checks held\n", inputs, files.size());
  return 0;
}
