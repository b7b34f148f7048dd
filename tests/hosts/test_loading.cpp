// The libraries as a host uses them: loaded by file name at run time, the exports resolved by
// their undecorated names and called through plain pointers (explicitly cdecl on 32-bit Windows),
// then unloaded. This program links neither library; the stream library's header gives only the
// types of its functions and state.
#include <QuorvelStream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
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

// The stream library's functions, in the order of their ordinals in src/QuorvelStream.def: a host
// that imports by ordinal relies on it.
const char* const kStreamExports[] = {
    "quorvel_stream_amend", "quorvel_stream_bank_amend", "quorvel_stream_bank_count",
    "quorvel_stream_bank_from_streams", "quorvel_stream_bank_get", "quorvel_stream_bank_init",
    "quorvel_stream_bank_peek", "quorvel_stream_bank_push", "quorvel_stream_bank_size",
    "quorvel_stream_bank_streams", "quorvel_stream_count", "quorvel_stream_init",
    "quorvel_stream_load", "quorvel_stream_message", "quorvel_stream_peek", "quorvel_stream_period",
    "quorvel_stream_push", "quorvel_stream_save",
    // added after the first eighteen, so at the next ordinal
    "quorvel_stream_bank_push_double"};

class StreamLoadedByName : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.error().empty()) << library_.error(); }
  void TearDown() override { EXPECT_TRUE(library_.close()); }
  // A function by name, as the header types it (cdecl on 32-bit Windows).
  template <typename Function>
  Function get(const char* name) const {
    return reinterpret_cast<Function>(library_.symbol(name));
  }
  quorvel::test::Library library_{quorvel::test::kStreamLibraryName, "quorvel_stream_push"};
};
// decltype leaves the function unevaluated: the program does not link it.
#define QUORVEL_LOADED(name) get<decltype(&name)>(#name)

TEST_F(StreamLoadedByName, ExportsOnlyItsUndecoratedNames) {
  for (const char* name : kStreamExports) {
    EXPECT_NE(library_.symbol(name), nullptr) << name;
  }
  for (const char* name : {"Quorvel", "_quorvel_stream_push", "quorvel_stream_push@16",
                           "_quorvel_stream_push@16", "DllMain", "DllMain@12"}) {
    EXPECT_EQ(library_.symbol(name), nullptr) << name;
  }
#if defined(_WIN32)
  for (unsigned i = 0; i < std::size(kStreamExports); ++i) {
    EXPECT_EQ(library_.ordinal(i + 1), library_.symbol(kStreamExports[i])) << kStreamExports[i];
  }
  EXPECT_EQ(library_.ordinal(std::size(kStreamExports) + 1), nullptr);
#endif
}

// Half a series pushed, the state saved, and the rest pushed by a stream loaded from the image.
TEST_F(StreamLoadedByName, GivesGoldenBitsAcrossAnImage) {
  const auto init = QUORVEL_LOADED(quorvel_stream_init);
  const auto push = QUORVEL_LOADED(quorvel_stream_push);
  const auto save = QUORVEL_LOADED(quorvel_stream_save);
  const auto load = QUORVEL_LOADED(quorvel_stream_load);
  for (const std::int32_t period : {20, 1, 0, -20, 1000000000}) {
    const quorvel::golden::Case& g = quorvel::golden::find("dax", period);
    const std::vector<float> input = quorvel::golden::floats(g.input, g.count);
    std::vector<float> output(input.size());
    quorvel_stream s;
    init(&s, g.period);
    const std::int32_t half = g.count / 2;
    push(&s, input.data(), half, output.data());
    std::array<unsigned char, QUORVEL_STREAM_IMAGE_SIZE> image{};
    save(&s, image.data());
    quorvel_stream loaded;
    ASSERT_EQ(load(&loaded, image.data(), image.size()), QUORVEL_STREAM_OK) << period;
    push(&loaded, input.data() + half, g.count - half, output.data() + half);
    EXPECT_TRUE(quorvel::golden::same_bits(g.expected, output.data(), g.count)) << period;
  }
}

