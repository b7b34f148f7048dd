// What a bank must give, shared by the test of the library as built and by the test of its source
// built with the hooks that choose the bank's register width.
#pragma once

#include <QuorvelStream.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "quorvel_test/bits.hpp"
#include "quorvel_test/random_walk.hpp"

namespace quorvel::stream_test {

using quorvel::test::bits;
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

struct BankMemory {
  explicit BankMemory(std::int32_t streams)
      : words((quorvel_stream_bank_size(streams) + 7) / 8),
        size(quorvel_stream_bank_size(streams)) {}
  std::vector<std::uint64_t> words;
  std::size_t size;
  void* memory() { return words.data(); }
  quorvel_stream_bank* bank() { return static_cast<quorvel_stream_bank*>(memory()); }
};

// Every stream of a bank as a stream of its own: periods of every kind, stream counts around the
// lanes, pushes, peeks and amends in place and apart.
inline void each_stream_gives_its_own_bits() {
  for (const std::int32_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 33}) {
    std::vector<std::int32_t> periods(static_cast<std::size_t>(n));
    std::vector<quorvel_stream> singles;
    for (std::int32_t i = 0; i < n; ++i) {
      periods[static_cast<std::size_t>(i)] = i % 5 == 4 ? -i : i % 7 == 6 ? 0 : 2 + 13 * i;
      singles.push_back(started(periods[static_cast<std::size_t>(i)]));
    }
    BankMemory m(n);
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
}

}  // namespace quorvel::stream_test
