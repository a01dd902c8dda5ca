/*
 * Pins RoundToWidth at the edges of the float range, where a double has to become either the
 * largest finite float or infinity, and checks that NaN survives and a double target keeps its
 * value.
 */
#include "platform/reflect/float_width.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(RoundToWidth, InfinityOnlyFromTheRoundingThresholdOn) {
  using F = std::numeric_limits<float>;
  const double max = F::max();
  const double threshold = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);  // halfway from max to 2^128
  struct Case {
    double in;
    float want;
  };
  const Case cases[] = {
      {1.5, 1.5f},
      {max, F::max()},
      {3.4028235e38, F::max()},  // the shortest text of max, a little above it
      {std::nextafter(threshold, 0.0), F::max()},
      {threshold, F::infinity()},
      {-threshold, -F::infinity()},
      {-3.4028235e38, -F::max()},
      {1e300, F::infinity()},
      {-std::numeric_limits<double>::infinity(), -F::infinity()},
      {1e-50, 0.0f},
      {F::denorm_min(), F::denorm_min()},
  };
  for (const Case& c : cases) EXPECT_EQ(reflect::RoundToWidth<float>(c.in), c.want) << c.in;
  // NaN equals nothing, not even itself, so it cannot sit in the table; it fails both magnitude
  // comparisons and reaches the plain cast.
  EXPECT_TRUE(std::isnan(reflect::RoundToWidth<float>(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(reflect::RoundToWidth<double>(1e300), 1e300);
}

}  // namespace
