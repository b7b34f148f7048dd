/*
 * Checks that Quorvel copies the first two input values unchanged.
 */
#include <gtest/gtest.h>

#include <Quorvel.h>

TEST(Smoke, CopiesFirstTwo) {
  const float in[3] = {1.0f, 2.0f, 3.0f};
  float out[3] = {};
  Quorvel(in, 20, 3, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 2.0f);
}
