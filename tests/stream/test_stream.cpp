// The stream library against the batch: the golden vectors split into pushes of every kind of
// size, peek and amend against pushing, the state image (its layout, and every damage refused),
// the bank against single streams, and streams on many threads.
#include <Quorvel.h>
#include <QuorvelStream.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "bank_check.hpp"
#include "quorvel_test/golden.hpp"
#include "quorvel_test/random_walk.hpp"

namespace {

using quorvel::golden::Case;
using quorvel::golden::floats;
using quorvel::golden::same_bits;
using quorvel::stream_test::BankMemory;
using quorvel::stream_test::Image;
using quorvel::stream_test::save;
using quorvel::stream_test::started;
using quorvel::test::bits;
using quorvel::test::random_walk;
using quorvel::test::Xorshift32;

std::vector<float> batch(const std::vector<float>& input, std::int32_t period) {
  std::vector<float> output(input.size());
  Quorvel(input.data(), period, static_cast<std::int32_t>(input.size()), output.data());
  return output;
}

// Sizes 0, 1 and 2 often, and now and then a long one.
std::int32_t next_size(Xorshift32& g, std::int32_t left) {
  const std::uint32_t r = g.next();
  std::int32_t size = 0;
  switch (r % 4) {
    case 0:
      size = static_cast<std::int32_t>((r >> 8) % 3);
      break;
    case 1:
      size = static_cast<std::int32_t>((r >> 8) % 9);
      break;
    case 2:
      size = static_cast<std::int32_t>((r >> 8) % 100);
      break;
    default:
      size = static_cast<std::int32_t>((r >> 8) % 5000);
      break;
  }
  return std::min(size, left);
}

// Pushes input in pieces: separate arrays, in place, and one element at a time, mixed.
std::vector<float> pushed(quorvel_stream& s, const std::vector<float>& input, std::uint32_t seed) {
  Xorshift32 g(seed);
  std::vector<float> output(input.size(), -1.0F);
  const auto n = static_cast<std::int32_t>(input.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t size = next_size(g, n - i);
    if (g.next() % 2 == 0) {
      quorvel_stream_push(&s, input.data() + i, size, output.data() + i);
    } else {
      std::memcpy(output.data() + i, input.data() + i,
                  sizeof(float) * static_cast<std::size_t>(size));
      quorvel_stream_push(&s, output.data() + i, size, output.data() + i);
    }
    i += size;
  }
  return output;
}

void split_at_random_sizes(const Case& c) {
  const std::vector<float> input = floats(c.input, c.count);
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    quorvel_stream s = started(c.period);
    const std::vector<float> output =
        pushed(s, input, seed * 7919U + static_cast<std::uint32_t>(c.count));
    EXPECT_TRUE(same_bits(c.expected, output.data(), c.count)) << "seed " << seed;
    EXPECT_EQ(quorvel_stream_count(&s), c.count);
    EXPECT_EQ(quorvel_stream_period(&s), c.period);
  }
}

// At every element: any number of peeks change nothing and give what the push gives; pushing a
// wrong value and amending it gives what pushing the right one does, in output and state.
void peek_and_amend(const Case& c) {
  const std::vector<float> input = floats(c.input, c.count);
  quorvel_stream s = started(c.period);
  float y = 0;
  EXPECT_EQ(quorvel_stream_amend(&s, &input[0], &y), QUORVEL_STREAM_EMPTY);
  EXPECT_EQ(save(s), save(started(c.period)));
  for (std::int32_t i = 0; i < c.count; ++i) {
    const float& x = input[static_cast<std::size_t>(i)];
    const Image before = save(s);
    float peeked[3];
    for (float& p : peeked) {
      quorvel_stream_peek(&s, &x, &p);
    }
    EXPECT_EQ(save(s), before);

    quorvel_stream amended = s;
    const float wrong = x * 3.0F + 1.0F;
    float ignored = 0;
    quorvel_stream_push(&amended, &wrong, 1, &ignored);
    float from_amend = 0;
    ASSERT_EQ(quorvel_stream_amend(&amended, &x, &from_amend), QUORVEL_STREAM_OK);

    float out = 0;
    quorvel_stream_push(&s, &x, 1, &out);
    EXPECT_TRUE(same_bits(&c.expected[i], &out, 1) || (i >= 2 && out != out)) << "element " << i;
    for (const float p : peeked) {
      EXPECT_EQ(bits(p), bits(out)) << "peek at element " << i;
    }
    EXPECT_EQ(bits(from_amend), bits(out)) << "amend at element " << i;
    EXPECT_EQ(save(amended), save(s)) << "state after amend at element " << i;
  }
}

