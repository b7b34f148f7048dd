// What a bank must give, shared by the test of the library as built and by the test of its source
// built with the hooks that choose the bank's register width.
#pragma once

#include <QuorvelStream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "quorvel_test/bits.hpp"
#include "quorvel_test/golden.hpp"
#include "quorvel_test/random_walk.hpp"

namespace quorvel::stream_test {

using quorvel::test::bits;
using quorvel::test::bits_at;
using quorvel::test::set_bits;
using quorvel::test::Xorshift32;
using Image = std::array<unsigned char, QUORVEL_STREAM_IMAGE_SIZE>;

inline Image save(const quorvel_stream& s) {
  Image image{};
  quorvel_stream_save(&s, image.data());
  return image;
}

inline quorvel_stream started(std::int32_t period) {
  quorvel_stream s;
  quorvel_stream_init(&s, period);
  return s;
}

// A bank's memory, skew 8-byte words past a 64-byte boundary: the lanes' loads and stores meet
// every alignment the memory may have.
struct BankMemory {
  explicit BankMemory(std::int32_t streams, std::size_t skew = 0)
      : words((quorvel_stream_bank_size(streams) + 7) / 8 + 16),
        size(quorvel_stream_bank_size(streams)) {
    const auto address = reinterpret_cast<std::uintptr_t>(words.data());
    start = (64 - address % 64) / 8 % 8 + skew % 8;
  }
  std::vector<std::uint64_t> words;
  std::size_t size;
  std::size_t start;
  void* memory() { return words.data() + start; }
  quorvel_stream_bank* bank() { return static_cast<quorvel_stream_bank*>(memory()); }
};

// One bank of n streams against n single streams.
inline void each_stream_gives_its_own_bits(std::int32_t n, std::size_t skew) {
  std::vector<std::int32_t> periods(static_cast<std::size_t>(n));
  std::vector<quorvel_stream> singles;
  for (std::int32_t i = 0; i < n; ++i) {
    periods[static_cast<std::size_t>(i)] = i % 5 == 4 ? -i : i % 7 == 6 ? 0 : 2 + 13 * i;
    singles.push_back(started(periods[static_cast<std::size_t>(i)]));
  }
  BankMemory m(n, skew);
  ASSERT_EQ(quorvel_stream_bank_init(m.memory(), m.size, n, periods.data()), QUORVEL_STREAM_OK);
  EXPECT_EQ(quorvel_stream_bank_streams(m.bank()), n);
  Xorshift32 g(static_cast<std::uint32_t>(n));
  std::int64_t pushes = 0;
  for (int tick = 0; tick < 40; ++tick) {
    std::vector<float> in(static_cast<std::size_t>(n));
    for (float& v : in) {
      v = static_cast<float>(g.next() % 2000U) / 16.0F - 60.0F;
    }
    std::vector<float> out(in.size() + 1);
    std::vector<float> expected(in.size() + 1);
    const std::uint32_t what = g.next() % 4;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (what == 0) {
        quorvel_stream_peek(&singles[i], &in[i], &expected[i]);
      } else if (what == 1 && tick > 0) {
        ASSERT_EQ(quorvel_stream_amend(&singles[i], &in[i], &expected[i]), QUORVEL_STREAM_OK);
      } else {
        quorvel_stream_push(&singles[i], &in[i], 1, &expected[i]);
      }
    }
    if (what == 0) {
      quorvel_stream_bank_peek(m.bank(), in.data(), out.data());
    } else if (what == 1 && tick > 0) {
      ASSERT_EQ(quorvel_stream_bank_amend(m.bank(), in.data(), out.data()), QUORVEL_STREAM_OK);
    } else if (tick % 3 == 0) {
      std::copy(in.begin(), in.end(), out.begin());
      quorvel_stream_bank_push(m.bank(), out.data(), out.data());
      ++pushes;
    } else {
      quorvel_stream_bank_push(m.bank(), in.data(), out.data());
      ++pushes;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(bits(out[i]), bits(expected[i]))
          << n << " streams, tick " << tick << ", stream " << i;
    }
    ASSERT_EQ(bits(out[in.size()]), 0U) << "wrote beyond its streams";
  }
  for (std::int32_t i = 0; i < n; ++i) {
    quorvel_stream got;
    ASSERT_EQ(quorvel_stream_bank_get(m.bank(), i, &got), QUORVEL_STREAM_OK);
    EXPECT_EQ(save(got), save(singles[static_cast<std::size_t>(i)])) << "stream " << i;
  }
  EXPECT_EQ(quorvel_stream_bank_count(m.bank()), pushes);
}