#if defined(_WIN32) && defined(__i386__)
// Calls fn(args[0..3]) with the stack pointer `skew` bytes short of 32-byte alignment at the call,
// as a host built for the 4-byte alignment the 32-bit Windows ABI promises may do, and returns
// what fn left in eax. Any cdecl function of up to four 4-byte arguments: the caller drops what
// it pushed, so a function may read fewer.
using AnyFunction = void(__cdecl*)();
extern "C" std::uint32_t quorvel_call_skewed(AnyFunction fn, const std::uint32_t* args,
                                             std::uint32_t skew);
std::uint32_t word(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}
std::uint32_t word(std::int32_t v) { return static_cast<std::uint32_t>(v); }
__asm__(
    ".text\n"
    ".globl _quorvel_call_skewed\n"
    "_quorvel_call_skewed:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  movl 12(%ebp), %esi\n"  // args
    "  andl $-32, %esp\n"
    "  subl 16(%ebp), %esp\n"  // skew
    "  subl $16, %esp\n"       // the four arguments' room, so that skew holds modulo 32
    "  pushl 12(%esi)\n"       // args[3]
    "  pushl 8(%esi)\n"        // args[2]
    "  pushl 4(%esi)\n"        // args[1]
    "  pushl 0(%esi)\n"        // args[0]
    "  call *8(%ebp)\n"
    "  leal -4(%ebp), %esp\n"  // cdecl: the caller drops the arguments; eax is fn's result
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

// Stands in for the library to show the skew is real: records its stack pointer on entry.
extern "C" std::uint32_t quorvel_probe_esp;
extern "C" void quorvel_probe();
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
    const std::uint32_t args[4] = {word(input.data()), word(g.period), word(g.count),
                                   word(output.data())};
    quorvel_call_skewed(quorvel_probe, args, skew);
    // On entry the return address sits at the stack pointer; before the call it was skew short.
    EXPECT_EQ((quorvel_probe_esp + 4U) % 16U, (16U - skew) % 16U) << "the call was not skewed";
    quorvel_call_skewed(reinterpret_cast<AnyFunction>(filter_), args, skew);
    EXPECT_TRUE(quorvel::golden::same_bits(g.expected, output.data(), g.count)) << skew;
  }
}