// A stream that saved its state and a fresh one that loaded it continue alike.
void saved_and_loaded(const Case& c) {
  const std::vector<float> input = floats(c.input, c.count);
  for (std::int32_t cut : {0, 1, 2, 3, c.count / 2, c.count}) {
    cut = std::min(cut, c.count);
    quorvel_stream s = started(c.period);
    std::vector<float> output(input.size());
    quorvel_stream_push(&s, input.data(), cut, output.data());
    const Image image = save(s);
    quorvel_stream loaded;
    quorvel_stream_init(&loaded, 7);
    ASSERT_EQ(quorvel_stream_load(&loaded, image.data(), image.size()), QUORVEL_STREAM_OK)
        << "cut " << cut;
    EXPECT_EQ(save(loaded), image);
    quorvel_stream_push(&loaded, input.data() + cut, c.count - cut, output.data() + cut);
    EXPECT_TRUE(same_bits(c.expected, output.data(), c.count)) << "cut " << cut;
  }
}

std::vector<Case> separate_cases() {
  std::vector<Case> out;
  for (const Case& c : quorvel::golden::cases()) {
    if (!c.in_place) {
      out.push_back(c);
    }
  }
  return out;
}

// Every golden vector in one test of each kind, not a test per vector: a case takes microseconds,
// and a process per case is what costs under valgrind and Wine. A failure names its case.
template <class Check>
void each_golden_case(Check check) {
  for (const Case& c : separate_cases()) {
    SCOPED_TRACE(::testing::PrintToString(c));
    check(c);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

TEST(Golden, SplitAtRandomSizesGivesTheBatchBits) { each_golden_case(split_at_random_sizes); }
TEST(Golden, PeekAndAmendAgreeWithPush) { each_golden_case(peek_and_amend); }
TEST(Golden, SavedAndLoadedContinuesAlike) { each_golden_case(saved_and_loaded); }

// Long pushes run the chains, narrow and (at 2^19 and more, on CPUs with AVX2) wide, from a
// stream's state rather than from elements 0 and 1; the golden vectors are too short for them.
TEST(LongPush, ChainsFromAStreamsStateGiveTheBatchBits) {
  const std::vector<float> input = random_walk(1500000, 11);
  for (const std::int32_t period : {5, 20, 100}) {
    const std::vector<float> expected = batch(input, period);
    for (const std::int32_t prefix : {0, 1, 2, 3, 777}) {
      quorvel_stream s = started(period);
      std::vector<float> output(input.size());
      quorvel_stream_push(&s, input.data(), prefix, output.data());
      const auto rest = static_cast<std::int32_t>(input.size()) - prefix;
      quorvel_stream_push(&s, input.data() + prefix, rest, output.data() + prefix);
      EXPECT_EQ(0, std::memcmp(expected.data(), output.data(), sizeof(float) * input.size()))
          << "period " << period << ", prefix " << prefix;
      // The state after the chains: it loads (so its fields are those a series gives), the last
      // value amends right, and the next push continues right.
      quorvel_stream reloaded;
      const Image image = save(s);
      ASSERT_EQ(quorvel_stream_load(&reloaded, image.data(), image.size()), QUORVEL_STREAM_OK);
      quorvel_stream amended = s;
      const float corrected = input.back() + 0.75F;
      float from_amend = 0;
      ASSERT_EQ(quorvel_stream_amend(&amended, &corrected, &from_amend), QUORVEL_STREAM_OK);
      std::vector<float> changed = input;
      changed.back() = corrected;
      EXPECT_EQ(bits(batch(changed, period).back()), bits(from_amend)) << "period " << period;
      float next = 99.5F;
      float y = 0;
      quorvel_stream_push(&s, &next, 1, &y);
      std::vector<float> longer = input;
      longer.push_back(next);
      EXPECT_EQ(bits(batch(longer, period).back()), bits(y)) << "period " << period;
    }
  }
}

// An output array overlapping the input other than exactly: each input is read at its step
// before that step's output is written, so an output one behind the input gives separate bits.
TEST(Overlap, OutputBehindInputGivesSeparateBits) {
  const std::vector<float> input = random_walk(300, 3);
  const std::vector<float> expected = batch(input, 14);
  std::vector<float> buffer(input.size() + 1);
  std::copy(input.begin(), input.end(), buffer.begin() + 1);
  quorvel_stream s = started(14);
  quorvel_stream_push(&s, buffer.data() + 1, 150, buffer.data());
  quorvel_stream_push(&s, buffer.data() + 151, 150, buffer.data() + 150);
  EXPECT_EQ(0, std::memcmp(expected.data(), buffer.data(), sizeof(float) * input.size()));
  float next = 101.0F;
  float y = 0;
  quorvel_stream_push(&s, &next, 1, &y);
  std::vector<float> longer = input;
  longer.push_back(next);
  EXPECT_EQ(bits(batch(longer, 14).back()), bits(y));
}

// ---- The image -------------------------------------------------------------------------------

// The checksum as the layout defines it, written bit by bit here rather than by table.
std::uint32_t crc32(const unsigned char* bytes, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) {
    c ^= bytes[i];
    for (int k = 0; k < 8; ++k) {
      c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
    }
  }
  return ~c;
}

void put(unsigned char* at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    at[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

void seal(Image& image) { put(image.data() + 44, crc32(image.data(), 44), 4); }

// The layout, written out by hand from its table: period 20 after inputs 2, 1 and 4.
Image handmade(std::uint32_t y1_bits) {
  Image image{};
  std::memcpy(image.data(), "QVSTREAM", 8);
  put(image.data() + 8, 1, 2);
  put(image.data() + 12, 20, 4);
  put(image.data() + 16, 3, 8);
  put(image.data() + 24, bits(4.0F), 4);  // input[2]
  put(image.data() + 28, bits(1.0F), 4);  // input[1]
  put(image.data() + 32, y1_bits, 4);     // output[2]
  put(image.data() + 36, bits(1.0F), 4);  // output[1], the copy
  put(image.data() + 40, bits(2.0F), 4);  // output[0], the copy
  seal(image);
  return image;
}

TEST(Image, LayoutAsDocumented) {
  const std::vector<float> series{2.0F, 1.0F, 4.0F, 3.5F, 5.0F};
  const std::vector<float> expected = batch(series, 20);
  const Image image = handmade(bits(expected[2]));
  quorvel_stream s = started(1);
  ASSERT_EQ(quorvel_stream_load(&s, image.data(), image.size()), QUORVEL_STREAM_OK);
  EXPECT_EQ(quorvel_stream_period(&s), 20);
  EXPECT_EQ(quorvel_stream_count(&s), 3);
  std::vector<float> out(2);
  quorvel_stream_push(&s, series.data() + 3, 2, out.data());
  EXPECT_EQ(bits(out[0]), bits(expected[3]));
  EXPECT_EQ(bits(out[1]), bits(expected[4]));

  // And a stream that was pushed those inputs saves that very image.
  quorvel_stream pushed_stream = started(20);
  std::vector<float> ignored(3);
  quorvel_stream_push(&pushed_stream, series.data(), 3, ignored.data());
  EXPECT_EQ(save(pushed_stream), image);
}

// States at counts 0 to 3 and later ones, NaN and negative zero among the values.
std::vector<Image> sample_images() {
  std::vector<Image> images;
  const std::vector<float> series{3.0F, -0.0F, 7.25F, 1e30F, -2.0F, 0.5F};
  for (const std::int32_t period : {0, 2, 20, -5}) {
    for (std::int32_t count = 0; count <= 6; ++count) {
      quorvel_stream s = started(period);
      std::vector<float> out(6);
      quorvel_stream_push(&s, series.data(), count, out.data());
      images.push_back(save(s));
    }
  }
  return images;
}

TEST(Image, EveryBitFlipIsRefused) {
  for (const Image& good : sample_images()) {
    quorvel_stream s;
    ASSERT_EQ(quorvel_stream_load(&s, good.data(), good.size()), QUORVEL_STREAM_OK);
    for (std::size_t bit = 0; bit < 8 * good.size(); ++bit) {
      Image bad = good;
      bad[bit / 8] ^= static_cast<unsigned char>(1U << (bit % 8));
      quorvel_stream untouched = started(3);
      const Image before = save(untouched);
      EXPECT_NE(quorvel_stream_load(&untouched, bad.data(), bad.size()), QUORVEL_STREAM_OK)
          << "bit " << bit;
      EXPECT_EQ(save(untouched), before) << "a refused load changed the stream, bit " << bit;
    }
  }
}

TEST(Image, EveryTruncationAndExtensionIsRefused) {
  const Image good = sample_images()[10];
  std::vector<unsigned char> longer(good.begin(), good.end());
  quorvel_stream s;
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_EQ(quorvel_stream_load(&s, good.data(), size), QUORVEL_STREAM_TRUNCATED) << size;
  }
  for (std::size_t extra = 1; extra <= 64; ++extra) {
    longer.push_back(static_cast<unsigned char>(extra));
    EXPECT_EQ(quorvel_stream_load(&s, longer.data(), longer.size()), QUORVEL_STREAM_EXTENDED)
        << extra;
  }
}

// Images whose checksum was made to fit, each saying what it is.
TEST(Image, ForeignNewerAndUnreachableAreRefusedAsSuch) {
  const Image good = handmade(bits(batch({2.0F, 1.0F, 4.0F}, 20)[2]));
  struct Damage {
    const char* what;
    int offset;
    std::uint64_t value;
    int bytes;
    int expected;
  };
  const Damage table[] = {
      {"another magic", 0, 0x4D41455254535651ULL ^ 1U, 8, QUORVEL_STREAM_FOREIGN},
      {"version 2", 8, 2, 2, QUORVEL_STREAM_NEWER},
      {"version 0", 8, 0, 2, QUORVEL_STREAM_DAMAGED},
      {"reserved bits", 10, 1, 2, QUORVEL_STREAM_DAMAGED},
      {"a negative count", 16, 0x8000000000000000ULL, 8, QUORVEL_STREAM_DAMAGED},
      {"an output the inputs do not give", 32, bits(1.5F), 4, QUORVEL_STREAM_DAMAGED},
      {"another period for those outputs", 12, 21, 4, QUORVEL_STREAM_DAMAGED},
      {"a copy that differs from its input", 36, bits(1.25F), 4, QUORVEL_STREAM_DAMAGED},
      {"count 2 with output[count-3] set", 16, 2, 8, QUORVEL_STREAM_DAMAGED},
  };
  for (const Damage& d : table) {
    Image bad = good;
    put(bad.data() + d.offset, d.value, d.bytes);
    seal(bad);
    quorvel_stream s;
    EXPECT_EQ(quorvel_stream_load(&s, bad.data(), bad.size()), d.expected) << d.what;
  }
  quorvel_stream s;
  const unsigned char text[] = "period,20\n";
  EXPECT_EQ(quorvel_stream_load(&s, text, sizeof text - 1), QUORVEL_STREAM_FOREIGN);
  EXPECT_EQ(quorvel_stream_load(&s, good.data(), 5), QUORVEL_STREAM_TRUNCATED);
  EXPECT_EQ(quorvel_stream_load(&s, nullptr, 48), QUORVEL_STREAM_NULL);
  EXPECT_STREQ(quorvel_stream_message(QUORVEL_STREAM_NEWER),
               "the state image has a newer layout version than this library reads (1)");
  EXPECT_STREQ(quorvel_stream_message(-1), "unknown result");
}

// ---- The bank --------------------------------------------------------------------------------

TEST(Bank, EachStreamGivesItsOwnBits) { quorvel::stream_test::each_stream_gives_its_own_bits(); }

TEST(Bank, FixturesInEveryLane) { quorvel::stream_test::fixtures_in_every_lane(); }

// binary64 in: each value rounded to the nearest binary32 first, or refused with nothing pushed.
TEST(Bank, Binary64ValuesAreRoundedOnceOrRefused) {
  quorvel::stream_test::binary64_values_are_rounded_once_or_refused();
}

TEST(Bank, FromStreamsAndItsRefusals) {
  std::vector<quorvel_stream> streams{started(5), started(9), started(40)};
  const std::vector<float> input = random_walk(50, 5);
  std::vector<float> out(input.size());
  for (quorvel_stream& s : streams) {
    quorvel_stream_push(&s, input.data(), 17, out.data());
  }
  BankMemory m(3);
  ASSERT_EQ(quorvel_stream_bank_from_streams(m.memory(), m.size, 3, streams.data()),
            QUORVEL_STREAM_OK);
  EXPECT_EQ(quorvel_stream_bank_count(m.bank()), 17);
  const float next[3] = {1.0F, 2.0F, 3.0F};
  float from_bank[3];
  quorvel_stream_bank_push(m.bank(), next, from_bank);
  for (std::size_t i = 0; i < 3; ++i) {
    float y = 0;
    quorvel_stream_push(&streams[i], &next[i], 1, &y);
    EXPECT_EQ(bits(y), bits(from_bank[i]));
  }

  quorvel_stream_push(&streams[1], next, 1, out.data());
  EXPECT_EQ(quorvel_stream_bank_from_streams(m.memory(), m.size, 3, streams.data()),
            QUORVEL_STREAM_COUNTS_DIFFER);
  const std::int32_t periods[3] = {1, 2, 3};
  EXPECT_EQ(quorvel_stream_bank_init(m.memory(), m.size - 1, 3, periods),
            QUORVEL_STREAM_BANK_TOO_SMALL);
  EXPECT_EQ(quorvel_stream_bank_init(static_cast<char*>(m.memory()) + 4, m.size - 8, 1, periods),
            QUORVEL_STREAM_BANK_ALIGNMENT);
  EXPECT_EQ(quorvel_stream_bank_init(m.memory(), m.size, -1, periods), QUORVEL_STREAM_BANK_STREAMS);
  EXPECT_EQ(quorvel_stream_bank_size(-1), 0U);
  EXPECT_EQ(quorvel_stream_bank_init(nullptr, m.size, 3, periods), QUORVEL_STREAM_NULL);
  EXPECT_EQ(quorvel_stream_bank_init(m.memory(), m.size, 3, nullptr), QUORVEL_STREAM_NULL);
  ASSERT_EQ(quorvel_stream_bank_init(m.memory(), m.size, 3, periods), QUORVEL_STREAM_OK);
  quorvel_stream s;
  EXPECT_EQ(quorvel_stream_bank_get(m.bank(), 3, &s), QUORVEL_STREAM_INDEX);
  EXPECT_EQ(quorvel_stream_bank_get(m.bank(), -1, &s), QUORVEL_STREAM_INDEX);
  float y[3];
  EXPECT_EQ(quorvel_stream_bank_amend(m.bank(), next, y), QUORVEL_STREAM_EMPTY);
}

// ---- Threads -----------------------------------------------------------------------------------

// Distinct streams on many threads at once, each its own series and period, pushed at random
// sizes: nothing is shared.
TEST(Threads, DistinctStreamsAtOnce) {
  constexpr int kThreads = 12;
  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<float>> outputs(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    inputs.push_back(random_walk(200000, static_cast<std::uint32_t>(t)));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      quorvel_stream s = started(3 + 7 * t);
      outputs[static_cast<std::size_t>(t)] =
          pushed(s, inputs[static_cast<std::size_t>(t)], static_cast<std::uint32_t>(t));
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    const std::vector<float> expected = batch(inputs[static_cast<std::size_t>(t)], 3 + 7 * t);
    EXPECT_EQ(0, std::memcmp(expected.data(), outputs[static_cast<std::size_t>(t)].data(),
                             sizeof(float) * expected.size()))
        << "thread " << t;
  }
}

}  // namespace