// Every stream of a bank as a stream of its own: periods of every kind, stream counts around the
// lanes, every skew of the memory, pushes, peeks and amends in place and apart.
inline void each_stream_gives_its_own_bits() {
  for (const std::int32_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 17, 33, 4999}) {
    for (std::size_t skew = 0; skew < 8; ++skew) {
      SCOPED_TRACE(testing::Message()
                   << n << " streams, memory " << skew << " words past 64 bytes");
      each_stream_gives_its_own_bits(n, skew);
      if (testing::Test::HasFatalFailure()) {
        return;
      }
    }
  }
}

// binary64 in: each value rounded to the nearest binary32 first, so the same as pushing the
// rounded values, in place and apart; a finite value beyond binary32's range refused with nothing
// pushed, while the largest that still rounds to a finite value, an infinity, NaN, ties and
// binary32 underflows are taken. The cases sit at the front, in the middle and at the end, so that
// they reach the masked groups of the widest lanes as well as the whole ones.
inline void binary64_values_are_rounded_once_or_refused() {
  const std::int32_t n = 1101;  // not a whole number of lanes: the last streams are on their own
  const auto count = static_cast<std::size_t>(n);
  std::vector<std::int32_t> periods(count);
  for (std::int32_t i = 0; i < n; ++i) {
    periods[static_cast<std::size_t>(i)] = 3 + i % 50;
  }
  struct Rounding {
    double value;
    float binary32;  // its nearest binary32, ties to even
  };
  const Rounding cases[] = {
      {0x1.fffffefffffffp+127, 0x1.fffffep+127F},  // just below the tie with 2^128
      {-0x1.fffffefffffffp+127, -0x1.fffffep+127F},
      {-std::numeric_limits<double>::infinity(), -std::numeric_limits<float>::infinity()},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
      {1.0 + 0x1p-24, 1.0F},                  // a tie, to the even neighbour below
      {1.0 + 0x3p-24, 1.0F + 0x1p-22F},       // a tie, to the even neighbour above
      {0x1.000000fffffffp+0, 1.0F},           // just below a tie
      {0x1.8p-149, 0x1p-148F},                // a subnormal tie, to even
      {0x1p-150, 0.0F},                       // the smallest tie, to zero
      {-0x1.0000000000001p-150, -0x1p-149F},  // just past it
      {1e-40, 9.99994610111476e-41F},         // a subnormal binary32
      {1e-50, 0.0F},
  };
  const std::size_t case_count = std::size(cases);
  const std::size_t at[] = {0, 3 * case_count, count / 2, count - case_count};
  for (std::size_t skew = 0; skew < 8; skew += 3) {
    SCOPED_TRACE(testing::Message() << "memory " << skew << " words past 64 bytes");
    BankMemory from_doubles(n, skew);
    BankMemory from_floats(n, skew);
    ASSERT_EQ(quorvel_stream_bank_init(from_doubles.memory(), from_doubles.size, n, periods.data()),
              QUORVEL_STREAM_OK);
    ASSERT_EQ(quorvel_stream_bank_init(from_floats.memory(), from_floats.size, n, periods.data()),
              QUORVEL_STREAM_OK);
    Xorshift32 g(77);
    for (int tick = 0; tick < 6; ++tick) {
      std::vector<double> values(count);
      for (double& v : values) {
        v = 100.0 + static_cast<double>(g.next() % 100000U) * 1e-7;  // between binary32 values
      }
      std::vector<float> rounded(count);
      for (std::size_t i = 0; i < count; ++i) {
        rounded[i] = static_cast<float>(values[i]);
      }
      for (const std::size_t from : at) {
        for (std::size_t k = 0; k < case_count; ++k) {
          values[from + k] = cases[k].value;
          rounded[from + k] = cases[k].binary32;
        }
      }
      std::vector<float> want(count);
      quorvel_stream_bank_push(from_floats.bank(), rounded.data(), want.data());
      // Apart, and in place: the outputs over the first half of the inputs' bytes.
      std::vector<double> copy = values;
      std::vector<float> apart(count);
      float* got = tick % 2 == 0 ? apart.data() : reinterpret_cast<float*>(copy.data());
      ASSERT_EQ(quorvel_stream_bank_push_double(from_doubles.bank(), copy.data(), got),
                QUORVEL_STREAM_OK);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(bits(got[i]) == bits(want[i]) || (got[i] != got[i] && want[i] != want[i]))
            << "tick " << tick << ", stream " << i << ": " << bits(got[i]) << " for "
            << bits(want[i]);
      }
    }
    const std::vector<std::uint64_t> before = from_doubles.words;
    for (const double beyond :
         {0x1.ffffffp+127, -0x1.ffffffp+127, 0x1.fffffffffffffp+1023, 1e300}) {
      for (const std::size_t where :
           {std::size_t{0}, std::size_t{6}, std::size_t{13}, count / 2, count - 1}) {
        std::vector<double> values(count, 1.0);
        values[where] = beyond;
        std::vector<float> out(count, -2.0F);
        EXPECT_EQ(quorvel_stream_bank_push_double(from_doubles.bank(), values.data(), out.data()),
                  QUORVEL_STREAM_RANGE)
            << beyond << " at " << where;
        EXPECT_EQ(from_doubles.words, before) << "a refused push changed the bank";
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) {
          return bits(v) == bits(-2.0F);
        })) << "a refused push wrote outputs";
      }
    }
  }
}