// Long series on every skew of the stack modulo 32 bytes: the chains' two back ends, 128-bit at
// 20,000 elements and, where the CPU has AVX2, 256-bit at 2^19, keep state a spill or an aligned
// move would fault on. The searched fixtures start the series, where chain 0 computes them from
// the true state; the rest must be the bits of the call on an aligned stack.
TEST_F(LoadedByName, MisalignedStackThroughTheChains) {
  const auto fixtures = quorvel::golden::fixtures();
  const quorvel::golden::Fixture& f = *std::find_if(fixtures.begin(), fixtures.end(), [](auto& x) {
    return x.wrong != quorvel::golden::Recursion::kDefined;  // an order of operations, period 20
  });
  for (const std::int32_t count : {20'000, 1 << 19}) {
    std::vector<float> input = quorvel::golden::floats(f.input, f.count);
    for (std::int32_t i = f.count; i < count; ++i) {
      input.push_back(input[static_cast<std::size_t>(i % f.count)] + static_cast<float>(i % 97));
    }
    std::vector<float> aligned(input.size());
    filter_(input.data(), f.period, count, aligned.data());
    EXPECT_TRUE(quorvel::golden::same_bits(f.expected, aligned.data(), f.count)) << count;
    for (std::uint32_t skew = 4; skew < 32; skew += 4) {
      std::vector<float> output(input.size());
      const std::uint32_t args[4] = {word(input.data()), word(f.period), word(count),
                                     word(output.data())};
      quorvel_call_skewed(quorvel_probe, args, skew);
      EXPECT_EQ((quorvel_probe_esp + 4U) % 32U, 32U - skew) << "the call was not skewed";
      quorvel_call_skewed(reinterpret_cast<AnyFunction>(filter_), args, skew);
      ASSERT_EQ(std::memcmp(aligned.data(), output.data(), sizeof(float) * aligned.size()), 0)
          << count << " elements, skew " << skew;
    }
  }
}

// Every stream function that computes, called on a skewed stack: a stream pushed in pieces with a
// peek and an amend, saved and loaded midway, and a bank beside it.
TEST_F(StreamLoadedByName, MisalignedStack) {
  const auto call = [&](const char* name, std::initializer_list<std::uint32_t> list,
                        std::uint32_t skew) {
    std::uint32_t args[4] = {};
    std::copy(list.begin(), list.end(), args);
    return quorvel_call_skewed(reinterpret_cast<AnyFunction>(library_.symbol(name)), args, skew);
  };
  const quorvel::golden::Case& g = quorvel::golden::find("dax", 20);
  const std::vector<float> input = quorvel::golden::floats(g.input, g.count);
  for (const std::uint32_t skew : {4U, 8U, 12U}) {
    std::vector<float> output(input.size());
    std::vector<float> lane(input.size());
    quorvel_stream s;
    call("quorvel_stream_init", {word(&s), word(g.period)}, skew);
    call("quorvel_stream_push", {word(&s), word(input.data()), word(3), word(output.data())}, skew);
    float peeked = 0;
    float ignored = 0;
    const float wrong = -1.0F;
    call("quorvel_stream_peek", {word(&s), word(&input[3]), word(&peeked)}, skew);
    call("quorvel_stream_push", {word(&s), word(&wrong), word(1), word(&ignored)}, skew);
    EXPECT_EQ(call("quorvel_stream_amend", {word(&s), word(&input[3]), word(&output[3])}, skew),
              std::uint32_t{QUORVEL_STREAM_OK});
    EXPECT_EQ(quorvel::test::bits(peeked), quorvel::test::bits(output[3])) << skew;
    std::array<unsigned char, QUORVEL_STREAM_IMAGE_SIZE> image{};
    call("quorvel_stream_save", {word(&s), word(image.data())}, skew);
    quorvel_stream loaded;
    ASSERT_EQ(call("quorvel_stream_load",
                   {word(&loaded), word(image.data()), word(QUORVEL_STREAM_IMAGE_SIZE)}, skew),
              std::uint32_t{QUORVEL_STREAM_OK});
    call("quorvel_stream_push",
         {word(&loaded), word(&input[4]), word(g.count - 4), word(&output[4])}, skew);
    EXPECT_TRUE(quorvel::golden::same_bits(g.expected, output.data(), g.count)) << skew;

    // Five streams of the period, the series in lane 2.
    constexpr std::int32_t kStreams = 5;
    const std::int32_t periods[kStreams] = {g.period, g.period, g.period, g.period, g.period};
    const std::uint32_t size = call("quorvel_stream_bank_size", {word(kStreams)}, skew);
    std::vector<std::uint64_t> memory((size + 7) / 8);
    ASSERT_EQ(call("quorvel_stream_bank_init",
                   {word(memory.data()), size, word(kStreams), word(periods)}, skew),
              std::uint32_t{QUORVEL_STREAM_OK});
    for (std::int32_t i = 0; i < g.count; ++i) {
      const float in[kStreams] = {wrong, wrong, input[static_cast<std::size_t>(i)], wrong, wrong};
      float out[kStreams] = {};
      float preview[kStreams] = {};
      call("quorvel_stream_bank_peek", {word(memory.data()), word(in), word(preview)}, skew);
      call("quorvel_stream_bank_push", {word(memory.data()), word(in), word(out)}, skew);
      lane[static_cast<std::size_t>(i)] = out[2];
      EXPECT_EQ(quorvel::test::bits(preview[2]), quorvel::test::bits(out[2])) << i;
    }
    EXPECT_TRUE(quorvel::golden::same_bits(g.expected, lane.data(), g.count)) << skew;
  }
}
#endif

}  // namespace
