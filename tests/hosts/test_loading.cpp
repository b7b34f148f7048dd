// The library as a host uses it: loaded by its file name at run time, the export resolved by its
// undecorated name and called through a plain pointer (explicitly cdecl on 32-bit Windows), then
// unloaded. This program does not link the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quorvel_test/golden.hpp"

#include "quorvel_test/loader.hpp"

namespace {

using Filter = quorvel::test::FilterFunction;

class LoadedByName : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library_.filter(), nullptr) << library_.error();
    filter_ = library_.filter();
  }
  void TearDown() override { EXPECT_TRUE(library_.close()); }
  void* by_name(const char* name) const { return library_.symbol(name); }
#if defined(_WIN32)
  void* by_ordinal(unsigned ordinal) const { return library_.ordinal(ordinal); }
#endif
  quorvel::test::Library library_;
  Filter filter_ = nullptr;
};

TEST_F(LoadedByName, GivesGoldenBits) {
  for (const std::int32_t period : {20, 1, 0, -20, 1000000000}) {
    const quorvel::golden::Case& g = quorvel::golden::find("dax", period);
    const std::vector<float> input = quorvel::golden::floats(g.input, g.count);
    std::vector<float> output(input.size());
    filter_(input.data(), g.period, g.count, output.data());
    EXPECT_TRUE(quorvel::golden::same_bits(g.expected, output.data(), g.count)) << period;
  }
}

// Only the plain name resolves: no decorated or internal names reach the export table.
TEST_F(LoadedByName, ExportsOnlyTheUndecoratedName) {
  for (const char* name : {"_Quorvel", "Quorvel@16", "_Quorvel@16", "DllMain", "DllMain@12"}) {
    EXPECT_EQ(by_name(name), nullptr) << name;
  }
#if defined(_WIN32)
  EXPECT_EQ(by_ordinal(1), reinterpret_cast<void*>(filter_));
  EXPECT_EQ(by_ordinal(2), nullptr);
#endif
}

#if defined(_WIN32) && defined(__i386__)
// Calls fn(args[0..3]) with the stack pointer `skew` bytes short of 16-byte alignment at the call,
// as a host built for the 4-byte alignment the 32-bit Windows ABI promises may do.
extern "C" void quorvel_call_skewed(Filter fn, const void* args, std::uint32_t skew);
__asm__(
    ".text\n"
    ".globl _quorvel_call_skewed\n"
    "_quorvel_call_skewed:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  movl 12(%ebp), %esi\n"  // args
    "  andl $-16, %esp\n"
    "  subl 16(%ebp), %esp\n"  // skew
    "  pushl 12(%esi)\n"       // output
    "  pushl 8(%esi)\n"        // count
    "  pushl 4(%esi)\n"        // period
    "  pushl 0(%esi)\n"        // input
    "  call *8(%ebp)\n"
    "  leal -4(%ebp), %esp\n"  // cdecl: the caller drops the arguments
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

// Stands in for the library to show the skew is real: records its stack pointer on entry.
extern "C" std::uint32_t quorvel_probe_esp;
extern "C" void quorvel_probe(const float*, std::int32_t, std::int32_t, float*);
__asm__(
    ".data\n"
    ".globl _quorvel_probe_esp\n"
    "_quorvel_probe_esp: .long 0\n"
    ".text\n"
    ".globl _quorvel_probe\n"
    "_quorvel_probe:\n"
    "  movl %esp, _quorvel_probe_esp\n"
    "  ret\n");

TEST_F(LoadedByName, MisalignedStack) {
  const quorvel::golden::Case& g = quorvel::golden::find("dax", 20);
  const std::vector<float> input = quorvel::golden::floats(g.input, g.count);
  for (const std::uint32_t skew : {4U, 8U, 12U}) {
    std::vector<float> output(input.size());
    struct {
      const float* input;
      std::int32_t period;
      std::int32_t count;
      float* output;
    } args = {input.data(), g.period, g.count, output.data()};
    quorvel_call_skewed(quorvel_probe, &args, skew);
    // On entry the return address sits at the stack pointer; before the call it was skew short.
    EXPECT_EQ((quorvel_probe_esp + 4U) % 16U, (16U - skew) % 16U) << "the call was not skewed";
    quorvel_call_skewed(filter_, &args, skew);
    EXPECT_TRUE(quorvel::golden::same_bits(g.expected, output.data(), g.count)) << skew;
  }
}
#endif

}  // namespace