// The searched fixtures (generators/fixtures.py), one stream each, in every lane of every kind of
// group (the widest lanes' whole ones and their masked last one): random data almost
// never tells a fused multiply-add, the feedback terms in the other order or binary64 state from
// the defined evaluation, and these short inputs do. Their expected bits are the model's.
inline void fixtures_in_every_lane() {
  const auto fixtures = quorvel::golden::fixtures();
  ASSERT_FALSE(fixtures.empty());
  for (std::size_t lead = 0; lead < 8; ++lead) {  // streams of period 7 before the first fixture
    for (std::size_t skew = 0; skew < 8; ++skew) {
      const std::size_t count = lead + fixtures.size();
      const auto n = static_cast<std::int32_t>(count);
      std::vector<std::int32_t> periods(count, 7);
      for (std::size_t k = 0; k < fixtures.size(); ++k) {
        periods[lead + k] = fixtures[k].period;
      }
      BankMemory m(n, skew);
      ASSERT_EQ(quorvel_stream_bank_init(m.memory(), m.size, n, periods.data()), QUORVEL_STREAM_OK);
      for (int tick = 0; tick < quorvel::golden::kFixtureMax; ++tick) {
        std::vector<float> in(count, 1.0F);
        for (std::size_t k = 0; k < fixtures.size(); ++k) {
          if (tick < fixtures[k].count) {
            set_bits(in.data(), lead + k, fixtures[k].input[tick]);
          }
        }
        std::vector<float> out(count);
        float* got = tick % 2 == 0 ? out.data() : in.data();  // apart, and in place
        quorvel_stream_bank_push(m.bank(), in.data(), got);
        for (std::size_t k = 0; k < fixtures.size(); ++k) {
          if (tick < fixtures[k].count) {
            ASSERT_EQ(bits_at(got, lead + k), fixtures[k].expected[tick])
                << fixtures[k].name << " in stream " << lead + k << " of " << count << ", memory "
                << skew << " words past 64 bytes, element " << tick;
          }
        }
      }
    }
  }
}

}  // namespace quorvel::stream_test
