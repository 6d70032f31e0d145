/*
 * Compares RoundToByte with Plain, a direct definition. The inputs are hand-picked values, every
 * quarter step from -10 to 275, and the doubles on either side of each half from 0.5 to 256.5.
 */
#include "core/imaging/ByteRounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Quorvel::Core::Imaging::RoundToByte;

namespace {

// The definition: round half to even, then clamp to 0..255, NaN to 0.
uint8_t Plain(double v) {
  const double r = std::nearbyint(v);
  // Written as !(r > 0) so that NaN and -0 both map to 0.
  if (!(r > 0)) return 0;
  if (r > 255) return 255;
  return static_cast<uint8_t>(r);
}

}  // namespace

TEST(ByteRounding, MatchesRoundHalfToEvenAndClamp) {
  const double inf = std::numeric_limits<double>::infinity();
  // The cases cover ties going to even (2.5 gives 2, 3.5 gives 4), values one ulp from a half, and
  // the top clamp (255.5 rounds to 256, then clamps to 255). They also cover infinities, NaN and
  // the smallest subnormal.
  const double cases[] = {0.0,
                          -0.0,
                          0.5,
                          0.5000000000000001,
                          1.5,
                          2.5,
                          3.5,
                          254.5,
                          255.5,
                          254.49999999999997,
                          255.0,
                          256,
                          -0.5,
                          -0.6,
                          -3,
                          300,
                          1e300,
                          -1e300,
                          inf,
                          -inf,
                          std::numeric_limits<double>::quiet_NaN(),
                          4.9e-324,
                          127.49999999999999};
  for (double v : cases) EXPECT_EQ(RoundToByte(v), Plain(v)) << v;
  // Every quarter step across the byte range and a little beyond it.
  for (int i = -40; i <= 1100; ++i) EXPECT_EQ(RoundToByte(i * 0.25), Plain(i * 0.25)) << i * 0.25;
  // And the neighbours of every half.
  for (int i = 0; i <= 256; ++i) {
    // h runs from 0.5 to 256.5, so every tie in and just past the byte range is checked together
    // with its two neighbouring doubles.
    const double h = i + 0.5;
    for (double v : {std::nextafter(h, -inf), h, std::nextafter(h, inf)})
      EXPECT_EQ(RoundToByte(v), Plain(v)) << v;
  }
}
